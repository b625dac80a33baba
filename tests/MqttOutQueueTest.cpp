#include "poll/mqtt/OutQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "poll/mqtt/Backoff.h"

namespace tolvane::mqtt {
namespace {
namespace TOLVANE_TEST_FILE {

using ::testing::ElementsAre;

Message Value(const std::string& payload, const std::string& topic = "gw/l/d/p") {
  return {std::make_shared<const std::string>(topic), payload, true, false};
}

Message State(const std::string& device, const std::string& payload) {
  return {std::make_shared<const std::string>("gw/l/" + device + "/status"), payload, true, true};
}

// Sends everything waiting and acknowledges it; the payloads in the order sent.
std::vector<std::string> Drain(OutQueue& queue) {
  std::vector<std::string> sent;
  while (queue.HasWaiting()) {
    const auto [ticket, message] = queue.Send();
    sent.push_back(message->payload);
    queue.Done(ticket);
  }
  return sent;
}

TEST(MqttOutQueue, KeepsOrderAndDropsTheOldestPastTheBound) {
  OutQueue queue(3);
  for (const char* v : {"1", "2", "3"}) EXPECT_EQ(queue.Push(Value(v)), 0u);
  EXPECT_EQ(queue.Push(Value("4")), 1u);
  EXPECT_EQ(queue.Push(Value("5")), 1u);
  EXPECT_EQ(queue.Dropped(), 2u);
  EXPECT_THAT(Drain(queue), ElementsAre("3", "4", "5"));

  OutQueue none(0);
  EXPECT_EQ(none.Push(Value("1")), 1u);
  EXPECT_FALSE(none.HasWaiting());
  EXPECT_EQ(none.Dropped(), 1u);
}

TEST(MqttOutQueue, UnacknowledgedGoAgainInTheirPlace) {
  OutQueue queue(10);
  for (const char* v : {"1", "2", "3", "4"}) queue.Push(Value(v));
  const auto first = queue.Send();
  const auto second = queue.Send();
  queue.Send();
  queue.Done(second.first);  // acknowledged out of order
  EXPECT_EQ(queue.InFlightCount(), 2u);
  queue.Requeue();  // the connection dropped
  EXPECT_EQ(queue.InFlightCount(), 0u);
  queue.Done(first.first);  // a late acknowledgement from the old connection is ignored
  EXPECT_THAT(Drain(queue), ElementsAre("1", "3", "4"));

  queue.Push(Value("5"));
  queue.Push(Value("6"));
  const auto taken = queue.Send();
  queue.Unsend(taken.first);  // the connection would not take it after all
  EXPECT_THAT(Drain(queue), ElementsAre("5", "6"));
}

TEST(MqttOutQueue, StatesAreNeverDroppedAndTheNewerReplacesTheOlder) {
  OutQueue queue(2);
  queue.Push(State("d1", "offline"));
  queue.Push(Value("1"));
  EXPECT_EQ(queue.Push(Value("2")), 1u);  // "1" goes, the older state stays
  queue.Push(State("d1", "online"));      // replaces the queued "offline", at the back
  EXPECT_EQ(queue.Dropped(), 1u);
  EXPECT_THAT(Drain(queue), ElementsAre("2", "online"));

  // Once the connection drops, queued states go: the client sends the latest of each itself.
  queue.Push(State("d2", "offline"));
  queue.Push(Value("4"));
  queue.Send();
  queue.Requeue();
  queue.DropStates();
  EXPECT_THAT(Drain(queue), ElementsAre("4"));
}

TEST(MqttBackoff, DoublesFromOneToSixtySecondsAndResets) {
  Backoff backoff;
  std::vector<long> waits;
  for (int i = 0; i < 9; ++i) waits.push_back(static_cast<long>(backoff.Next().count()));
  EXPECT_THAT(waits, ElementsAre(1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000));
  backoff.Reset();
  EXPECT_EQ(backoff.Next().count(), 1000);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::mqtt
