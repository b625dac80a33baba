// The soak: many transactions against the slave simulator over a pty, with damaged, dropped and
// split replies mixed in by the simulator's fault options. The outcome of every query is
// predicted from the simulator's deterministic fault schedule and the control's resend rule, and
// each one must end exactly so: the good reply with the slave's data, 2003 after the resends, or
// 2010. The requests and reply bytes that crossed the line are counted and compared with the
// prediction, and open descriptors and resident memory must not grow.
//
// TOLVANE_SOAK_TRANSACTIONS sets the number of transactions (a short run by default; make soak
// runs 100000).
#include <dirent.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/RecordingDesktop.h"
#include "slave/SlaveServer.h"
#include "support/RecordingEvents.h"
#include "tolvane/control/Modbus.h"
#include "tolvane/host/LineSite.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;

constexpr int kResendLimit = 5;

long Transactions() {
  const char* text = std::getenv("TOLVANE_SOAK_TRANSACTIONS");
  return text ? std::strtol(text, nullptr, 10) : 1500;
}

long OpenDescriptors() {
  long count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

long ResidentKiB() {
  long pages = 0;
  long resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A stretch of the run with one set of fault options, served by a simulator of its own.
struct Segment {
  const char* name;
  double share;  // of all transactions
  slave::FaultOptions faults;
  std::int32_t replyTimeoutMs;
};

// Dropped replies cost a reply timeout each, split ones a few pauses: both are kept to shares
// that keep the short run to seconds.
const std::array<Segment, 6> kSegments = {{
    {"clean", 0.35, {}, 2000},
    {"every third reply damaged", 0.25, {.corrupt = 3}, 2000},
    {"every reply damaged", 0.04, {.corrupt = 1}, 2000},
    {"drops and damage", 0.08, {.drop = 50, .corrupt = 7}, 500},
    {"split replies", 0.03, {.split = 4}, 2000},
    {"everything at once", 0.25, {.drop = 211, .corrupt = 4, .split = 16}, 500},
}};

enum class Outcome { kGood, kGaveUp, kTimedOut };

// The simulator's schedule and the control's resend counters, run ahead of the line.
class Prediction {
 public:
  void Restart(const slave::FaultOptions& faults) {
    faults_ = faults;
    requests_ = 0;
    replies_ = 0;
  }
  // The outcome of one query of `function` whose normal reply is `replyLength` bytes.
  Outcome Query(std::size_t slot, std::size_t replyLength) {
    for (;;) {
      ++requests;
      ++requests_;
      if (faults_.drop != 0 && requests_ % faults_.drop == 0) return Outcome::kTimedOut;
      ++replies_;
      replyBytes += replyLength;
      if (faults_.corrupt != 0 && replies_ % faults_.corrupt == 0) {
        if (counters_[slot] >= kResendLimit) {
          counters_[slot] = 0;
          return Outcome::kGaveUp;
        }
        ++counters_[slot];
        ++resends;
        continue;
      }
      counters_[slot] = 0;
      return Outcome::kGood;
    }
  }

  unsigned long long requests = 0;    // frames the control sends, resends included
  unsigned long long replyBytes = 0;  // bytes the simulator sends back
  unsigned long long resends = 0;

 private:
  slave::FaultOptions faults_;
  unsigned long long requests_ = 0;
  unsigned long long replies_ = 0;
  std::array<int, 9> counters_{};
};

// One query of the mix: which call, what it should bring back.
struct Query {
  int event;         // 1 to 9
  std::size_t slot;  // the control's resend counter
  std::size_t replyLength;
  std::uint16_t address;
  std::int16_t count;
};

// Receives every event and keeps only the latest, so the soak itself does not grow.
struct LatestEvent {
  LatestEvent() {
    sink.onEvent = [this](const testing::RecordedEvent& event) {
      ++raised;
      last = event;
      sink.events.clear();
    };
  }
  testing::RecordingEvents sink;
  testing::RecordedEvent last;
  unsigned long long raised = 0;
};

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    site = std::make_unique<host::LineSite>(loop, posix::PortMap(1, pty.Path()), desktop,
                                            &events.sink);
    control = &site->Control();
    site->Port().Trace([this](bool transmitted, const ByteBuffer& bytes) {
      if (transmitted) {
        ++framesSent;
      } else {
        bytesReceived += bytes.size();
      }
    });
    control->CommPort(COM(1));
    control->BaudRate(EnumBaudRate::BPS_256000);
    control->Parity(EnumParity::None);
    control->DataBit(EnumDataBit::DataBit_8);
    control->OpenPort();
  }

  bool Outstanding() const { return IsOutstanding(control->CommStatus()); }

  // The i-th query of the mix, sent; its number through tid (0 if refused).
  Query Send(long i, std::int32_t& tid) {
    const auto address = static_cast<std::uint16_t>((i * 37) % 4000);
    const auto a = static_cast<std::int16_t>(address);
    const auto small = static_cast<std::int16_t>(1 + i % 20);
    switch (i % 9) {
      case 0: {
        const auto n = static_cast<std::int16_t>(1 + i % 60);
        tid = control->FC01_ReadCoilStatus_0X(1, a, n);
        return {1, 0, 5 + static_cast<std::size_t>(n + 7) / 8, address, n};
      }
      case 1: {
        const auto n = static_cast<std::int16_t>(1 + i % 45);
        tid = control->FC02_ReadInputStatus_1X(1, a, n);
        return {2, 1, 5 + static_cast<std::size_t>(n + 7) / 8, address, n};
      }
      case 2:
        tid = control->FC03_ReadHoldingRegister_4X(1, a, small);
        return {3, 2, 5 + 2 * static_cast<std::size_t>(small), address, small};
      case 3:
        tid = control->FC04_ReadInputRegister_3X(1, a, small);
        return {4, 3, 5 + 2 * static_cast<std::size_t>(small), address, small};
      case 4:
        tid = control->FC05_ForceSingleCoil_0X(1, a, i % 2 == 0);
        return {5, 4, 8, address, 1};
      case 5:
        tid = control->FC06_PresetSingleRegister_4X(1, a, static_cast<std::int16_t>(i * 31));
        return {6, 5, 8, address, 1};
      case 6: {
        const auto n = static_cast<std::int16_t>(1 + i % 30);
        std::vector<bool> coils(static_cast<std::size_t>(n));
        for (std::size_t k = 0; k < coils.size(); ++k) coils[k] = (i + k) % 3 == 0;
        tid = control->FC0F_ForceMultiCoils_0X(1, a, n, HostArray<bool>(coils));
        return {7, 6, 8, address, n};
      }
      case 7: {
        std::vector<std::int16_t> values(static_cast<std::size_t>(small));
        for (std::size_t k = 0; k < values.size(); ++k) {
          values[k] = static_cast<std::int16_t>(i * 1000 + static_cast<long>(k));
        }
        tid = control->FC10_PresetMultiRegisters_4X(1, a, small, HostArray<std::int16_t>(values));
        return {8, 7, 8, address, small};
      }
      default:
        tid = control->FC16_MaskWriteRegister_4X(1, a, static_cast<std::int16_t>(0xF0F0),
                                                 static_cast<std::int16_t>(i));
        return {9, 8, 10, address, 1};
    }
  }

  // What the slave holds for a read that came back good.
  std::vector<int> Expected(const Query& q, slave::DataTables& tables) const {
    std::vector<int> data;
    for (std::int16_t k = 0; k < q.count; ++k) {
      const std::size_t at = q.address + static_cast<std::size_t>(k);
      switch (q.event) {
        case 1:
          data.push_back(tables.Coil(at) ? 1 : 0);
          break;
        case 2:
          data.push_back(slave::DataTables::DiscreteInput(at) ? 1 : 0);
          break;
        case 3:
          data.push_back(static_cast<std::int16_t>(tables.Holding(at)));
          break;
        default:
          data.push_back(static_cast<std::int16_t>(slave::DataTables::InputRegister(at)));
          break;
      }
    }
    return data;
  }

  posix::EpollLoop loop;
  slave::PseudoTerminal pty;
  fake::RecordingDesktop desktop;
  LatestEvent events;
  std::unique_ptr<host::LineSite> site;
  Modbus* control = nullptr;
  unsigned long long framesSent = 0;
  unsigned long long bytesReceived = 0;
};

