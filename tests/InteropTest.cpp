// The control against Modbus slaves written elsewhere: one on libmodbus, one on pymodbus, each
// reached over a relayed pseudo-terminal line, and each again over TCP as behind a serial device
// server: the libmodbus slave on a pty that socat serves on a TCP port, or that ser2net serves on
// its raw TCP accepter and on its telnet(rfc2217) one, or that pyserial's RFC 2217 port manager
// serves; pymodbus's own TCP server with its RTU framer. Every request is checked against what
// the peer's own table holds afterwards (writes) or what it was given beforehand (reads), so a
// fault that our codec and our simulator share cannot hide here. Over TCP a relay of the test
// sits in front of the server, so that a connection can be dropped mid-query, and `tolvane run`
// itself is run against each. Over RFC 2217 the line settings the control sets are read back on
// the far side: from the pty ser2net or the port manager set, and from the port manager's own
// serial object.
#include <gtest/gtest.h>

#if !defined(TOLVANE_LIBMODBUS_SLAVE)

TEST(Interop, Skipped) {
  GTEST_SKIP() << "interoperability tests are off: configure with -DTOLVANE_INTEROP=ON "
                  "(make test installs the peers' packages, listed in tools/debian-packages.txt)";
}

#else

#include <termios.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/port/rfc2217/Telnet.h"
#include "support/ChildProcess.h"
#include "support/Hex.h"
#include "support/LineRig.h"
#include "support/PeerProcess.h"
#include "support/PtyRelay.h"
#include "support/ScratchFolder.h"
#include "support/Ser2net.h"
#include "support/TcpRelay.h"
#include "tolvane/codec/modModbus.h"

