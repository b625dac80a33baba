// The function code table as each side that reads it sees a code: the frame builder, the
// simulator, the control's reply threshold and its events must agree on every row.
#include "tolvane/codec/FunctionCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "slave/Slave.h"
#include "tolvane/codec/modModbus.h"
#include "tolvane/host/TypeLibrary.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

constexpr std::int16_t kCount = 10;

// A request for kCount items from address 0, with data the simulator accepts for every code.
ByteBuffer Request(std::uint8_t code) {
  ByteBuffer data(2 * kCount, 0x00);
  data[0] = 0xFF;  // a single coil's "on"
  ByteBuffer frame;
  std::int16_t length = 0;
  BuildQuery(1, code, 0, kCount, data, frame, length);
  return frame;
}

TEST(FunctionCodes, TheSimulatorTakesTheBuildersFramesAndAnswersAsLongAsTheControlWaitsFor) {
  for (const FunctionCode& row : kFunctionCodes) {
    if (row.reply == ReplyData::kNotSent) continue;
    SCOPED_TRACE(static_cast<int>(row.code));
    const ByteBuffer request = Request(row.code);
    // Every prefix that holds the byte count already tells the whole length.
    for (std::size_t n = 7; n <= request.size(); ++n) {
      const std::optional<std::size_t> expected = slave::RequestLength(std::span(request).first(n));
      ASSERT_TRUE(expected);
      EXPECT_EQ(*expected, request.size()) << n << " bytes";
    }
    slave::DataTables tables;
    const std::optional<slave::Bytes> reply = slave::Answer(tables, 1, request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at(1), row.code) << "an exception reply";
    EXPECT_EQ(static_cast<std::int16_t>(reply->size()),
              NormalReplyLength(row.reply, kCount, static_cast<std::int16_t>(request.size())));
  }
}

TEST(FunctionCodes, EachCodeTheControlSendsEndsWithTheEventNamedAfterIt) {
  std::vector<int> reportedBy(host::Events().size() + 1);
  for (const FunctionCode& row : kFunctionCodes) {
    SCOPED_TRACE(static_cast<int>(row.code));
    if (row.reply == ReplyData::kNotSent) {
      EXPECT_EQ(row.event, 0);
      continue;
    }
    const host::EventInfo* event = host::EventById(row.event);
    ASSERT_NE(event, nullptr);
    char prefix[5];
    std::snprintf(prefix, sizeof prefix, "FC%02X", row.code);
    EXPECT_EQ(std::string(event->name).substr(0, 4), prefix);
    ++reportedBy[static_cast<std::size_t>(row.event)];
  }
  // And every event of a function code reports exactly one.
  for (const host::EventInfo& event : host::Events()) {
    if (event.name.starts_with("FC")) {
      EXPECT_EQ(reportedBy[static_cast<std::size_t>(event.id)], 1) << event.name;
    }
  }
}

// A listener finds where a frame ends from its first bytes: every request the builder makes and
// every reply the simulator gives, as soon as the bytes that tell have come.
TEST(FunctionCodes, RequestAndReplyLengthsAreToldByTheirFirstBytes) {
  for (const FunctionCode& row : kFunctionCodes) {
    if (row.reply == ReplyData::kNotSent) continue;
    SCOPED_TRACE(static_cast<int>(row.code));
    const ByteBuffer request = Request(row.code);
    slave::DataTables tables;
    const slave::Bytes reply = slave::Answer(tables, 1, request).value();
    for (const auto& [frame, lengthOf] :
         {std::pair{request, &RequestLengthOf}, std::pair{reply, &ReplyLengthOf}}) {
      const std::span<const std::uint8_t> bytes = frame;
      EXPECT_EQ(lengthOf(bytes.first(1)), 0u);
      const std::size_t tells = 7;  // past any byte count
      EXPECT_EQ(lengthOf(bytes.first(std::min(tells, bytes.size()))), frame.size());
      EXPECT_EQ(lengthOf(bytes), frame.size());
    }
    EXPECT_EQ(ReplyLengthOf(slave::ExceptionReply(1, row.code, 2)), 5u);
  }
  // Codes the control does not send: requests of a known layout, replies unknown.
  EXPECT_EQ(RequestLengthOf(ByteBuffer{1, 7}), 4u);
  EXPECT_EQ(RequestLengthOf(ByteBuffer{1, 24, 0, 0}), 6u);
  EXPECT_EQ(RequestLengthOf(ByteBuffer{1, 20, 7}), 12u);
  EXPECT_EQ(RequestLengthOf(ByteBuffer{1, 23, 0, 0}), std::nullopt);  // raw data
  EXPECT_EQ(ReplyLengthOf(ByteBuffer{1, 7, 0, 0}), std::nullopt);
  EXPECT_EQ(RequestLengthOf(ByteBuffer{1, 99}), std::nullopt);
  EXPECT_EQ(ReplyLengthOf(ByteBuffer{1, 99}), std::nullopt);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
