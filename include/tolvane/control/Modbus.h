// Modbus: a Modbus RTU master control. A host sets the serial line and the reply timeout, opens
// the port and calls one request method per Modbus function; each returns at once, with the
// transaction number of the query it sent or 0 when it refused, and the outcome arrives later as
// an event carrying that number, a status code and an error code.
//
// Everything runs on the thread that created the control: the host's calls, and the serial
// component's and the timer's notifications through that thread's message loop. Events are raised
// synchronously.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tolvane/codec/FunctionCodes.h"
#include "tolvane/codec/modModbus.h"
#include "tolvane/control/Enums.h"
#include "tolvane/control/Logo.h"
#include "tolvane/control/MemberList.h"
#include "tolvane/control/ModbusEvents.h"
#include "tolvane/platform/Checked.h"
#include "tolvane/platform/Container.h"
#include "tolvane/platform/Desktop.h"
#include "tolvane/platform/HostArray.h"
#include "tolvane/platform/SerialComponent.h"
#include "tolvane/platform/Timer.h"

namespace tolvane {

class PropertyBag;

// CommStatus values, STATUS(name, value), each the constant kStatus<name> here and named so to
// hosts by the type library. While it is kWaiting or kResent a query is outstanding
// (IsOutstanding) and requests are refused. kGoodReply is only ever passed in events; a line event
// stores its own code (< 1000).
#define TOLVANE_COMM_STATUSES(STATUS) \
  STATUS(Ready, 0)                    \
  STATUS(LineError, 1000)             \
  STATUS(GoodReply, 2000)             \
  STATUS(Waiting, 2001)               \
  STATUS(Resent, 2002)                \
  STATUS(GaveUp, 2003)                \
  STATUS(TimedOut, 2010)
#define TOLVANE_STATUS_CONSTANT(name, value) inline constexpr std::int16_t kStatus##name = value;
TOLVANE_COMM_STATUSES(TOLVANE_STATUS_CONSTANT)
#undef TOLVANE_STATUS_CONSTANT

// A query is outstanding: the control waits for its reply and refuses requests.
constexpr bool IsOutstanding(std::int16_t status) {
  return status == kStatusWaiting || status == kStatusResent;
}

// The highest transaction number; the next one is 1 again.
inline constexpr std::int32_t kLastTransactionID = 268435455;

// The serial settings text for the four line indices: "9600,E,7,1" at creation. An index outside
// its enumeration gives "9600" for the rate and an empty part otherwise.
std::string SerialSettingsText(std::int32_t baudRate, std::int32_t parity, std::int32_t dataBit,
                               std::int32_t stopBit);

class Modbus {
 public:
  // Creation: the control owns its serial component and its reply timer from here on.
  Modbus(std::unique_ptr<SerialComponent> MSComm, std::unique_ptr<Timer> tmrTO,
         Container& container, Desktop& desktop);
  // Destruction closes the port if it is open.
  ~Modbus();
  Modbus(const Modbus&) = delete;
  Modbus& operator=(const Modbus&) = delete;

  // Where events go; nullptr (the default) drops them.
  void Advise(ModbusEvents* sink) { events_ = sink; }

  // --- Properties, in declared order (tolvane/control/MemberList.h lists them) ---
  std::int16_t CommStatus() const { return mCommStatus; }
  void CommStatus(std::int16_t) {}  // accepted and ignored
  std::int16_t CommError() const { return mCommError; }
  void CommError(std::int16_t) {}  // accepted and ignored
  // Milliseconds; a write is clamped to a multiple of 100 from 100 to 65500.
  std::int32_t RespondTimeOut() const { return mRespondTimeOut; }
  void RespondTimeOut(std::int32_t value);
  EnumCommPort CommPort() const { return static_cast<EnumCommPort>(mCommPort); }
  void CommPort(EnumCommPort value);
  EnumBaudRate BaudRate() const { return static_cast<EnumBaudRate>(mBaudRate); }
  void BaudRate(EnumBaudRate value);
  EnumParity Parity() const { return static_cast<EnumParity>(mParity); }
  void Parity(EnumParity value);
  EnumDataBit DataBit() const { return static_cast<EnumDataBit>(mDataBit); }
  void DataBit(EnumDataBit value);
  EnumStopBit StopBit() const { return static_cast<EnumStopBit>(mStopBit); }
  void StopBit(EnumStopBit value);