namespace tolvane::testing {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;

using namespace ids;

// How the control reaches the peer.
enum class Reach {
  Pty,             // a relayed pty pair
  Socat,           // socat between a TCP port and the relayed pty pair the peer serves
  Tcp,             // the peer's own TCP server
  Ser2netRaw,      // ser2net's raw TCP accepter in front of that pty pair: tcp://
  Ser2netRfc2217,  // ser2net's telnet(rfc2217) accepter in front of it: rfc2217://
  PortManager,     // pyserial's RFC 2217 port manager in front of it: rfc2217://
};

bool OverRfc2217(Reach reach) {
  return reach == Reach::Ser2netRfc2217 || reach == Reach::PortManager;
}

struct Peer {
  const char* name;
  Reach reach;
  // The peer's command line: on `device`, or on TCP when it is empty.
  std::vector<std::string> (*command)(const std::string& device);
};

std::vector<std::string> Libmodbus(const std::string& device) {
  return {TOLVANE_LIBMODBUS_SLAVE, device};
}

std::vector<std::string> Pymodbus(const std::string& device) {
  if (device.empty()) return {TOLVANE_PEER_PYTHON, TOLVANE_PYMODBUS_SLAVE, "--tcp", "0"};
  return {TOLVANE_PEER_PYTHON, TOLVANE_PYMODBUS_SLAVE, device};
}

const Peer kPeers[] = {
    {"libmodbus", Reach::Pty, Libmodbus},
    {"pymodbus", Reach::Pty, Pymodbus},
    {"libmodbus_behind_socat", Reach::Socat, Libmodbus},
    {"pymodbus_tcp_server", Reach::Tcp, Pymodbus},
    {"libmodbus_behind_ser2net_raw", Reach::Ser2netRaw, Libmodbus},
    {"libmodbus_behind_ser2net_rfc2217", Reach::Ser2netRfc2217, Libmodbus},
    {"libmodbus_behind_pyserial_port_manager", Reach::PortManager, Libmodbus},
};
const Peer kTcpPeers[] = {kPeers[2], kPeers[3], kPeers[4], kPeers[5], kPeers[6]};
const Peer kRfc2217Peers[] = {kPeers[5], kPeers[6]};

// socat as a serial device server: each connection to its TCP port is joined to `device`, one at a
// time (the next waits until the process serving the last one has ended, 50 ms after its end, so
// that no late reply goes to a connection that has gone).
std::vector<std::string> Socat(const std::string& device) {
  return {"/bin/sh", "-c",
          "exec " TOLVANE_SOCAT
          " -d -d -t 0.05 "
          "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork,max-children=1,nodelay FILE:" +
              device + ",raw,echo=0 2>&1"};
}

// Register contents that cover the sign boundary and both ends of the word.
std::vector<unsigned> RegisterPattern(std::size_t count, unsigned salt) {
  static constexpr unsigned kEdges[] = {0x8000, 0xFFFF, 0x0000, 0x7FFF, 0x0001, 0x8001};
  std::vector<unsigned> values(count);
  for (std::size_t i = 0; i < count; ++i)
    values[i] = i < std::size(kEdges) ? kEdges[(i + salt) % std::size(kEdges)]
                                      : (i * 40503u + salt * 977u) & 0xFFFF;
  return values;
}

// Coil states with no period that a misplaced bit or byte would line up with.
std::vector<unsigned> CoilPattern(std::size_t count, unsigned salt) {
  std::vector<unsigned> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = ((i * i + i * 3 + salt) % 7) < 3;
  return values;
}

std::vector<int> AsEventData(const std::vector<unsigned>& values, bool registers) {
  std::vector<int> data;
  for (unsigned v : values)
    data.push_back(registers ? static_cast<std::int16_t>(static_cast<std::uint16_t>(v))
                             : static_cast<int>(v));
  return data;
}

std::string Join(const std::vector<unsigned>& values) {
  std::string text;
  for (unsigned v : values) text += " " + std::to_string(v);
  return text;
}

// An address as the control takes it: the protocol's 32768..65535 as -32768..-1.
std::int16_t Word(unsigned value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

class InteropTest : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    const Peer& peer = GetParam();
    if (peer.reach != Reach::Tcp) relay_ = std::make_unique<PtyRelay>();
    peer_ = std::make_unique<PeerProcess>(peer.command(relay_ ? relay_->PeerPath() : ""));
    const std::string ready = peer_->ReadLine(20s).value_or("(nothing)");
    std::string device = relay_ ? relay_->ControlPath() : "";
    if (peer.reach == Reach::Tcp) {
      ASSERT_EQ(ready.rfind("ready ", 0), 0u) << peer.name << ": " << ready;
      tcpRelay_ = std::make_unique<TcpRelay>(std::stoi(ready.substr(6)));
    } else {
      ASSERT_EQ(ready, "ready") << peer.name;
    }
    if (peer.reach == Reach::Socat) {
      socat_ = std::make_unique<PeerProcess>(Socat(relay_->ControlPath()));
      std::optional<std::string> line;
      while ((line = socat_->ReadLine(10s)) && line->find("listening on") == std::string::npos) {
      }
      ASSERT_TRUE(line) << "socat did not listen";
      tcpRelay_ = std::make_unique<TcpRelay>(std::stoi(line->substr(line->rfind(':') + 1)));
    }
    if (peer.reach == Reach::Ser2netRaw || peer.reach == Reach::Ser2netRfc2217) {
      const auto kind =
          peer.reach == Reach::Ser2netRaw ? Ser2net::Kind::RawTcp : Ser2net::Kind::Rfc2217;
      ser2net_ = std::make_unique<Ser2net>(
          TOLVANE_SER2NET, std::vector<Ser2net::Accepter>{{kind, relay_->ControlPath()}});
      tcpRelay_ = std::make_unique<TcpRelay>(ser2net_->Port(0));
    }
    if (peer.reach == Reach::PortManager) {
      manager_ = std::make_unique<PeerProcess>(std::vector<std::string>{
          TOLVANE_PEER_PYTHON, TOLVANE_PORT_MANAGER, relay_->ControlPath()});
      const std::string listening = manager_->ReadLine(20s).value_or("(nothing)");
      ASSERT_EQ(listening.rfind("ready ", 0), 0u) << listening;
      tcpRelay_ = std::make_unique<TcpRelay>(std::stoi(listening.substr(6)));
    }
    if (tcpRelay_) {
      device = OverRfc2217(peer.reach) ? "rfc2217://127.0.0.1:" + std::to_string(tcpRelay_->Port())
                                       : tcpRelay_->Spec();
    }
    spec_ = device;
    rig_ = std::make_unique<LineRig>(loop_, device);
    rig_->Open(kReplyTimeoutMs);
    ASSERT_TRUE(rig_->desktop.boxes.empty()) << rig_->desktop.boxes.front().text;
  }

