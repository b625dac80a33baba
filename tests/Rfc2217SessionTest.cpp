// Both sides of a COM-PORT-OPTION session as pure code: the client against a server's bytes
// written out by hand (every refusal it must name, line errors, purges, settings changed while
// up, server streams split at every byte), the setting commands and their values, and the
// client against the simulator's server until both are quiet. Codes and values are those of
// RFC 2217.
#include "platform/port/rfc2217/Client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/port/rfc2217/ComPort.h"
#include "platform/port/rfc2217/Server.h"
#include "support/Hex.h"

namespace tolvane::port::rfc2217 {
namespace {
namespace TOLVANE_TEST_FILE {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Hex;
using testing::HexOf;
using ::testing::IsEmpty;

constexpr LineSettings k9600E81{9600, Parity::Even, 8, 1};

// What a server sends to agree to everything the client asks.
const char* const kAgreed = "FF FD 00 FF FB 00 FF FD 03 FF FB 03 FF FD 2C";
// The client's settings for 9600,E,8,1 once the option is agreed.
const char* const kSettings9600E81 =
    "FF FA 2C 0A 1E FF F0 FF FA 2C 0B 00 FF F0 "  // line errors only, no modem lines
    "FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 03 FF F0 "
    "FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0";
// The server's confirmations of them.
const char* const kConfirmed9600E81 =
    "FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 FF FA 2C 67 03 FF F0 "
    "FF FA 2C 68 01 FF F0 FF FA 2C 69 01 FF F0";

struct Heard {
  ByteBuffer data;
  std::vector<std::int16_t> events;
};

Heard Receive(Client& client, const ByteBuffer& bytes) {
  Heard heard;
  client.Receive(bytes, heard.data, heard.events);
  return heard;
}

std::string TakeOutput(Client& client) {
  std::string text = HexOf(client.Output());
  client.Output().clear();
  return text;
}

TEST(Rfc2217SessionTest, TheClientAsksSetsTheLineAndIsReadyOnceEverySettingIsConfirmed) {
  Client client(k9600E81);
  EXPECT_EQ(TakeOutput(client), "FF FB 00 FF FD 00 FF FB 03 FF FD 03 FF FB 2C");
  EXPECT_EQ(client.Awaiting(), "COM-PORT-OPTION");
  // Data before the line is set is passed on as any other, for the caller to judge.
  EXPECT_EQ(HexOf(Receive(client, Hex("01 02 03")).data), "01 02 03");
  Receive(client, Hex(kAgreed));
  EXPECT_EQ(TakeOutput(client), HexOf(Hex(kSettings9600E81)));
  EXPECT_EQ(client.GetState(), Client::State::Negotiating);
  EXPECT_EQ(client.Awaiting(), "SET-BAUDRATE");
  // The answers, then data in the same read.
  ByteBuffer answers = Hex(kConfirmed9600E81);
  const ByteBuffer reply = Hex("01 03 02 FF FF B9 F4");
  telnet::AppendEscaped(reply, answers);
  const Heard heard = Receive(client, answers);
  EXPECT_EQ(client.GetState(), Client::State::Ready);
  EXPECT_EQ(client.Awaiting(), "");
  EXPECT_EQ(HexOf(heard.data), HexOf(reply));
  EXPECT_EQ(TakeOutput(client), "");  // nothing more to say
}

TEST(Rfc2217SessionTest, TheClientReadsTheSameWhereverTheServersStreamIsSplit) {
  ByteBuffer stream = Hex(kAgreed);
  const ByteBuffer confirmed = Hex(kConfirmed9600E81);
  stream.insert(stream.end(), confirmed.begin(), confirmed.end());
  const ByteBuffer lineErrors = Hex("FF FA 2C 6A 08 FF F0");
  stream.insert(stream.end(), lineErrors.begin(), lineErrors.end());
  telnet::AppendEscaped(Hex("01 FF 02 FF"), stream);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    Client client(k9600E81);
    Heard heard = Receive(client, ByteBuffer(stream.begin(), stream.begin() + cut));
    const Heard rest = Receive(client, ByteBuffer(stream.begin() + cut, stream.end()));
    heard.data.insert(heard.data.end(), rest.data.begin(), rest.data.end());
    heard.events.insert(heard.events.end(), rest.events.begin(), rest.events.end());
    EXPECT_EQ(client.GetState(), Client::State::Ready) << "split at " << cut;
    EXPECT_EQ(HexOf(heard.data), "01 FF 02 FF") << "split at " << cut;
    EXPECT_THAT(heard.events, ElementsAre(1004)) << "split at " << cut;
  }
}

TEST(Rfc2217SessionTest, TheClientNamesEveryRefusal) {
  const struct {
    const char* name;
    const char* server;
    const char* failure;
  } cases[] = {
      {"a raw telnet port", "FF FD 00 FF FB 00 FF FE 2C", "refuses COM-PORT-OPTION"},
      {"no binary from the server", "FF FD 00 FF FC 00", "refuses binary transmission"},
      {"no binary to the server", "FF FE 00", "refuses binary transmission"},
      {"another rate", "FF FD 2C FF FA 2C 65 00 00 4B 00 FF F0",
       "the server cannot take 9600 baud: it answered 19200 baud"},
      {"another parity", "FF FD 2C FF FA 2C 67 01 FF F0",
       "the server cannot take parity E: it answered parity N"},
      {"mark parity", "FF FD 2C FF FA 2C 67 04 FF F0",
       "the server cannot take parity E: it answered parity M (mark)"},
      {"another data size", "FF FD 2C FF FA 2C 66 07 FF F0",
       "the server cannot take 8 data bits: it answered 7 data bits"},
      {"1.5 stop bits", "FF FD 2C FF FA 2C 68 03 FF F0",
       "the server cannot take 1 stop bit: it answered 1.5 stop bits"},
      {"flow control kept", "FF FD 2C FF FA 2C 69 03 FF F0",
       "the server cannot take no flow control: it answered hardware flow control"},
      {"a rate of the wrong length", "FF FD 2C FF FA 2C 65 25 80 FF F0",
       "the server cannot take 9600 baud: it answered a value of 2 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(k9600E81);
    ByteBuffer server = Hex(c.server);
    server.insert(server.end(), {0x01, 0x02});
    const Heard heard = Receive(client, server);
    EXPECT_EQ(client.GetState(), Client::State::Refused);
    EXPECT_THAT(client.Failure(), HasSubstr(c.failure));
    // Nothing more is taken from a refused session, nor what followed the refusal in its read.
    EXPECT_THAT(heard.data, IsEmpty());
    EXPECT_THAT(Receive(client, Hex("01 02")).data, IsEmpty());
    EXPECT_EQ(client.GetState(), Client::State::Refused);
  }
}

Client ReadyClient() {
  Client client(k9600E81);
  ByteBuffer stream = Hex(kAgreed);
  const ByteBuffer confirmed = Hex(kConfirmed9600E81);
  stream.insert(stream.end(), confirmed.begin(), confirmed.end());
  Receive(client, stream);
  client.Output().clear();
  return client;
}

TEST(Rfc2217SessionTest, LineErrorsBecomeTheCodesOfALocalDevice) {
  const struct {
    const char* notice;
    std::vector<std::int16_t> events;
  } cases[] = {
      {"02", {1006}},
      {"04", {1009}},
      {"08", {1004}},
      {"10", {1001}},
      {"1E", {1006, 1009, 1004, 1001}},
      {"61", {}},  // data ready, both transmit registers empty, timeout: no errors
      {"FF", {1006, 1009, 1004, 1001}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice);
    Client client = ReadyClient();
    ByteBuffer notice = Hex("FF FA 2C 6A");
    telnet::AppendEscaped(Hex(c.notice), notice);
    notice.insert(notice.end(), {0xFF, 0xF0});
    EXPECT_EQ(Receive(client, notice).events, c.events);
  }
  // Before the line is at its settings a notice is no fault of this session.
  Client early(k9600E81);
  EXPECT_THAT(Receive(early, Hex("FF FD 2C FF FA 2C 6A 08 FF F0")).events, IsEmpty());
}

TEST(Rfc2217SessionTest, SettingsChangedWhileReadyAreSentAndTheirAnswersChecked) {
  Client client = ReadyClient();
  client.Apply({19200, Parity::None, 8, 2});
  EXPECT_EQ(TakeOutput(client),
            "FF FA 2C 01 00 00 4B 00 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 01 FF F0 "
            "FF FA 2C 04 02 FF F0");
  EXPECT_EQ(client.Awaiting(), "SET-BAUDRATE");
  // Data keeps flowing while the answers come; a wrong answer ends the session.
  EXPECT_EQ(HexOf(Receive(client, Hex("FF FA 2C 65 00 00 4B 00 FF F0 07")).data), "07");
  Receive(client, Hex("FF FA 2C 66 08 FF F0 FF FA 2C 67 01 FF F0 FF FA 2C 68 01 FF F0"));
  EXPECT_EQ(client.GetState(), Client::State::Refused);
  EXPECT_EQ(client.Failure(), "the server cannot take 2 stop bits: it answered 1 stop bit");
}

TEST(Rfc2217SessionTest, SettingsChangedBeforeTheOptionIsAgreedAreTheOnesSent) {
  Client client(k9600E81);
  client.Output().clear();
  client.Apply({255, Parity::Odd, 7, 1});  // a rate whose low byte is FF
  Receive(client, Hex("FF FD 2C"));
  EXPECT_THAT(TakeOutput(client), HasSubstr("FF FA 2C 01 00 00 00 FF FF FF F0 FF FA 2C 02 07 FF F0 "
                                            "FF FA 2C 03 02 FF F0"));
}

TEST(Rfc2217SessionTest, APurgeAsksForTheServersReceivedDataToBeDropped) {
  Client early(k9600E81);
  early.Output().clear();
  early.Purge();
  EXPECT_EQ(TakeOutput(early), "");  // nothing to purge before the line is set
  Client client = ReadyClient();
  client.Purge();
  EXPECT_EQ(TakeOutput(client), "FF FA 2C 0C 01 FF F0");
  // Its confirmation is no data and no event.
  const Heard heard = Receive(client, Hex("FF FA 2C 70 01 FF F0"));
  EXPECT_THAT(heard.data, IsEmpty());
  EXPECT_THAT(heard.events, IsEmpty());
}

TEST(Rfc2217SessionTest, EachSettingIsWrittenAsTheProtocolNumbersIt) {
  const struct {
    LineSettings settings;
    const char* values;  // rate, data size, parity, stop size, control
  } cases[] = {
      {{9600, Parity::None, 8, 1}, "00002580 08 01 01 01"},
      {{50, Parity::Odd, 5, 2}, "00000032 05 02 02 01"},
      {{4000000, Parity::Even, 7, 1}, "003D0900 07 03 01 01"},
  };
  for (const auto& c : cases) {
    std::string values;
    for (const comport::Setting& s : comport::SettingCommands(c.settings)) {
      values += (values.empty() ? "" : " ") + HexOf(s.value);
      LineSettings back;
      if (s.command != comport::kSetControl) {
        EXPECT_TRUE(comport::Decode(s.command, s.value, back));
      }
    }
    EXPECT_EQ(values, HexOf(Hex(c.values)));
  }
  LineSettings held{9600, Parity::None, 8, 1};
  for (const char* value : {"04", "05", "00", "06"}) {
    EXPECT_FALSE(comport::Decode(comport::kSetParity, Hex(value), held)) << value;
  }
  EXPECT_FALSE(comport::Decode(comport::kSetStopSize, Hex("03"), held));
  EXPECT_FALSE(comport::Decode(comport::kSetDataSize, Hex("09"), held));
  EXPECT_FALSE(comport::Decode(comport::kSetBaudRate, Hex("00 3D 09 01"), held));
  EXPECT_EQ(held, (LineSettings{9600, Parity::None, 8, 1}));
}

// Runs both sides until neither has anything more to say.
void Exchange(Client& client, Server& server, Heard& atClient, ByteBuffer& atServer) {
  while (!client.Output().empty() || !server.Output().empty()) {
    const ByteBuffer toServer = std::move(client.Output());
    client.Output().clear();
    server.Receive(toServer, atServer);
    const ByteBuffer toClient = std::move(server.Output());
    server.Output().clear();
    client.Receive(toClient, atClient.data, atClient.events);
  }
}

TEST(Rfc2217SessionTest, TheSimulatorsServerKeepsConfirmsAndNotifiesWhatTheClientSets) {
  Server server({19200, Parity::None, 8, 1});
  Client client(k9600E81);
  Heard atClient;
  ByteBuffer atServer;
  Exchange(client, server, atClient, atServer);
  EXPECT_EQ(client.GetState(), Client::State::Ready) << client.Failure();
  EXPECT_EQ(server.Settings(), k9600E81);
  EXPECT_EQ(server.LineStateMask(), comport::kLineErrorMask);

  // Data both ways, 0xFF included.
  ByteBuffer toServer;
  telnet::AppendEscaped(Hex("01 06 FF FF FF FF"), toServer);
  server.Receive(toServer, atServer);
  EXPECT_EQ(HexOf(atServer), "01 06 FF FF FF FF");
  ByteBuffer toClient;
  Server::AppendData(Hex("FF 01"), toClient);
  client.Receive(toClient, atClient.data, atClient.events);
  EXPECT_EQ(HexOf(atClient.data), "FF 01");

  client.Apply({115200, Parity::Odd, 7, 2});
  client.Purge();
  server.NotifyLineState(0x08 | 0x40);  // framing, and a bit no one asked for
  Exchange(client, server, atClient, atServer);
  EXPECT_EQ(client.GetState(), Client::State::Ready) << client.Failure();
  EXPECT_EQ(server.Settings(), (LineSettings{115200, Parity::Odd, 7, 2}));
  EXPECT_THAT(atClient.events, ElementsAre(1004));
}

TEST(Rfc2217SessionTest, TheSimulatorsServerKeepsItsSettingsForValuesItCannotHold) {
  Server server(k9600E81);
  ByteBuffer data;
  server.Output().clear();
  // Mark parity, 1.5 stop bits, 9 data bits, a rate of 0 (a question), XON/XOFF.
  server.Receive(Hex("FF FA 2C 03 04 FF F0 FF FA 2C 04 03 FF F0 FF FA 2C 02 09 FF F0 "
                     "FF FA 2C 01 00 00 00 00 FF F0 FF FA 2C 05 02 FF F0"),
                 data);
  EXPECT_EQ(HexOf(server.Output()),
            "FF FA 2C 67 03 FF F0 FF FA 2C 68 01 FF F0 FF FA 2C 66 08 FF F0 "
            "FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 69 01 FF F0");
  EXPECT_EQ(server.Settings(), k9600E81);
  EXPECT_THAT(data, IsEmpty());
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::port::rfc2217
