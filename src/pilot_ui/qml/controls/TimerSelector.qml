import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A three-minute count-down of the Auto UNICOM assistant, started, stopped and reset with its
// buttons. It counts down once a tick (a second) while running and stops at 0; it keeps running
// while the panel is hidden.
GroupBox {
    id: panel

    property int timerResetValue: 180
    property int timerCount: timerResetValue
    readonly property string formattedTimerCount: {
        var count = Math.max(0, timerCount);
        var minutes = Math.floor(count / 60), seconds = count % 60;
        return (minutes < 10 ? "0" : "") + minutes + ":" + (seconds < 10 ? "0" : "") + seconds;
    }
    property bool timerStarted: false
    readonly property bool running: countdown.running
    // The length of a tick in milliseconds.
    property int tickInterval: 1000

    // One tick of the count-down.
    function tick() {
        timerCount -= 1;
        if (timerCount <= 0)
            countdown.stop();
    }

    function start() {
        countdown.start();
        timerStarted = true;
    }

    function reset() {
        countdown.stop();
        timerCount = timerResetValue;
        timerStarted = false;
    }

    title: "3 Minute Timer"

    Timer {
        id: countdown
        interval: panel.tickInterval
        repeat: true
        onTriggered: panel.tick()
    }

    GridLayout {
        anchors.fill: parent
        columns: 3

        Label {
            objectName: "countLabel"
            Layout.columnSpan: 3
            Layout.alignment: Qt.AlignHCenter
            font.pixelSize: 48
            text: panel.formattedTimerCount
        }

        Button {
            objectName: "startButton"
            Layout.fillWidth: true
            text: "START"
            enabled: !countdown.running && panel.timerCount > 0
            onClicked: panel.start()
        }
        Button {
            objectName: "stopButton"
            Layout.fillWidth: true
            text: "STOP"
            enabled: countdown.running
            onClicked: countdown.stop()
        }
        Button {
            objectName: "resetButton"
            Layout.fillWidth: true
            text: "RESET"
            enabled: panel.timerStarted
            onClicked: panel.reset()
        }
    }
}
