import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// One COM radio: its frequency (tuned by mouse wheel, the MHz on the left half and the kHz on the
// right half), the station heard or tuned, the volume dial and the RX/TX buttons. A click on the
// frequency or the station opens the quick tuning list of nearby stations. Everything shown comes
// from the mirror and the main view model.
GroupBox {
    id: radio

    property int radioIndex: 1
    property int volume
    property int frequency: 122800
    property string name: ""
    property var emittingStations: []

    readonly property bool transmitting: radioIndex === SimulatorData.radioActive
    readonly property string frequencyText: Utility.frequencyText(frequency)

    // What the wheel (and the dial) asked the plugin for and the plugin has not reported yet,
    // oldest first: the next step starts from the last value asked for, not from what the plugin
    // reported of an earlier request (a fast turn would otherwise repeat values and lose notches).
    property var pendingFrequencies: []
    property var pendingVolumes: []
    // While a request of this box sets the mirror at once (not a report of the plugin).
    property bool requesting: false

    title: "COM " + radioIndex

    // The requests still waiting once the plugin reported a value: those after it when it is one
    // of them (all of them once it reports the last), none when it is not (the plugin did not
    // take them, or the radio was tuned elsewhere: what it reports holds).
    function stillPending(pending, reported) {
        var at = pending.indexOf(reported);
        return at < 0 ? [] : pending.slice(at + 1);
    }

    // The list with a new request at its end (the newest 32 kept: the plugin reports in time or
    // not at all, as when the link is down).
    function withRequest(pending, value) {
        var list = pending.concat([value]);
        return list.length > 32 ? list.slice(list.length - 32) : list;
    }

    onFrequencyChanged: {
        if (!requesting)
            pendingFrequencies = stillPending(pendingFrequencies, frequency);
    }
    onVolumeChanged: pendingVolumes = stillPending(pendingVolumes, volume)

    // Wheel tuning: one step up or down per event, from the last frequency asked for (the shown
    // one when none waits); nothing without a frequency.
    function tuneByWheel(angle, mode) {
        if (frequencyText === "---.---" || angle === 0)
            return;
        var base = pendingFrequencies.length > 0
                   ? Utility.frequencyText(pendingFrequencies[pendingFrequencies.length - 1]) : frequencyText;
        var next = Utility.slideFrequency(base, angle > 0 ? "increase" : "decrease", mode);
        pendingFrequencies = withRequest(pendingFrequencies, Number(next.replace(".", "")));
        requesting = true;
        MainViewModel.tuneRadioToFrequency(radioIndex, next);
        requesting = false;
    }

    // The volume asked for: shown by the dial until the plugin reports it.
    function requestVolume(value) {
        pendingVolumes = withRequest(pendingVolumes, value);
        MainViewModel.setRadioVolume(radioIndex, value);
    }

    // The quick tuning list, only when there are stations to choose from.
    function openQuickTuning() {
        if (MainViewModel.atcListModel.size <= 0)
            return;
        var popup = PopupManager.showPopup("QuickFrequencyChange");
        if (popup !== undefined)
            popup.radioIndex = radioIndex;
    }

    function stationText() {
        var stations = emittingStations || [];
        if (MainViewModel.showEmittingStationName && stations.length === 1)
            return stations[0];
        if (MainViewModel.showEmittingStationName && stations.length >= 2)
            return stations.join("\n");
        if (name !== "")
            return name;
        return "-";
    }

    function stationColor() {
        var stations = emittingStations || [];
        if (MainViewModel.showEmittingStationName && stations.length === 1)
            return "orange";
        if (MainViewModel.showEmittingStationName && stations.length >= 2)
            return "red";
        if (name !== "")
            return name === "UNICOM" ? "white" : "cyan";
        return "white";
    }

    RowLayout {
        anchors.fill: parent

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            Label {
                id: frequencyLabel
                objectName: "frequencyText"
                font.pixelSize: 28
                text: radio.frequencyText
                color: radio.transmitting && MainViewModel.radioVoiceActive ? "cyan" : "white"

                MouseArea {
                    objectName: "megahertzArea"
                    x: 0
                    width: parent.width / 2
                    height: parent.height
                    cursorShape: Qt.PointingHandCursor
                    onWheel: (wheel) => radio.tuneByWheel(wheel.angleDelta.y, "unit")
                    onClicked: radio.openQuickTuning()
                }

                MouseArea {
                    objectName: "kilohertzArea"
                    x: parent.width / 2
                    width: parent.width / 2
                    height: parent.height
                    cursorShape: Qt.PointingHandCursor
                    onWheel: (wheel) => radio.tuneByWheel(wheel.angleDelta.y, "decimal")
                    onClicked: radio.openQuickTuning()
                }
            }

            Label {
                objectName: "stationText"
                Layout.fillWidth: true
                // Station names come from the network: shown as written.
                textFormat: Text.PlainText
                elide: Text.ElideRight
                text: radio.stationText()
                color: radio.stationColor()

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: radio.openQuickTuning()
                }
            }
        }

        Dial {
            id: dial
            objectName: "volumeDial"
            Layout.preferredWidth: 25
            Layout.preferredHeight: 25
            from: 0
            to: 100
            stepSize: 1
            inputMode: Dial.Horizontal
            value: radio.pendingVolumes.length > 0 ? radio.pendingVolumes[radio.pendingVolumes.length - 1] : radio.volume

            onMoved: radio.requestVolume(value)

            background: Rectangle {
                x: dial.width / 2 - width / 2
                y: dial.height / 2 - height / 2
                implicitWidth: 30
                implicitHeight: 30
                width: 30
                height: 30
                color: "transparent"
                radius: width / 2
                border.color: "white"
                border.width: 1
                opacity: dial.enabled ? 1 : 0.3
            }

            handle: Rectangle {
                id: dot
                x: dial.background.x + dial.background.width / 2 - width / 2
                y: dial.background.y + dial.background.height / 2 - height / 2
                width: 5
                height: 5
                radius: 2.5
                color: "white"
                antialiasing: true
                opacity: dial.enabled ? 1 : 0.3
                transform: [
                    Translate {
                        y: -Math.min(dial.background.width, dial.background.height) * 0.4 + dot.height / 2
                    },
                    Rotation {
                        angle: dial.angle
                        origin.x: dot.width / 2
                        origin.y: dot.height / 2
                    }
                ]
            }

            HoverHandler {
                id: dialHover
            }

            // Made only while shown: a popup kept in the window for its whole life is torn down
            // with it in an order that Qt 6.4 does not survive.
            Loader {
                objectName: "volumeToolTipLoader"
                active: dialHover.hovered
                sourceComponent: ToolTip {
                    objectName: "volumeToolTip"
                    parent: dial
                    visible: true
                    text: "Volume - Scroll Mouse to Adjust"
                    font.pointSize: 8
                }
            }

            // The wheel in the ring's centre, one step per event.
            MouseArea {
                objectName: "volumeWheelArea"
                anchors.centerIn: parent
                width: 15
                height: 15
                // Presses and drags belong to the dial.
                acceptedButtons: Qt.NoButton
                cursorShape: Qt.PointingHandCursor
                onWheel: (wheel) => {
                    var step = wheel.angleDelta.y > 0 ? 1 : wheel.angleDelta.y < 0 ? -1 : 0;
                    if (step !== 0)
                        radio.requestVolume(Math.max(dial.from, Math.min(dial.to, dial.value + step * dial.stepSize)));
                }
            }
        }

        RadioActiveIndicator {
            objectName: "radioActiveIndicator"
            Layout.leftMargin: 10
            radioIndex: radio.radioIndex
            activeTx: radio.transmitting
            txInProgress: activeTx && MainViewModel.radioVoiceTx
            activeRx: SimulatorData.radioDualReceive || activeTx
            rxInProgress: MainViewModel.radioVoiceRx[radio.radioIndex - 1] === true
        }
    }
}
