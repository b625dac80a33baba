// The write commands of standard input on arbitrary bytes: split into lines, each read as a
// command or refused with a reason, and the value of every command read converted for a point of
// each type and order, or refused; what is converted reads back within the point's width.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "poll/CommandLines.h"
#include "poll/PointValue.h"
#include "poll/WriteCommand.h"

namespace {

using namespace tolvane::poll;

std::vector<Point> Points() {
  std::vector<Point> points;
  for (ValueType type : {ValueType::kBool, ValueType::kInt16, ValueType::kUint16, ValueType::kInt32,
                         ValueType::kUint32, ValueType::kInt64, ValueType::kUint64,
                         ValueType::kFloat32, ValueType::kFloat64}) {
    for (ByteOrder order : {ByteOrder::kABCD, ByteOrder::kDCBA}) {
      for (double scale : {1.0, 0.1, -3.0}) {
        Point point;
        point.table = Table::kHolding;
        point.type = type;
        point.order = order;
        if (type != ValueType::kBool) point.scale = scale;
        points.push_back(point);
      }
    }
  }
  Point coil;
  coil.table = Table::kCoil;
  coil.type = ValueType::kBool;
  points.push_back(coil);
  return points;
}

void Command(std::string_view line) {
  static const std::vector<Point> points = Points();
  WriteTarget target;
  std::string error;
  const auto request = ParseWriteCommand(line, target, error);
  if (!request) {
    if (error.empty()) tolvane::fuzz::Broken("a command refused without a reason");
    return;
  }
  for (const Point& point : points) {
    std::string why;
    const auto encoded = EncodeWrite(point, request->value, why);
    if (!encoded) {
      if (why.empty()) tolvane::fuzz::Broken("a value refused without a reason");
      continue;
    }
    if (point.table == Table::kCoil) continue;
    if (static_cast<int>(encoded->registers.size()) != point.Width()) {
      tolvane::fuzz::Broken("a write of the wrong width");
    }
    DecodeRegisters(point, encoded->registers);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    CommandLines lines([](std::string_view line) { Command(line); }, [] {});
    lines.Feed(std::string_view(reinterpret_cast<const char*>(data), size));
    lines.End();
    // The whole input as one command as well, newlines and all.
    Command(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception& escaped) {
    tolvane::fuzz::Broken(std::string("a write command let out: ") + escaped.what());
  } catch (...) {
    tolvane::fuzz::Broken("a write command let out an exception of no known kind");
  }
  return 0;
}