  // --- Methods, in declared order (listed there too) ---
  void OpenPort();
  void ClosePort();
  std::int32_t FC01_ReadCoilStatus_0X(std::uint8_t SlaveAddress, std::int16_t StartAddress,
                                      std::int16_t CoilCount);
  std::int32_t FC02_ReadInputStatus_1X(std::uint8_t SlaveAddress, std::int16_t StartAddress,
                                       std::int16_t InputCount);
  std::int32_t FC03_ReadHoldingRegister_4X(std::uint8_t SlaveAddress, std::int16_t StartAddress,
                                           std::int16_t RegisterCount);
  std::int32_t FC04_ReadInputRegister_3X(std::uint8_t SlaveAddress, std::int16_t StartAddress,
                                         std::int16_t RegisterCount);
  std::int32_t FC05_ForceSingleCoil_0X(std::uint8_t SlaveAddress, std::int16_t CoilAddress,
                                       bool OnOff);
  std::int32_t FC06_PresetSingleRegister_4X(std::uint8_t SlaveAddress, std::int16_t RegisterAddress,
                                            std::int16_t PresetData);
  std::int32_t FC0F_ForceMultiCoils_0X(std::uint8_t SlaveAddress, std::int16_t StartAddress,
                                       std::int16_t CoilCount, const HostArray<bool>& CoilsOnOff);
  std::int32_t FC10_PresetMultiRegisters_4X(std::uint8_t SlaveAddress, std::int16_t StartAddress,
                                            std::int16_t RegisterCount,
                                            const HostArray<std::int16_t>& RegistersData);
  std::int32_t FC16_MaskWriteRegister_4X(std::uint8_t SlaveAddress, std::int16_t RegisterAddress,
                                         std::int16_t AND_Mask, std::int16_t OR_Mask);
  std::int32_t DirectSendData(const HostArray<std::uint8_t>& OutputData);
  void About();

  // --- C++ only: not in the type library, not persisted ---
  // Off (the default), an exception reply ends its query by the reply timeout, as it always has:
  // the receive threshold waits for the normal reply's length. On, the reply of a request method
  // is read in steps whose lengths follow from what has arrived (address and function code
  // first; five bytes in all for an exception, the normal length otherwise), and an exception
  // reply ends its query at once with ModbusEvents::ExceptionReply, then status (0, 0). A damaged
  // exception reply is a damaged reply, resent as any other. Raw queries are not affected. A
  // change takes effect with the next request.
  void ExceptionRepliesEndQueries(bool on) { mExceptionRepliesEndQueries = on; }
  bool ExceptionRepliesEndQueries() const { return mExceptionRepliesEndQueries; }

  // --- Container events ---
  void ReadProperties(PropertyBag& bag);
  void WriteProperties(PropertyBag& bag) const;
  void Resize();

 private:
  // Tests reach the private state through this peer (tests/support), never hosts.
  friend class ModbusTestPeer;

  // Component notifications.
  void OnComm();
  void OnTimer();

  // Private operations.
  void SetStatus(std::int16_t status, std::int16_t error);
  // Tells the container that a persisted property changed.
  void Changed(PropertyId property);
  std::int32_t NextTransactionID();
  bool SendQuery(std::uint8_t functionCode, const HostArray<std::uint8_t>& frame);
  bool ResendQuery(std::uint8_t& Counter);
  void DecodeReply(const ByteBuffer& frame);
  // The sequence all nine request methods share: refuse while a query is outstanding, build the
  // frame around the body that prepareData returns, send it, number it, set the reply threshold
  // to the length of the function's normal reply and remember the count of a read in *remembered.
  template <typename PrepareData>
  std::int32_t Request(std::string_view method, std::uint8_t functionCode,
                       std::uint8_t slaveAddress, std::int16_t address, std::int16_t count,
                       PrepareData&& prepareData, std::int16_t* remembered);
  // Raises DirectSendDataRespond for bytes of a raw reply, then stores (0, 0).
  void DeliverRaw(const ByteBuffer& received);
  // Sets the receive threshold for the reply of a request method whose normal reply is
  // normalLength bytes: that length, or the first of the steps (ExceptionRepliesEndQueries).
  void ExpectReply(std::int16_t normalLength);
  // Reading in steps: takes what waits; true with the whole reply in `frame`, false after
  // setting the threshold to what the reply still lacks.
  bool TakeReplyStep(ByteBuffer& frame);

  // The error trap: runs body; a failure shows the message box titled "<number> @ <routine>".
  template <typename Body>
  void Trap(std::string_view routine, Body&& body);
  void ShowFailure(std::string_view routine, int number, std::string_view description);

  // Members, in the control's declared order.
  std::int32_t mBaudRate = 0;
  std::int32_t mParity = 0;
  std::int32_t mDataBit = 0;
  std::int32_t mStopBit = 0;
  std::int32_t mCommPort = 0;
  std::int32_t mRespondTimeOut = 0;
  std::int16_t mCommStatus = 0;
  std::int16_t mCommError = 0;
  std::int32_t mTransactionID = 0;
  std::uint8_t mPendingFunction = 0;
  ByteBuffer mLastQuery;
  std::int16_t mCoilCount = 0;
  std::int16_t mInputCount = 0;
  std::int16_t mHoldingCount = 0;
  std::int16_t mInputRegCount = 0;
  // One resend counter for each function code the control sends, at its ResendSlot.
  std::array<std::uint8_t, kResendSlots> mResendCounts{};
  // C++ only: exception replies end queries (the setting), whether the query outstanding is read
  // in steps, its normal reply length and what has arrived of its reply.
  bool mExceptionRepliesEndQueries = false;
  bool mReplyInSteps = false;
  std::int16_t mNormalReplyLength = 0;
  ByteBuffer mReplySoFar;

  // The control's face, at 0,0 and as large as the logo.
  Image imgLogo{0, 0, &LogoPicture()};
  std::unique_ptr<SerialComponent> MSComm_;
  std::unique_ptr<Timer> tmrTO_;
  Container& container_;
  Desktop& desktop_;
  ModbusEvents* events_ = nullptr;
};

}  // namespace tolvane
