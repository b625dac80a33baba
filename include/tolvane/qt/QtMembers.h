// How the Qt object shows the members of the control's lists (tolvane/control/MemberList.h and
// EventList.h) in Qt's terms: the Qt type of each kind and of each property, and the second name
// of each property and event for QML.
//
// QML binds a signal by "on" + its name with the first letter raised, so it cannot reach a
// signal whose name starts with a capital (FC03ReadHoldingRegisterRespond4X, CommStatusChanged).
// Each such signal has a twin named as Qt names its own: the control's name with its leading
// capitals lowered (fc03ReadHoldingRegisterRespond4X, commStatusChanged). The names are written
// here because the preprocessor cannot lower a letter; a test derives each from the control's
// name and compares.
#pragma once

// The Qt type of each kind of the member list: TOLVANE_QT_TYPE_<kind> for a value,
// TOLVANE_QT_PARAMETER_<kind> for a slot's parameter. Signatures are spelled in Qt's own names
// (qint16, not std::int16_t) so that the string-based connect finds them.
#define TOLVANE_QT_TYPE_UI1 quint8
#define TOLVANE_QT_TYPE_I2 qint16
#define TOLVANE_QT_TYPE_I4 qint32
#define TOLVANE_QT_TYPE_Bool bool
#define TOLVANE_QT_PARAMETER_UI1 quint8
#define TOLVANE_QT_PARAMETER_I2 qint16
#define TOLVANE_QT_PARAMETER_Bool bool
#define TOLVANE_QT_PARAMETER_UI1Array const QList<quint8>&
#define TOLVANE_QT_PARAMETER_I2Array const QList<qint16>&
#define TOLVANE_QT_PARAMETER_BoolArray const QList<bool>&
#define TOLVANE_QT_PARAMETER(kind, parameter) TOLVANE_QT_PARAMETER_##kind parameter

// Each property: F(qmlName, Qt type). The enumerations' properties hold the object's Q_ENUMs of
// the same names; CommPort takes any port number and stays an integer.
#define TOLVANE_QT_PROPERTY_OF_CommStatus(F) F(commStatus, qint16)
#define TOLVANE_QT_PROPERTY_OF_CommError(F) F(commError, qint16)
#define TOLVANE_QT_PROPERTY_OF_RespondTimeOut(F) F(respondTimeOut, qint32)
#define TOLVANE_QT_PROPERTY_OF_CommPort(F) F(commPort, qint32)
#define TOLVANE_QT_PROPERTY_OF_BaudRate(F) F(baudRate, EnumBaudRate)
#define TOLVANE_QT_PROPERTY_OF_Parity(F) F(parity, EnumParity)
#define TOLVANE_QT_PROPERTY_OF_DataBit(F) F(dataBit, EnumDataBit)
#define TOLVANE_QT_PROPERTY_OF_StopBit(F) F(stopBit, EnumStopBit)

// Each event: F(qmlName, Qt type of its array's elements), empty for an event without data.
#define TOLVANE_QT_EVENT_OF_FC01ReadCoilStatusRespond0X(F) F(fc01ReadCoilStatusRespond0X, bool)
#define TOLVANE_QT_EVENT_OF_FC02ReadInputStatusRespond1X(F) F(fc02ReadInputStatusRespond1X, bool)
#define TOLVANE_QT_EVENT_OF_FC03ReadHoldingRegisterRespond4X(F) \
  F(fc03ReadHoldingRegisterRespond4X, qint16)
#define TOLVANE_QT_EVENT_OF_FC04ReadInputRegisterRespond3X(F) \
  F(fc04ReadInputRegisterRespond3X, qint16)
#define TOLVANE_QT_EVENT_OF_FC05ForceSingleCoilRespond0X(F) F(fc05ForceSingleCoilRespond0X, )
#define TOLVANE_QT_EVENT_OF_FC06PresetSingleRegisterRespond4X(F) \
  F(fc06PresetSingleRegisterRespond4X, )
#define TOLVANE_QT_EVENT_OF_FC0FForceMultiCoilsRespond0X(F) F(fc0FForceMultiCoilsRespond0X, )
#define TOLVANE_QT_EVENT_OF_FC10PresetMultiRegistersRespond4X(F) \
  F(fc10PresetMultiRegistersRespond4X, )
#define TOLVANE_QT_EVENT_OF_FC16MaskWriteRegisterRespond4X(F) F(fc16MaskWriteRegisterRespond4X, )
#define TOLVANE_QT_EVENT_OF_DirectSendDataRespond(F) F(directSendDataRespond, quint8)
#define TOLVANE_QT_EVENT_OF_CommPortEventError(F) F(commPortEventError, )

// The parts of an entry: TOLVANE_QT_QML_NAME(TOLVANE_QT_PROPERTY_OF_BaudRate) is baudRate.
#define TOLVANE_QT_FIRST(first, second) first
#define TOLVANE_QT_SECOND(first, second) second
#define TOLVANE_QT_QML_NAME(entry) entry(TOLVANE_QT_FIRST)
#define TOLVANE_QT_TYPE_OF(entry) entry(TOLVANE_QT_SECOND)
// a##b once a and b have been expanded.
#define TOLVANE_QT_JOIN(a, b) TOLVANE_QT_JOIN_EXPANDED(a, b)
#define TOLVANE_QT_JOIN_EXPANDED(a, b) a##b
