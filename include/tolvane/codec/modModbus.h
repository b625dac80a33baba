// The Modbus RTU codec: stateless routines over byte buffers that their callers own. They trap
// nothing; overflow (6) and subscript out of range (9) travel up to the caller.
#pragma once

#include <cstdint>
#include <vector>

#include "tolvane/platform/Checked.h"
#include "tolvane/platform/HostArray.h"

namespace tolvane {

using CoilArray = std::vector<bool>;              // entry k is coil k of a run, true = on
using RegisterArray = std::vector<std::int16_t>;  // one word per register

// Words: the bit pattern travels, high byte first.
void JoinBytes(std::uint8_t high, std::uint8_t low, std::int16_t& word);
void SplitWord(std::int16_t value, std::uint8_t& high, std::uint8_t& low);

// CRC-16/MODBUS over elements 0 to n-1, computed bit by bit. AppendCRC16 stores the low byte at
// element n and the high byte at n+1; elements stored before a failing access stay stored.
void AppendCRC16(ByteBuffer& buffer, std::int16_t n);
void CalcCRC16(const ByteBuffer& buffer, std::int16_t n, std::uint8_t& high, std::uint8_t& low);

// Bytes that hold n bits: ceil(n/8) for n from -4 to 2040, overflow otherwise.
std::uint8_t ByteCountOf(std::int16_t n);

// Lays out the complete request frame for one of the function codes it knows (kFunctionCodes of
// tolvane/codec/FunctionCodes.h), sized to its exact length and closed by its CRC. For any other
// code the frame is left as passed and frameLength is its size.
void BuildQuery(std::uint8_t slaveAddress, std::uint8_t functionCode, std::int16_t address,
                std::int16_t count, const ByteBuffer& data, ByteBuffer& frame,
                std::int16_t& frameLength);

// Coil bit packing: coil k lives in bit k mod 8 (bit 0 least significant) of byte k div 8.
bool BitIsSet(std::uint8_t value, std::uint8_t bitIndex);
// bits becomes count entries from the bytes starting at startIndex; missing bytes give false.
void UnpackBits(const ByteBuffer& bytes, std::int16_t startIndex, std::int16_t count,
                CoilArray& bits);
// bytes becomes ceil(count/8) bytes from entries 0 to count-1 of the host's array.
void PackBits(const HostArray<bool>& bits, std::int16_t count, ByteBuffer& bytes);

// Splits a received frame: address, function code, the payload between them and the CRC, and
// whether the CRC matches. Frames shorter than 5 bytes fail.
void SplitReply(const ByteBuffer& frame, bool& crcValid, std::uint8_t& slaveAddress,
                std::uint8_t& functionCode, ByteBuffer& payload, std::int16_t& payloadLength);

}  // namespace tolvane
