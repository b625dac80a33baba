/*
 * Turns one request frame into its reply frame, carrying out reads and writes on the data tables
 * on the way. The entry point filters by length and address, then a dispatcher checks the function
 * code and ranges, touches the tables and yields either reply bytes or an exception code. Small
 * builders lay out the replies and close each with a CRC. Nothing here checks the CRC of the
 * request, so the caller must have done so.
 */
#include "slave/Slave.h"
#include "tolvane/codec/FunctionCodes.h"

namespace tolvane::slave {

namespace {

// Reads a word high byte first: 0x01 0x2C gives 300. Both bytes must lie inside the span, as
// nothing is checked here.
unsigned Word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return unsigned{bytes[at]} << 8 | bytes[at + 1];
}

void PutWord(Bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// The exception code for a run of `quantity` items from `start`, or 0 when the run is good.
std::uint8_t CheckRun(unsigned start, unsigned quantity, unsigned maxQuantity) {
  // The quantity is judged before the address, so a run wrong in both ways gets the data value
  // code. A run may end on the last item: start 65535 with quantity 1 passes, with quantity 2 it
  // makes 65537 and is refused.
  if (quantity < 1 || quantity > maxQuantity) return kIllegalDataValue;
  if (start + quantity > kTableSize) return kIllegalDataAddress;
  return 0;
}

class Reply {
 public:
  Reply(std::uint8_t address, std::uint8_t functionCode) : bytes_{address, functionCode} {}
  Bytes& Body() { return bytes_; }
  // Callable on an rvalue only, since it gives the buffer away: the CRC goes on once, over all
  // that was put in before it.
  Bytes Done() && {
    AppendCrc(bytes_);
    return std::move(bytes_);
  }

 private:
  Bytes bytes_;
};

template <typename BitAt>
Bytes ReadBits(std::uint8_t address, std::uint8_t fc, unsigned start, unsigned quantity,
               BitAt bit) {
  Reply reply(address, fc);
  // Rounds up to whole bytes: 10 bits make (10 + 7) / 8 = 2 bytes.
  const unsigned count = (quantity + 7) / 8;
  reply.Body().push_back(static_cast<std::uint8_t>(count));
  for (unsigned i = 0; i < count; ++i) {
    std::uint8_t packed = 0;
    // The first item goes into the lowest bit. With 10 bits from 20, the second byte holds items
    // 28 and 29 in bits 0 and 1, and its other bits stay 0.
    for (unsigned j = 0; j < 8 && i * 8 + j < quantity; ++j) {
      if (bit(start + i * 8 + j)) packed |= static_cast<std::uint8_t>(1u << j);
    }
    reply.Body().push_back(packed);
  }
  return std::move(reply).Done();
}

template <typename RegisterAt>
Bytes ReadRegisters(std::uint8_t address, std::uint8_t fc, unsigned start, unsigned quantity,
                    RegisterAt reg) {
  Reply reply(address, fc);
  reply.Body().push_back(static_cast<std::uint8_t>(2 * quantity));
  for (unsigned i = 0; i < quantity; ++i) PutWord(reply.Body(), reg(start + i));
  return std::move(reply).Done();
}

// Drops the request's own CRC and computes it again over the rest. The request must hold at least
// the two CRC bytes.
Bytes Echo(std::span<const std::uint8_t> request) {
  Bytes reply(request.begin(), request.end() - 2);
  AppendCrc(reply);
  return reply;
}

Bytes WriteAck(std::uint8_t address, std::uint8_t fc, unsigned start, unsigned quantity) {
  Reply reply(address, fc);
  PutWord(reply.Body(), start);
  PutWord(reply.Body(), quantity);
  return std::move(reply).Done();
}

// Carries out one request (its length already matches its function code) and returns the reply,
// or the exception code when it is refused.
struct Outcome {
  Bytes reply;
  std::uint8_t exception = 0;
};

Outcome Serve(DataTables& tables, std::span<const std::uint8_t> request) {
  const std::uint8_t address = request[0];
  const std::uint8_t fc = request[1];
  const FunctionCode* served = SentFunctionCode(fc);
  // Must come before the words are read: a request with an unserved code may be only four bytes
  // long.
  if (served == nullptr || !RequestLength(request)) return {{}, kIllegalFunction};
  const unsigned start = Word(request, 2);
  const unsigned second = Word(request, 4);
  // A row without a maximum skips the run check. A single start needs none, because a 16-bit
  // address lies inside a table of 65536.
  if (served->maxQuantity != 0) {
    if (auto code = CheckRun(start, second, served->maxQuantity)) return {{}, code};
  }
  switch (fc) {
    case 1:
      return {ReadBits(address, fc, start, second, [&](unsigned k) { return tables.Coil(k); })};
    case 2:
      return {ReadBits(address, fc, start, second,
                       [&](unsigned k) { return tables.ReadDiscreteInput(k); })};
    case 3:
      return {
          ReadRegisters(address, fc, start, second, [&](unsigned k) { return tables.Holding(k); })};
    case 4:
      return {ReadRegisters(address, fc, start, second,
                            [&](unsigned k) { return tables.ReadInputRegister(k); })};
    case 5:
      if (second != 0xFF00 && second != 0x0000) return {{}, kIllegalDataValue};
      tables.Coil(start, second == 0xFF00);
      break;
    case 6:
      tables.Holding(start, static_cast<std::uint16_t>(second));
      break;
    case 15:
      // The byte count must agree with the quantity before the first write, so a refused request
      // changes nothing.
      if (request[6] != (second + 7) / 8) return {{}, kIllegalDataValue};
      for (unsigned k = 0; k < second; ++k) {
        // Data begins at byte 7, lowest bit first: k = 9 is bit 1 of byte 8.
        tables.Coil(start + k, (request[7 + k / 8] >> (k % 8)) & 1);
      }
      break;
    case 16:
      if (request[6] != 2 * second) return {{}, kIllegalDataValue};
      for (unsigned k = 0; k < second; ++k) {
        tables.Holding(start + k, static_cast<std::uint16_t>(Word(request, 7 + 2 * k)));
      }
      break;
    case 22: {
      const unsigned andMask = second;
      const unsigned orMask = Word(request, 6);
      const unsigned current = tables.Holding(start);
      // Bits set in the AND mask keep their current value, the others come from the OR mask. With
      // 0x00FF stored, AND 0xFF0F and OR 0x0030 give 0x000F | 0x0030 = 0x003F.
      tables.Holding(start, static_cast<std::uint16_t>((current & andMask) | (orMask & ~andMask)));
      break;
    }
    default:
      return {{}, kIllegalFunction};
  }
  // A write is answered as its row says.
  if (served->reply == ReplyData::kEcho) return {Echo(request)};
  return {WriteAck(address, fc, start, second)};
}

}  // namespace

std::optional<Bytes> Answer(DataTables& tables, std::uint8_t id,
                            std::span<const std::uint8_t> request,
                            std::optional<std::uint8_t> forced) {
  // The shortest frame is address, function code and two CRC bytes.
  if (request.size() < 4) return std::nullopt;
  // A frame that does not have its function code's layout is no request at all.
  if (auto length = RequestLength(request); length && *length != request.size())
    return std::nullopt;
  const std::uint8_t address = request[0];
  if (address != id && address != kBroadcast) return std::nullopt;
  // Decided before the request is served, so a forced exception leaves the tables as they were.
  if (forced) {
    if (address == kBroadcast) return std::nullopt;
    return ExceptionReply(address, request[1], *forced);
  }
  Outcome outcome = Serve(tables, request);
  // Checked only after serving, so a broadcast write takes effect although neither a reply nor an
  // exception goes out.
  if (address == kBroadcast) return std::nullopt;
  if (outcome.exception != 0) return ExceptionReply(address, request[1], outcome.exception);
  return std::move(outcome.reply);
}

}  // namespace tolvane::slave
