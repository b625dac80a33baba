// Input registers of one slave, read every half second while the line is open: the reply comes
// to a Connections handler, the line's state and any failure to the status line.
import QtQuick
import Tolvane

Window {
    id: window

    required property ModbusObject modbus
    property int slave: 1
    property int start: 0
    property int count: 10
    property var values: []
    // Good replies so far: main.cpp takes its screenshot after the third.
    property int reads: 0
    property string status: "closed"

    width: 320
    height: 360
    visible: true
    title: "Tolvane: input registers"

    Connections {
        target: window.modbus

        function onFc04ReadInputRegisterRespond3X(transactionId, commStatus, commError, registerData, registersCount) {
            if (commStatus !== ModbusObject.GoodReply) {
                window.status = "status " + commStatus;
                return;
            }
            window.values = registerData;
            window.reads += 1;
            window.status = "read " + window.reads;
            console.log("read", window.reads, ":", registerData.join(" "));
        }
        function onStateChanged(state, reason) {
            window.status = state === ModbusObject.Lost ? "lost: " + reason
                          : state === ModbusObject.Connecting ? "connecting"
                          : state === ModbusObject.Open ? "open" : "closed";
        }
        function onErrorOccurred(number, routine, description) {
            window.status = number + " @ " + routine + ": " + description;
        }
    }

    Timer {
        interval: 500
        repeat: true
        triggeredOnStart: true
        running: window.modbus.state === ModbusObject.Open
        onTriggered: window.modbus.FC04_ReadInputRegister_3X(window.slave, window.start, window.count)
    }

    Column {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 4

        Text {
            text: "Slave " + window.slave + ", input registers " + window.start + " to "
                  + (window.start + window.count - 1)
            font.bold: true
        }
        Repeater {
            model: window.values
            Text {
                required property int index
                required property int modelData
                text: "register " + (window.start + index) + " = " + modelData
            }
        }
        Text {
            text: window.status
            color: "#555555"
        }
    }
}
