// Slaves on a scripted line, for tests of what polls them: every request the near end writes is
// answered replyDelay later by the slave it addresses, from tables of its own, unless that slave
// is silent or refuses the span. Time is the fake loop's: Run advances it in steps and answers
// between them, so a test reads exactly when each request went out.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/fake/FakeLoop.h"
#include "platform/fake/ScriptedLine.h"
#include "slave/Slave.h"

namespace tolvane::testing {

class FakeBus {
 public:
  struct Request {
    std::chrono::milliseconds at;  // since the loop's epoch
    ByteBuffer bytes;
    std::uint8_t Slave() const { return bytes.at(0); }
    std::uint8_t Function() const { return bytes.at(1); }
    std::uint16_t Address() const {
      return static_cast<std::uint16_t>(bytes.at(2) << 8 | bytes.at(3));
    }
    std::uint16_t Count() const {
      return static_cast<std::uint16_t>(bytes.at(4) << 8 | bytes.at(5));
    }
  };

  FakeBus(fake::FakeLoop& loop, fake::ScriptedLine& line) : loop_(loop), line_(line) {}

  // A slave that answers from its own tables (those of the simulator).
  slave::DataTables& Serve(std::uint8_t id) { return slaves_[id].tables; }
  void Silence(std::uint8_t id, bool silent = true) { slaves_[id].silent = silent; }
  // Reads that cover `address` are refused with exception 2, as by a device without it.
  void Missing(std::uint8_t id, std::uint16_t address) { slaves_[id].missing.insert(address); }
  // Every request is answered with this exception.
  void Except(std::uint8_t id, std::optional<std::uint8_t> code) { slaves_[id].forced = code; }

  std::chrono::milliseconds replyDelay{10};

  // Runs the loop for `span` in steps of `step`, answering as it goes.
  void Run(std::chrono::milliseconds span,
           std::chrono::milliseconds step = std::chrono::milliseconds(1));
  // Answers what was written so far (Run does this after each step).
  void Answer();

  std::vector<Request> requests;

 private:
  struct Slave {
    slave::DataTables tables;
    bool silent = false;
    std::set<std::uint16_t> missing;
    std::optional<std::uint8_t> forced;
  };
  fake::FakeLoop& loop_;
  fake::ScriptedLine& line_;
  std::map<std::uint8_t, Slave> slaves_;
  std::size_t seen_ = 0;
};

}  // namespace tolvane::testing