  void TearDown() override {
    rig_.reset();  // the connection ends before the server does
    tcpRelay_.reset();
    if (socat_) socat_->Signal(SIGTERM);
    ser2net_.reset();
  }

  // What passed between the control and the peer.
  std::string Transcript() const {
    return tcpRelay_ ? tcpRelay_->Transcript() : relay_->Transcript();
  }
  void ClearTranscript() {
    if (tcpRelay_) tcpRelay_->ClearTranscript();
    if (relay_) relay_->ClearTranscript();
  }
  // Whether data came back from the peer: over RFC 2217 the server's own Telnet and
  // COM-PORT-OPTION commands are no answer.
  bool PeerAnswered() const {
    const char* const from = tcpRelay_ ? "server> " : "peer> ";
    if (!OverRfc2217(GetParam().reach)) return Transcript().find(from) != std::string::npos;
    port::telnet::Reader reader;
    ByteBuffer data;
    std::vector<port::telnet::Command> commands;
    std::istringstream lines(Transcript());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(from, 0) == 0)
        reader.Feed(Hex(line.substr(std::strlen(from))), data, commands);
    }
    return !data.empty();
  }

  void Seed(const char* table, unsigned address, const std::vector<unsigned>& values) {
    ASSERT_EQ(
        peer_->Ask("set " + std::string(table) + " " + std::to_string(address) + Join(values)),
        "ok");
  }

  // What the peer's table holds now.
  std::vector<unsigned> Table(const char* table, unsigned address, std::size_t count) {
    const std::string answer = peer_->Ask("get " + std::string(table) + " " +
                                          std::to_string(address) + " " + std::to_string(count));
    std::istringstream words(answer);
    std::string name;
    unsigned at = 0;
    words >> name >> at;
    std::vector<unsigned> values;
    for (unsigned v; words >> v;) values.push_back(v);
    EXPECT_EQ(name, table) << answer;
    return values;
  }

  // Runs one request to its end; the events it raised, and its transaction number in `tid`.
  std::vector<RecordedEvent> Transact(const std::function<std::int32_t()>& request,
                                      std::int32_t& tid) {
    ClearTranscript();
    rig_->events.events.clear();
    tid = request();
    EXPECT_NE(tid, 0) << "request refused";
    EXPECT_TRUE(rig_->WaitIdle(loop_, 10s)) << "no end within the bound\n" << Transcript();
    EXPECT_TRUE(rig_->desktop.boxes.empty())
        << rig_->desktop.boxes.back().title << " " << rig_->desktop.boxes.back().text;
    return rig_->events.events;
  }

  // The one event of a request that the peer answered as it should.
  RecordedEvent Answered(const std::function<std::int32_t()>& request, int eventId) {
    std::int32_t tid = 0;
    const auto events = Transact(request, tid);
    EXPECT_EQ(events.size(), 1u) << Transcript();
    if (events.empty()) return {};
    const RecordedEvent& event = events.front();
    EXPECT_EQ(event.id, eventId) << Transcript();
    EXPECT_EQ(event.transactionID, tid);
    EXPECT_EQ(event.commStatus, kStatusGoodReply) << Transcript();
    EXPECT_EQ(event.commError, 0);
    EXPECT_EQ(rig_->control->CommStatus(), kStatusReady);
    return event;
  }

  Modbus& control() { return *rig_->control; }

  static constexpr std::int32_t kReplyTimeoutMs = 1000;
  posix::EpollLoop loop_;
  std::unique_ptr<PtyRelay> relay_;  // none for the peer's own TCP server
  std::unique_ptr<PeerProcess> peer_;
  std::unique_ptr<PeerProcess> socat_;
  std::unique_ptr<Ser2net> ser2net_;
  std::unique_ptr<PeerProcess> manager_;  // pyserial's port manager
  std::unique_ptr<TcpRelay> tcpRelay_;    // over TCP, between the control and the peer
  std::string spec_;                      // what the control's port opens
  std::unique_ptr<LineRig> rig_;
};

