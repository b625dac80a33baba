// The figures of one period: counts per slave and for the bus, nearest-rank round-trip
// percentiles, and the share of the period each slave's frames held the line.
#include "capture/BusStats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tolvane/platform/port/LineSettings.h"

namespace tolvane::capture {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

Exchange Made(Outcome outcome, std::uint8_t slave, std::size_t lineBytes,
              std::optional<std::chrono::milliseconds> roundTrip = std::nullopt) {
  Exchange exchange;
  exchange.outcome = outcome;
  exchange.slave = slave;
  exchange.lineBytes = lineBytes;
  if (roundTrip) exchange.roundTrip = *roundTrip;
  return exchange;
}

TEST(BusStats, APeriodsFiguresPerSlaveAndForTheBus) {
  // 9600,E,8,1: 11 bits a character, so 96 bytes hold the line for 110 ms.
  BusStats stats(port::ParseLineSettings("9600,E,8,1"));
  for (int ms = 1; ms <= 20; ++ms) {
    stats.Add(Made(Outcome::kOk, 17, ms == 20 ? 96 - 19 * 4 : 4, std::chrono::milliseconds(ms)));
  }
  stats.Add(Made(Outcome::kNoReply, 17, 0));
  stats.Add(Made(Outcome::kBadCrc, 17, 0, 30ms));  // a damaged reply: no round trip counted
  stats.Add(Made(Outcome::kException, 2, 0, 40ms));
  const ByteBuffer lone{0x05, 0x03};
  Exchange nobody = Made(Outcome::kReplyToNobody, 5, 0);
  nobody.frame = lone;
  stats.Add(nobody);
  const auto lines = stats.Lines("T", 1s, [](std::uint8_t slave) { return slave != 5; });
  EXPECT_THAT(
      lines,
      ElementsAre("T stats slave=2 requests=1 replies=1 no-reply=0 bad-crc=0 exceptions=1 "
                  "rtt-p50=40.0ms rtt-p95=40.0ms load=0.0%",
                  "T stats slave=17 requests=22 replies=20 no-reply=1 bad-crc=1 exceptions=0 "
                  "rtt-p50=10.0ms rtt-p95=19.0ms load=11.0%",
                  "T stats slave=all requests=23 replies=21 no-reply=1 bad-crc=1 exceptions=1 "
                  "rtt-p50=11.0ms rtt-p95=20.0ms load=11.0%"));
  // A new period begins empty.
  EXPECT_THAT(stats.Lines("T", 1s, {}), ::testing::IsEmpty());
  stats.Add(Made(Outcome::kNoReply, 9, 8));
  EXPECT_THAT(stats.Lines("T", 1s, {}),
              ElementsAre(::testing::HasSubstr("slave=9 requests=1 replies=0 no-reply=1 bad-crc=0 "
                                               "exceptions=0 rtt-p50=- rtt-p95=-"),
                          ::testing::HasSubstr("slave=all")));
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::capture
