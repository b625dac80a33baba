// In-process cost of the codec on the frames the control actually sends: the bit-by-bit CRC over
// a short request and the longest one, and the builder for both.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "tolvane/codec/modModbus.h"

namespace tolvane {
namespace {

ByteBuffer Pattern(std::size_t size) {
  ByteBuffer bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

// Covered bytes: 6 for a read request, 262 for a 2040-coil write (the longest frame sent).
void BM_CalcCRC16(benchmark::State& state) {
  const ByteBuffer frame = Pattern(static_cast<std::size_t>(state.range(0)) + 2);
  const auto n = static_cast<std::int16_t>(state.range(0));
  for (auto _ : state) {
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    CalcCRC16(frame, n, high, low);
    benchmark::DoNotOptimize(high);
    benchmark::DoNotOptimize(low);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CalcCRC16)->Arg(6)->Arg(262);

void BM_AppendCRC16(benchmark::State& state) {
  ByteBuffer frame = Pattern(static_cast<std::size_t>(state.range(0)) + 2);
  const auto n = static_cast<std::int16_t>(state.range(0));
  for (auto _ : state) {
    AppendCRC16(frame, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendCRC16)->Arg(6)->Arg(262);

void BM_BuildQueryReadRegisters(benchmark::State& state) {
  const ByteBuffer none;
  ByteBuffer frame;
  std::int16_t length = 0;
  for (auto _ : state) {
    BuildQuery(1, 3, 0, 10, none, frame, length);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_BuildQueryReadRegisters);

void BM_BuildQueryWrite2040Coils(benchmark::State& state) {
  const ByteBuffer coils = Pattern(255);
  ByteBuffer frame;
  std::int16_t length = 0;
  for (auto _ : state) {
    BuildQuery(1, 15, 0, 2040, coils, frame, length);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_BuildQueryWrite2040Coils);

void BM_BuildQueryWrite127Registers(benchmark::State& state) {
  const ByteBuffer registers = Pattern(254);
  ByteBuffer frame;
  std::int16_t length = 0;
  for (auto _ : state) {
    BuildQuery(1, 16, 0, 127, registers, frame, length);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_BuildQueryWrite127Registers);

}  // namespace
}  // namespace tolvane
