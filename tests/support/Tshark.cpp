/*
 * Runs tshark on a capture file and turns its output into packets. Each line holds six
 * comma-separated values in the order of the -e options, and they are copied into TsharkPacket by
 * position, so that order and the struct's members must change together.
 */
#include "support/Tshark.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/ChildProcess.h"

namespace tolvane::testing {

std::vector<TsharkPacket> ReadWithTshark(const std::string& program, const std::string& home,
                                         const std::string& file, std::string* errors) {
  // env sets HOME for tshark alone and leaves the test's own environment as it is.
  ChildProcess tshark({"/usr/bin/env",
                       "HOME=" + home,
                       program,
                       "-r",
                       file,
                       "-o",
                       R"uat(uat:user_dlts:"User 0 (DLT=147)","mbrtu","0","","0","")uat",
                       "-o",
                       "mbrtu.crc_verification:TRUE",
                       "-T",
                       "fields",
                       "-E",
                       "separator=,",
                       "-e",
                       "frame.packet_flags_direction",
                       "-e",
                       "mbrtu.unit_id",
                       "-e",
                       "modbus.func_code",
                       "-e",
                       "mbrtu.crc16.status",
                       "-e",
                       "modbus.exception_code",
                       "-e",
                       "frame.interface_name"});
  // A failed EXPECT marks the test but does not return, so whatever Output() holds is still
  // parsed.
  EXPECT_TRUE(tshark.Wait().has_value()) << "tshark did not end";
  if (errors) *errors = tshark.Errors();
  std::vector<TsharkPacket> packets;
  std::istringstream lines(tshark.Output());
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
    // getline yields nothing after a trailing comma: "a,b," gives two fields. Padding to six keeps
    // f[5] valid.
    f.resize(6);
    packets.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
  }
  return packets;
}

}  // namespace tolvane::testing