// --- Reads: the peer's table is seeded, the control's event must carry exactly that. ---

struct ReadCase {
  const char* name;
  int function;
  unsigned address;
  unsigned count;
};

class InteropReadTest : public InteropTest {
 protected:
  void CheckRead(const ReadCase& c) {
    SCOPED_TRACE(c.name);
    const bool registers = c.function >= 3;
    const char* table = c.function == 1   ? "co"
                        : c.function == 2 ? "di"
                        : c.function == 3 ? "hr"
                                          : "ir";
    const auto values =
        registers ? RegisterPattern(c.count, c.address) : CoilPattern(c.count, c.address);
    Seed(table, c.address, values);
    const std::int16_t start = Word(c.address);
    const std::int16_t count = static_cast<std::int16_t>(c.count);
    const RecordedEvent event = Answered(
        [&]() -> std::int32_t {
          switch (c.function) {
            case 1:
              return control().FC01_ReadCoilStatus_0X(1, start, count);
            case 2:
              return control().FC02_ReadInputStatus_1X(1, start, count);
            case 3:
              return control().FC03_ReadHoldingRegister_4X(1, start, count);
            default:
              return control().FC04_ReadInputRegister_3X(1, start, count);
          }
        },
        c.function);
    EXPECT_EQ(event.count, count);
    EXPECT_EQ(event.data, AsEventData(values, registers)) << Transcript();
  }
};

TEST_P(InteropReadTest, EveryReadFunctionAtItsBoundaries) {
  const ReadCase cases[] = {
      {"one coil at 0", 1, 0, 1},
      {"2000 coils from 0", 1, 0, 2000},
      {"one coil at 65535", 1, 65535, 1},
      {"19 coils, a part byte", 1, 100, 19},
      {"2000 coils ending at 65535", 1, 63536, 2000},
      {"one input at 0", 2, 0, 1},
      {"2000 inputs from 0", 2, 0, 2000},
      {"one input at 65535", 2, 65535, 1},
      {"one holding register at 0", 3, 0, 1},
      {"125 holding registers from 0", 3, 0, 125},
      {"one holding register at 65535", 3, 65535, 1},
      {"125 holding registers ending at 65535", 3, 65411, 125},
      {"one input register at 0", 4, 0, 1},
      {"125 input registers from 0", 4, 0, 125},
      {"one input register at 65535", 4, 65535, 1},
  };
  for (const ReadCase& c : cases) CheckRead(c);
}

// --- Writes: what the peer's table holds afterwards is the proof. ---

TEST_P(InteropTest, SingleCoilWritesReachTheTable) {
  struct Case {
    unsigned address;
    bool on;
  } cases[] = {{0, true}, {65535, true}, {0, false}, {65535, false}, {32768, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Seed("co", c.address, {c.on ? 0u : 1u});
    Answered([&] { return control().FC05_ForceSingleCoil_0X(1, Word(c.address), c.on); }, kFC05);
    EXPECT_EQ(Table("co", c.address, 1), std::vector<unsigned>{c.on ? 1u : 0u});
  }
}

TEST_P(InteropTest, SingleRegisterWritesKeepEveryBit) {
  struct Case {
    unsigned address;
    unsigned value;
  } cases[] = {{0, 0x8000}, {65535, 0xFFFF}, {0, 0}, {65535, 0x7FFF}, {32768, 0x1234}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Seed("hr", c.address, {c.value ^ 0x5A5A});
    Answered(
        [&] { return control().FC06_PresetSingleRegister_4X(1, Word(c.address), Word(c.value)); },
        kFC06);
    EXPECT_EQ(Table("hr", c.address, 1), std::vector<unsigned>{c.value});
  }
}

TEST_P(InteropTest, MultipleCoilWritesLandBitForBit) {
  struct Case {
    unsigned address;
    unsigned count;
  } cases[] = {{0, 1}, {0, 1968}, {65535, 1}, {7, 19}, {63568, 1968}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " coils at " + std::to_string(c.address));
    const auto wanted = CoilPattern(c.count, c.address + 1);
    std::vector<unsigned> inverse;
    for (unsigned v : wanted) inverse.push_back(v ? 0 : 1);
    Seed("co", c.address, inverse);
    std::vector<bool> bits(wanted.begin(), wanted.end());
    const HostArray<bool> coils(bits);
    Answered(
        [&] {
          return control().FC0F_ForceMultiCoils_0X(1, Word(c.address),
                                                   static_cast<std::int16_t>(c.count), coils);
        },
        kFC0F);
    EXPECT_EQ(Table("co", c.address, c.count), wanted);
  }
}

