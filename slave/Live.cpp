// The values that move under --live. They are pure functions of the address and the time since
// the simulator started, so that a test can say what a read at a given moment returns.
#include <bit>
#include <cmath>
#include <numbers>

#include "slave/Slave.h"

namespace tolvane::slave {

namespace {

// Slow enough that a poll once a second draws the curve, quick enough to see it move.
constexpr double kWavePeriodSeconds = 60;
constexpr double kWaveAmplitude = 10;
// Each address's wave sits on its own level, so that a poll tells the devices apart.
constexpr double kLevelPerAddress = 100;

long long WholeSeconds(const LiveMoment& at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.elapsed).count();
}

}  // namespace

float LiveWave(const LiveMoment& at) {
  const double t = std::chrono::duration<double>(at.elapsed).count();
  return static_cast<float>(kLevelPerAddress * at.address +
                            kWaveAmplitude *
                                std::sin(2 * std::numbers::pi * t / kWavePeriodSeconds));
}

std::optional<std::uint16_t> LiveInputRegister(std::size_t k, const LiveMoment& at) {
  const auto wave = [&] { return std::bit_cast<std::uint32_t>(LiveWave(at)); };
  switch (k) {
    case 0:
    case 5:
      return static_cast<std::uint16_t>(wave() >> 16);
    case 1:
    case 4:
      return static_cast<std::uint16_t>(wave());
    case 2:
      return static_cast<std::uint16_t>(WholeSeconds(at));
    case 3:
      return at.address;
    default:
      return std::nullopt;
  }
}

std::optional<bool> LiveDiscreteInput(std::size_t k, const LiveMoment& at) {
  if (k != 0) return std::nullopt;
  return WholeSeconds(at) % 2 == 1;
}

bool DataTables::ReadDiscreteInput(std::size_t k) const {
  if (live_) {
    if (const auto moving = LiveDiscreteInput(k, *live_)) return *moving;
  }
  return DiscreteInput(k);
}

std::uint16_t DataTables::ReadInputRegister(std::size_t k) const {
  if (live_) {
    if (const auto moving = LiveInputRegister(k, *live_)) return *moving;
  }
  return InputRegister(k);
}

}  // namespace tolvane::slave