TEST_F(Soak, EveryQueryEndsAsItsFaultsSayAndNothingGrows) {
  const long total = Transactions();
  ASSERT_GT(total, 0);
  Prediction prediction;
  std::array<unsigned long long, 3> outcomes{};
  long done = 0;
  long fdsBefore = 0;
  long residentBefore = 0;

  for (const Segment& segment : kSegments) {
    const long count = std::max(1L, static_cast<long>(segment.share * static_cast<double>(total)));
    slave::SlaveServer server(loop, {pty.Fd(), slave::kPtySilence}, 1, segment.faults);
    prediction.Restart(segment.faults);
    control->RespondTimeOut(segment.replyTimeoutMs);

    for (long n = 0; n < count; ++n, ++done) {
      if (done == std::min(total / 10, 500L)) {
        // Measured once everything has been allocated the first time.
        fdsBefore = OpenDescriptors();
        residentBefore = ResidentKiB();
      }
      std::int32_t tid = 0;
      const auto raisedBefore = events.raised;
      const Query q = Send(done, tid);
      ASSERT_NE(tid, 0) << segment.name << ", transaction " << done << " refused";
      const Outcome expected = prediction.Query(q.slot, q.replyLength);
      ASSERT_TRUE(loop.RunUntil([&] { return !Outstanding(); }, loop.Now() + 10s))
          << segment.name << ", transaction " << done << " never ended";
      ASSERT_EQ(events.raised, raisedBefore + 1) << segment.name << ", transaction " << done;
      const testing::RecordedEvent& seen = events.last;
      ASSERT_EQ(seen.id, q.event);
      ASSERT_EQ(seen.transactionID, tid);
      ASSERT_EQ(seen.commError, 0);
      switch (expected) {
        case Outcome::kGood:
          ASSERT_EQ(seen.commStatus, kStatusGoodReply) << segment.name << ", transaction " << done;
          if (q.event <= 4) {
            ASSERT_EQ(seen.count, q.count);
            ASSERT_EQ(seen.data, Expected(q, server.Tables()))
                << segment.name << ", transaction " << done;
          }
          break;
        case Outcome::kGaveUp:
          ASSERT_EQ(seen.commStatus, kStatusGaveUp) << segment.name << ", transaction " << done;
          ASSERT_EQ(seen.count, 0);
          break;
        case Outcome::kTimedOut:
          ASSERT_EQ(seen.commStatus, kStatusTimedOut) << segment.name << ", transaction " << done;
          ASSERT_EQ(seen.count, 0);
          break;
      }
      ++outcomes[static_cast<std::size_t>(expected)];
    }
    // Replies still on their way (the last pieces of a split one) belong to this segment.
    ASSERT_TRUE(loop.RunUntil([&] { return server.Idle(); }, loop.Now() + 10s));
  }

  EXPECT_EQ(framesSent, prediction.requests);
  EXPECT_EQ(bytesReceived, prediction.replyBytes);
  EXPECT_TRUE(desktop.boxes.empty()) << desktop.boxes.front().title;
  const long fdsAfter = OpenDescriptors();
  const long residentAfter = ResidentKiB();
  EXPECT_EQ(fdsAfter, fdsBefore);
#if !defined(TOLVANE_SANITIZED)
  // The sanitizers keep freed memory in quarantine, so only a plain build measures growth.
  EXPECT_LE(residentAfter - residentBefore, 1024) << "resident memory grew";
#endif
  std::printf(
      "soak: %ld transactions: %llu good, %llu gave up (2003), %llu timed out (2010), %llu resends;"
      " %llu requests and %llu reply bytes on the line, as predicted %llu and %llu;"
      " open descriptors %ld -> %ld; resident %ld KiB -> %ld KiB\n",
      done, outcomes[0], outcomes[1], outcomes[2], prediction.resends, framesSent, bytesReceived,
      prediction.requests, prediction.replyBytes, fdsBefore, fdsAfter, residentBefore,
      residentAfter);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