TEST_P(InteropTest, MultipleRegisterWritesLandWordForWord) {
  struct Case {
    unsigned address;
    unsigned count;
  } cases[] = {{0, 1}, {0, 123}, {65535, 1}, {65413, 123}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " registers at " + std::to_string(c.address));
    const auto wanted = RegisterPattern(c.count, c.address + 3);
    Seed("hr", c.address, std::vector<unsigned>(c.count, 0x1111));
    std::vector<std::int16_t> words;
    for (unsigned v : wanted) words.push_back(Word(v));
    const HostArray<std::int16_t> registers(words);
    Answered(
        [&] {
          return control().FC10_PresetMultiRegisters_4X(
              1, Word(c.address), static_cast<std::int16_t>(c.count), registers);
        },
        kFC10);
    EXPECT_EQ(Table("hr", c.address, c.count), wanted);
  }
}

TEST_P(InteropTest, MaskWritesCombineAsTheProtocolSays) {
  struct Case {
    unsigned address;
    unsigned before;
    unsigned andMask;
    unsigned orMask;
  } cases[] = {
      {0, 0x0012, 0x00F2, 0x0025},  // the protocol's own example: the result is 0x0017
      {65535, 0xFFFF, 0x0000, 0x8000},
      {0, 0x8000, 0xFFFF, 0x0000},  // all kept
      {65535, 0x1234, 0x0000, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Seed("hr", c.address, {c.before});
    Answered(
        [&] {
          return control().FC16_MaskWriteRegister_4X(1, Word(c.address), Word(c.andMask),
                                                     Word(c.orMask));
        },
        kFC16);
    const unsigned expected = ((c.before & c.andMask) | (c.orMask & ~c.andMask)) & 0xFFFF;
    EXPECT_EQ(Table("hr", c.address, 1), std::vector<unsigned>{expected});
  }
}

// --- What the host sees when the peer says no, or says nothing. ---

// An exception reply is five bytes, shorter than any normal reply, so the receive threshold the
// request set is never reached: the reply waits unread and the transaction ends by the reply
// timeout, with that request's event and status 2010. The stale exception bytes must not leak
// into the next transaction.
TEST_P(InteropTest, RefusedRequestsEndByTimeoutAndLeaveTheLineClean) {
  struct Case {
    const char* name;
    int eventId;
    std::function<std::int32_t(Modbus&)> request;
  } cases[] = {
      {"10 registers past 65535", kFC03,
       [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, Word(65530), 10); }},
      {"2 inputs past 65535", kFC02,
       [](Modbus& m) { return m.FC02_ReadInputStatus_1X(1, Word(65535), 2); }},
      {"126 registers, over the limit", kFC04,
       [](Modbus& m) { return m.FC04_ReadInputRegister_3X(1, 0, 126); }},
      {"2 registers written past 65535", kFC10,
       [](Modbus& m) {
         return m.FC10_PresetMultiRegisters_4X(1, Word(65535), 2, HostArray<std::int16_t>{1, 2});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t tid = 0;
    const auto events = Transact([&] { return c.request(control()); }, tid);
    ASSERT_EQ(events.size(), 1u) << Transcript();
    EXPECT_EQ(events.front().id, c.eventId);
    EXPECT_EQ(events.front().transactionID, tid);
    EXPECT_EQ(events.front().commStatus, kStatusTimedOut) << Transcript();
    EXPECT_TRUE(events.front().data.empty());
    EXPECT_EQ(control().CommStatus(), kStatusTimedOut);

    Seed("hr", 0, {0x8000});
    const RecordedEvent next =
        Answered([&] { return control().FC03_ReadHoldingRegister_4X(1, 0, 1); }, kFC03);
    EXPECT_EQ(next.data, std::vector<int>{-32768}) << Transcript();
  }
}

// Both peers keep silent for another slave address; the host sees the timeout. (The libmodbus
// slave also drops the request that follows such a one, so nothing is asked of it afterwards.)
TEST_P(InteropTest, RequestsForAnotherSlaveEndByTimeout) {
  std::int32_t tid = 0;
  const auto events = Transact([&] { return control().FC03_ReadHoldingRegister_4X(7, 0, 1); }, tid);
  ASSERT_EQ(events.size(), 1u) << Transcript();
  EXPECT_EQ(events.front().id, kFC03);
  EXPECT_EQ(events.front().transactionID, tid);
  EXPECT_EQ(events.front().commStatus, kStatusTimedOut);
  EXPECT_FALSE(PeerAnswered()) << Transcript();
}

// --- Raw bytes: a hand-made query goes out unchanged and the reply comes back unparsed. ---

TEST_P(InteropTest, RawQueryGetsThePeersReplyByteForByte) {
  Seed("hr", 2, {0x000A, 0x8102});
  // 01 03 00 02 00 02: read two registers from 2.
  const ByteBuffer query = Hex("01 03 00 02 00 02 65 CB");
  const ByteBuffer reply = Hex("01 03 04 00 0A 81 02 3B A0");
  std::vector<std::uint8_t> outgoing(query.begin(), query.end());
  const HostArray<std::uint8_t> raw(outgoing);

  ClearTranscript();
  rig_->events.events.clear();
  const std::int32_t tid = control().DirectSendData(raw);
  ASSERT_NE(tid, 0);
  std::vector<int> received;
  auto collect = [&] {
    received.clear();
    for (const RecordedEvent& e : rig_->events.events) {
      if (e.id != kDirect) continue;
      EXPECT_EQ(e.transactionID, tid);
      EXPECT_EQ(e.commStatus, kStatusGoodReply);
      EXPECT_EQ(e.count, static_cast<std::int16_t>(e.data.size()));
      received.insert(received.end(), e.data.begin(), e.data.end());
    }
    return received.size() >= reply.size();
  };
  EXPECT_TRUE(loop_.RunUntil(collect, loop_.Now() + 10s)) << Transcript();
  EXPECT_EQ(received, std::vector<int>(reply.begin(), reply.end())) << Transcript();
}

// --- Over TCP: the connection dropped mid-query. ---

using InteropTcpTest = InteropTest;

// The relay ends the connection instead of passing the query on, by an orderly close and then by
// a reset: the line event comes once, carrying the query's transaction; after ClosePort and
// OpenPort the control connects again and carries on with the peer's table as it was.
TEST_P(InteropTcpTest, ADroppedConnectionIsTheLineEventOnceAndAReopenCarriesOn) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    Seed("hr", 40, {0x1234, 0x8765});
    tcpRelay_->CutAtNextRequest(reset);
    std::int32_t tid = 0;
    const auto events =
        Transact([&] { return control().FC03_ReadHoldingRegister_4X(1, 40, 2); }, tid);
    ASSERT_EQ(events.size(), 1u) << Transcript();
    EXPECT_EQ(events[0].id, kLineError);
    EXPECT_EQ(events[0].transactionID, tid);
    EXPECT_EQ(events[0].commStatus, kStatusLineError);
    EXPECT_EQ(events[0].commError, kCommErrorDeviceGone);
    loop_.RunFor(50ms);
    EXPECT_EQ(rig_->events.events.size(), 1u) << "the line event came more than once";
    EXPECT_FALSE(PeerAnswered()) << Transcript();

    control().ClosePort();
    control().OpenPort();
    ASSERT_TRUE(rig_->desktop.boxes.empty()) << rig_->desktop.boxes.back().text;
    const RecordedEvent next =
        Answered([&] { return control().FC03_ReadHoldingRegister_4X(1, 40, 2); }, kFC03);
    EXPECT_EQ(next.data, (std::vector<int>{0x1234, -30875})) << Transcript();
    Answered([&] { return control().FC06_PresetSingleRegister_4X(1, 41, 5); }, kFC06);
    EXPECT_EQ(Table("hr", 41, 1), std::vector<unsigned>{5});
  }
  EXPECT_EQ(tcpRelay_->Cuts(), 2);
}

