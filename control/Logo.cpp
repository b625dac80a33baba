// The logo is drawn here rather than stored: a master on top wired down to a bus line with three
// slaves, white on a blue-to-teal tile.
#include "tolvane/control/Logo.h"

#include <cstdint>

namespace tolvane {
namespace {

constexpr int kSize = 32;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kAmber = 0xF5A623;

std::uint32_t Mix(std::uint32_t from, std::uint32_t to, int step, int steps) {
  auto channel = [&](int shift) {
    int a = static_cast<int>((from >> shift) & 0xFF);
    int b = static_cast<int>((to >> shift) & 0xFF);
    return static_cast<std::uint32_t>(a + (b - a) * step / steps) << shift;
  };
  return channel(16) | channel(8) | channel(0);
}

Picture Draw() {
  Picture p{kSize, kSize, 24, std::vector<std::uint32_t>(kSize * kSize)};
  auto set = [&](int x, int y, std::uint32_t colour) {
    p.pixels[static_cast<std::size_t>(y * kSize + x)] = colour;
  };
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) set(x, y, Mix(0x1F3C88, 0x1FA2A6, x + y, 2 * kSize - 2));
  }
  for (int y = 4; y < 10; ++y) {
    for (int x = 11; x < 21; ++x) set(x, y, kAmber);  // the master
  }
  for (int y = 10; y < 20; ++y) set(15, y, kWhite);  // its drop to the bus
  for (int x = 3; x < 29; ++x) set(x, 20, kWhite);   // the bus
  for (int slave : {5, 14, 23}) {
    set(slave + 1, 21, kWhite);
    set(slave + 1, 22, kWhite);
    for (int y = 23; y < 28; ++y) {
      for (int x = slave; x < slave + 4; ++x) set(x, y, kWhite);
    }
  }
  return p;
}

}  // namespace

const Picture& LogoPicture() {
  static const Picture logo = Draw();
  return logo;
}

}  // namespace tolvane
