// The most a paced line carries of the benchmarks' transaction, a read of ten registers: an
// 8-byte request, the slave's silence, a 25-byte reply and the master's silence before its next
// query, at 11 bits a character.
#pragma once

namespace tolvane::bench {

// 3.5 characters of 11 bits, 1.75 ms above 19200 baud: the silence that ends a frame (seconds).
inline double FrameSilence(int baud) {
  return baud > 19200 ? 0.00175 : 3.5 * 11.0 / baud;
}

// Reads a second.
inline double LineLimit(int baud) {
  return 1.0 / ((8 + 25) * 11.0 / baud + 2 * FrameSilence(baud));
}

}  // namespace tolvane::bench