// The script host as a user runs it, `tolvane run --com 1=tcp://...`, against the peer: every
// request method's event line, and the peer's tables afterwards.
TEST_P(InteropTcpTest, TheProgramOverTcpGivesEveryEventAndReachesTheTables) {
  control().ClosePort();  // the peer serves one connection at a time
  Seed("co", 0, {1, 0, 1, 1, 0});
  Seed("di", 0, {0, 1, 1, 0});
  Seed("hr", 0, {10, 258, 65535});
  Seed("ir", 0, {7, 8});
  const ScratchFolder folder("interop-run");
  folder.Write("script.txt", R"(RespondTimeOut = 1000
DataBit = DataBit_8
OpenPort
FC01_ReadCoilStatus_0X 1 0 5
wait
FC02_ReadInputStatus_1X 1 0 4
wait
FC03_ReadHoldingRegister_4X 1 0 3
wait
FC04_ReadInputRegister_3X 1 0 2
wait
FC05_ForceSingleCoil_0X 1 7 true
wait
FC06_PresetSingleRegister_4X 1 5 -2
wait
FC0F_ForceMultiCoils_0X 1 10 3 [true,false,true]
wait
FC10_PresetMultiRegisters_4X 1 20 2 [300,-300]
wait
FC16_MaskWriteRegister_4X 1 1 0x00F2 0x0025
wait
DirectSendData [0x01,0x03,0x00,0x01,0x00,0x01,0xD5,0xCA]
wait
ClosePort
)");
  ChildProcess run({std::string(TOLVANE_BINARY_DIR) + "/tolvane", "run", "--com", "1=" + spec_,
                    folder.Path("script.txt")});
  EXPECT_EQ(run.Wait(), 0) << run.Errors();
  EXPECT_EQ(run.Output(), R"(DONE OpenPort
RESULT FC01_ReadCoilStatus_0X 1
EVENT FC01ReadCoilStatusRespond0X TransactionID=1 CommStatus=2000 CommError=0 CoilsOnOff=[1,0,1,1,0] CoilsCount=5
WAIT READY
RESULT FC02_ReadInputStatus_1X 2
EVENT FC02ReadInputStatusRespond1X TransactionID=2 CommStatus=2000 CommError=0 InputData=[0,1,1,0] InputsCount=4
WAIT READY
RESULT FC03_ReadHoldingRegister_4X 3
EVENT FC03ReadHoldingRegisterRespond4X TransactionID=3 CommStatus=2000 CommError=0 RegisterData=[10,258,-1] RegistersCount=3
WAIT READY
RESULT FC04_ReadInputRegister_3X 4
EVENT FC04ReadInputRegisterRespond3X TransactionID=4 CommStatus=2000 CommError=0 RegisterData=[7,8] RegistersCount=2
WAIT READY
RESULT FC05_ForceSingleCoil_0X 5
EVENT FC05ForceSingleCoilRespond0X TransactionID=5 CommStatus=2000 CommError=0
WAIT READY
RESULT FC06_PresetSingleRegister_4X 6
EVENT FC06PresetSingleRegisterRespond4X TransactionID=6 CommStatus=2000 CommError=0
WAIT READY
RESULT FC0F_ForceMultiCoils_0X 7
EVENT FC0FForceMultiCoilsRespond0X TransactionID=7 CommStatus=2000 CommError=0
WAIT READY
RESULT FC10_PresetMultiRegisters_4X 8
EVENT FC10PresetMultiRegistersRespond4X TransactionID=8 CommStatus=2000 CommError=0
WAIT READY
RESULT FC16_MaskWriteRegister_4X 9
EVENT FC16MaskWriteRegisterRespond4X TransactionID=9 CommStatus=2000 CommError=0
WAIT READY
RESULT DirectSendData 10
EVENT DirectSendDataRespond TransactionID=10 CommStatus=2000 CommError=0 InputData=[1,3,2,0,7,249,134] InputByteCount=7
WAIT READY
DONE ClosePort
)") << Transcript();
  EXPECT_EQ(Table("co", 7, 1), std::vector<unsigned>{1});
  EXPECT_EQ(Table("hr", 5, 1), std::vector<unsigned>{65534});
  EXPECT_EQ(Table("co", 10, 3), (std::vector<unsigned>{1, 0, 1}));
  EXPECT_EQ(Table("hr", 20, 2), (std::vector<unsigned>{300, 65236}));
  EXPECT_EQ(Table("hr", 1, 1), std::vector<unsigned>{7});
}

