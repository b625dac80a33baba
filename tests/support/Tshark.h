// Debian's tshark reading a capture as a Wireshark user would, DLT_USER0 mapped to its "mbrtu"
// dissector and CRCs checked, in a settings folder (HOME) of its own so that no user's
// preferences take part. As root it warns, and reads files all the same.
#pragma once

#include <string>
#include <vector>

namespace tolvane::testing {

// One packet as the dissector decodes it; a field it could not decode is empty.
struct TsharkPacket {
  std::string direction;  // "0x00000001" inbound, "0x00000002" outbound
  std::string unit;
  std::string function;
  std::string crc;  // "1" good, "0" bad
  std::string exception;
  std::string interface;  // the capture's name for the interface that saw it (if_name)
};

// `program` is tshark's path, `home` a folder for its settings; what it says on standard error
// goes to `errors` when given.
std::vector<TsharkPacket> ReadWithTshark(const std::string& program, const std::string& home,
                                         const std::string& file, std::string* errors = nullptr);

}  // namespace tolvane::testing
