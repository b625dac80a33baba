// Both sides of a COM-PORT-OPTION session on arbitrary bytes from the other side. The first byte
// of the input chooses the side (even: the client reads a server, odd: the simulator's server reads
// a client); each following byte pair is a length and that many bytes of the stream, so the
// stream arrives cut wherever the fuzzer likes. Whatever the cuts, a side reads the same as when
// the stream comes whole: the same data, events, state and answers; and what it says is well formed
// (whole Telnet commands, read back with nothing left over).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "platform/port/rfc2217/Client.h"
#include "platform/port/rfc2217/Server.h"
#include "platform/port/rfc2217/Telnet.h"

namespace tolvane::fuzz {
namespace {

using port::rfc2217::Client;
using port::rfc2217::Server;

constexpr port::LineSettings kAsked{19200, port::Parity::Even, 8, 1};

// Reads `said` as the other side would: every byte of it must end a whole command or data.
void RequireWellFormed(const ByteBuffer& said) {
  port::telnet::Reader reader;
  ByteBuffer data;
  std::vector<port::telnet::Command> commands;
  reader.Feed(said, data, commands);
  // A probe byte after it must read as data: the reader was left between commands.
  ByteBuffer probe;
  reader.Feed(std::vector<std::uint8_t>{0x42}, probe, commands);
  Require(probe == ByteBuffer{0x42}, "a side said an unfinished Telnet command");
}

struct Heard {
  ByteBuffer data;
  std::vector<std::int16_t> events;
  ByteBuffer said;
};

template <typename Side, typename Feed>
Heard Run(Side& side, const std::vector<ByteBuffer>& pieces, Feed feed) {
  Heard heard;
  for (const ByteBuffer& piece : pieces) {
    feed(side, piece, heard);
    heard.said.insert(heard.said.end(), side.Output().begin(), side.Output().end());
    side.Output().clear();
  }
  heard.said.insert(heard.said.end(), side.Output().begin(), side.Output().end());
  return heard;
}

void Check(FuzzInput& input) {
  const bool client = input.Byte() % 2 == 0;
  std::vector<ByteBuffer> pieces;
  ByteBuffer whole;
  while (!input.Done()) {
    ByteBuffer piece = input.Bytes(input.Byte());
    whole.insert(whole.end(), piece.begin(), piece.end());
    pieces.push_back(std::move(piece));
  }
  if (client) {
    const auto feed = [](Client& c, const ByteBuffer& bytes, Heard& heard) {
      c.Receive(bytes, heard.data, heard.events);
    };
    Client cut(kAsked);
    Client once(kAsked);
    const Heard a = Run(cut, pieces, feed);
    const Heard b = Run(once, {whole}, feed);
    Require(a.data == b.data && a.events == b.events && a.said == b.said,
            "the client read a cut stream otherwise than the whole");
    Require(cut.GetState() == once.GetState() && cut.Failure() == once.Failure(),
            "the client's state depends on where the stream was cut");
    Require((cut.GetState() == Client::State::Refused) == !cut.Failure().empty(),
            "a refusal without its reason, or a reason without a refusal");
    for (const std::int16_t code : a.events) {
      Require(code == 1001 || code == 1004 || code == 1006 || code == 1009,
              "a line error that no local device raises");
    }
    RequireWellFormed(a.said);
  } else {
    const auto feed = [](Server& s, const ByteBuffer& bytes, Heard& heard) {
      s.Receive(bytes, heard.data);
    };
    Server cut(kAsked);
    Server once(kAsked);
    const Heard a = Run(cut, pieces, feed);
    const Heard b = Run(once, {whole}, feed);
    Require(a.data == b.data && a.said == b.said && cut.Settings() == once.Settings(),
            "the server read a cut stream otherwise than the whole");
    const port::LineSettings held = cut.Settings();
    Require(held.baud >= port::kLowestBaud && held.baud <= port::kHighestBaud &&
                held.dataBits >= 5 && held.dataBits <= 8 &&
                (held.stopBits == 1 || held.stopBits == 2),
            "the server holds settings no line has");
    RequireWellFormed(a.said);
  }
}

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::FuzzInput input(data, size);
  tolvane::fuzz::Check(input);
  return 0;
}
