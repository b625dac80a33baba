// tolvane demo runs on its own, needs nothing and shows every request method, a raw query, a
// resent damaged reply and a timeout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/ChildProcess.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using testing::ChildProcess;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(DemoCommand, RunsTheNarratedSession) {
  ChildProcess child({std::string(TOLVANE_BINARY_DIR) + "/tolvane", "demo"});
  ASSERT_EQ(child.Wait(), 0) << child.Output() << child.Errors();
  const std::string& out = child.Output();
  EXPECT_EQ(child.Errors(), "");
  EXPECT_THAT(out, Not(HasSubstr("ERROR")));
  EXPECT_THAT(out, Not(HasSubstr("MSGBOX")));

  const char* expected[] = {
      "> OpenPort\nDONE OpenPort\n",
      "EVENT FC0FForceMultiCoilsRespond0X TransactionID=1 CommStatus=2000 CommError=0\n",
      "CoilsOnOff=[1,0,1,1,0,0,1,1,1,0] CoilsCount=10\n",
      "EVENT FC05ForceSingleCoilRespond0X TransactionID=3 CommStatus=2000 CommError=0\n",
      "InputData=[0,1,0,1,0,1,0,1] InputsCount=8\n",
      "EVENT FC10PresetMultiRegistersRespond4X TransactionID=5 CommStatus=2000 CommError=0\n",
      "EVENT FC16MaskWriteRegisterRespond4X TransactionID=6 CommStatus=2000 CommError=0\n",
      // The damaged reply: resent, and reported while the status still says so.
      "EVENT FC03ReadHoldingRegisterRespond4X TransactionID=7 CommStatus=2000 CommError=0 "
      "RegisterData=[10,7,-1] RegistersCount=3\nVALUE CommStatus 2002\n",
      "EVENT FC06PresetSingleRegisterRespond4X TransactionID=8 CommStatus=2000 CommError=0\n",
      "RegisterData=[100,101,102] RegistersCount=3\n",
      "EVENT DirectSendDataRespond TransactionID=10 CommStatus=2000 CommError=0 "
      "InputData=[1,3,2,18,52,181,51] InputByteCount=7\n",
      "EVENT FC03ReadHoldingRegisterRespond4X TransactionID=11 CommStatus=2010 CommError=0",
      "> ClosePort\nDONE ClosePort\n",
  };
  for (const char* text : expected) EXPECT_THAT(out, HasSubstr(text));
  EXPECT_THAT(out, ::testing::StartsWith("> echo "));
  EXPECT_THAT(out, Not(HasSubstr("WAIT EXPIRED")));
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
