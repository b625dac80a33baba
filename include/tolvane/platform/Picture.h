// A bitmap picture for images, icons and dialog pictures, and the twips it covers on screen.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvane {

// 15 twips to a pixel on a 96-dpi screen.
inline constexpr int kTwipsPerPixel = 15;

struct Picture {
  int width = 0;   // pixels
  int height = 0;  // pixels
  // Colour depth the picture is made for: 4 (16 colours) or 24.
  int bitsPerPixel = 24;
  // Row by row from the top left, each 0xRRGGBB.
  std::vector<std::uint32_t> pixels;

  int WidthTwips() const { return width * kTwipsPerPixel; }
  int HeightTwips() const { return height * kTwipsPerPixel; }
  std::uint32_t At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// An image control: a picture placed at left, top, as large as its picture.
struct Image {
  int left = 0;  // twips
  int top = 0;   // twips
  const Picture* picture = nullptr;

  int Width() const { return picture ? picture->WidthTwips() : 0; }
  int Height() const { return picture ? picture->HeightTwips() : 0; }
};

}  // namespace tolvane