// --- Over RFC 2217: the control sets the line, and the far side holds what it set. ---

using InteropRfc2217Test = InteropTest;

// Each opening after the one before it: a parity changed between two openings must reach the far
// side. A pty keeps the rate, odd parity and the stop bits of what ser2net sets (it clears the
// parity enable, and takes 8 data bits only); the port manager's serial object keeps all.
TEST_P(InteropRfc2217Test, TheSettingsTheControlSetsReachTheFarSide) {
  const struct {
    EnumBaudRate rate;
    EnumParity parity;
    EnumStopBit stop;
    speed_t speed;
    bool odd;
    bool twoStopBits;
    const char* managerSays;
  } cases[] = {
      {EnumBaudRate::BPS__19200, EnumParity::Odd, EnumStopBit::StopBit_2, B19200, true, true,
       "settings 19200 O 8 2"},
      {EnumBaudRate::BPS__19200, EnumParity::Even, EnumStopBit::StopBit_2, B19200, false, true,
       "settings 19200 E 8 2"},
      {EnumBaudRate::BPS__38400, EnumParity::None, EnumStopBit::StopBit_1, B38400, false, false,
       "settings 38400 N 8 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.managerSays);
    control().ClosePort();
    control().BaudRate(c.rate);
    control().Parity(c.parity);
    control().StopBit(c.stop);
    control().OpenPort();
    Seed("hr", 0, {0xFFFF});
    const RecordedEvent read =
        Answered([&] { return control().FC03_ReadHoldingRegister_4X(1, 0, 1); }, kFC03);
    EXPECT_EQ(read.data, std::vector<int>{-1}) << Transcript();
    if (manager_) {
      // Its serial object, as the port manager set it (its pty may refuse parity: see the peer).
      EXPECT_EQ(manager_->Ask("settings"), c.managerSays);
    } else {
      // The pty, as ser2net set it.
      const termios line = relay_->ControlLine();
      EXPECT_EQ(cfgetospeed(&line), c.speed);
      EXPECT_EQ((line.c_cflag & PARODD) != 0, c.odd);
      EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStopBits);
    }
  }
}

