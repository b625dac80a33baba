/*
 * Gives the config's enums their words and works out how many registers or bits a value takes and
 * one read may fetch. The words are those the reader accepts, so its messages show a table or type
 * as the config file spells it.
 */
#include "poll/Config.h"

#include <algorithm>

namespace tolvane::poll {

std::string_view TableName(Table table) {
  switch (table) {
    case Table::kCoil:
      return "coil";
    case Table::kDiscrete:
      return "discrete";
    case Table::kInput:
      return "input";
    case Table::kHolding:
      return "holding";
  }
  return "";
}

std::string_view TypeName(ValueType type) {
  switch (type) {
    case ValueType::kBool:
      return "bool";
    case ValueType::kInt16:
      return "int16";
    case ValueType::kUint16:
      return "uint16";
    case ValueType::kInt32:
      return "int32";
    case ValueType::kUint32:
      return "uint32";
    case ValueType::kInt64:
      return "int64";
    case ValueType::kUint64:
      return "uint64";
    case ValueType::kFloat32:
      return "float32";
    case ValueType::kFloat64:
      return "float64";
  }
  return "";
}

std::string_view OrderName(ByteOrder order) {
  switch (order) {
    case ByteOrder::kABCD:
      return "ABCD";
    case ByteOrder::kCDAB:
      return "CDAB";
    case ByteOrder::kBADC:
      return "BADC";
    case ByteOrder::kDCBA:
      return "DCBA";
  }
  return "";
}

std::string_view FormatName(OutputFormat format) {
  switch (format) {
    case OutputFormat::kJsonl:
      return "jsonl";
    case OutputFormat::kCsv:
      return "csv";
    case OutputFormat::kInflux:
      return "influx";
  }
  return "";
}

int Width(ValueType type, Table table) {
  // The table decides first: in a bit table even an int32 counts as 1, not 2.
  if (IsBitTable(table)) return 1;
  switch (type) {
    case ValueType::kInt32:
    case ValueType::kUint32:
    case ValueType::kFloat32:
      return 2;
    case ValueType::kInt64:
    case ValueType::kUint64:
    case ValueType::kFloat64:
      return 4;
    // A bool or a 16-bit value fills one register.
    default:
      return 1;
  }
}

int Device::MaxRead(Table table) const {
  // One max_read serves both kinds of table: 500 allows 500 bits here, but is cut to 125 registers
  // below.
  if (IsBitTable(table)) return maxRead.value_or(kMaxBitRead);
  return std::min(maxRead.value_or(kMaxRegisterRead), kMaxRegisterRead);
}

}  // namespace tolvane::poll