// Registers full of 0xFFFF are Telnet's escape byte over and over: each is sent twice and read
// back as one, both ways.
TEST_P(InteropRfc2217Test, RegistersFullOfFFFFPassWholeBothWays) {
  Seed("hr", 1000, std::vector<unsigned>(125, 0xFFFF));
  const RecordedEvent read =
      Answered([&] { return control().FC03_ReadHoldingRegister_4X(1, 1000, 125); }, kFC03);
  EXPECT_EQ(read.data, std::vector<int>(125, -1)) << Transcript();

  Seed("hr", 2000, std::vector<unsigned>(123, 0));
  const HostArray<std::int16_t> ones(std::vector<std::int16_t>(123, -1));
  Answered([&] { return control().FC10_PresetMultiRegisters_4X(1, 2000, 123, ones); }, kFC10);
  EXPECT_EQ(Table("hr", 2000, 123), std::vector<unsigned>(123, 0xFFFF));
}

INSTANTIATE_TEST_SUITE_P(Peers, InteropRfc2217Test, ::testing::ValuesIn(kRfc2217Peers),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Peers, InteropTcpTest, ::testing::ValuesIn(kTcpPeers),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Peers, InteropTest, ::testing::ValuesIn(kPeers),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Peers, InteropReadTest, ::testing::ValuesIn(kPeers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::testing

#endif
