import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import PilotUi
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// The working screen, shown once the UI link is established and the user signed in: callsign and
// flight-plan state, the active frequency's text with the message field, the transponder, the two
// COM radios, the network state with the buttons that open the popups and tool windows, and the
// clocks.
FocusScope {
    id: layer

    readonly property int networkStatus: SimulatorData.networkStatus
    readonly property bool online: networkStatus === SimulatorData.CONNECTED
    readonly property bool flightPlanValid: MainViewModel.flightPlanModel !== null && MainViewModel.flightPlanModel.isValid
    readonly property string displayCallsign: NetworkConnectViewModel.callsign
        + (NetworkConnectViewModel.connectAsObserver ? " (OBS)" : NetworkConnectViewModel.connectAsFollowMe ? " (FM)" : "")
    readonly property bool updateAvailable: MainViewModel.newVersionAvailable !== ""
        && MainViewModel.newVersionDownloadUrl.toString() !== ""

    // A text on the active frequency, or a dot command; nothing for an empty text.
    function sendActiveFrequencyMessage(text) {
        if (text === "")
            return;
        console.log("send message: " + text);
        MainViewModel.sendMessageToActiveFrequency(text);
    }

    function sendField() {
        sendActiveFrequencyMessage(messageField.text);
        messageField.text = "";
    }

    // The layer's buttons take the keyboard only by Tab: a click (and a popup it opens, once
    // closed) leaves it in the message field. Their text is black or white, whichever reads
    // better on the background (a state colour, or the theme's).
    component LayerButton: Button {
        focusPolicy: Qt.TabFocus
        Material.foreground: Utility.textColorOn(Material.background)
    }

    // Flashing backgrounds: on and off every 500 ms while running, the theme's colour once stopped.
    component FlashTimer: Timer {
        property bool lit: false
        interval: 500
        repeat: true
        onTriggered: lit = !lit
        onRunningChanged: {
            if (!running)
                lit = false;
        }
    }

    FlashTimer {
        id: msgFlash
        objectName: "msgFlash"
    }

    FlashTimer {
        id: atisFlash
        objectName: "atisFlash"
    }

    FontLoader {
        id: iconFont
        source: "../../fonts/Font Awesome 5 Free-Solid-900.otf"
    }

    Connections {
        target: MainViewModel
        function onShowMessagesPopupRequested() {
            PopupManager.showPopup("Messages");
        }
        function onShowAddMtlTestAircraftPopupRequested() {
            PopupManager.showPopup("AddMtlTestAircraft");
        }
        function onRequestFlashTaskbarIcon() {
            var window = Creator.getMainWindow();
            if (MainViewModel.flashTaskbarIcon && window !== null)
                window.alert(0);
        }
        function onNewATISMessage() {
            if (!MainViewModel.atisPopupVisible)
                atisFlash.start();
        }
        function onXpdrIdentAck() {
            if (!identTimer.running)
                identTimer.start();
        }
    }

    Connections {
        target: MainViewModel.activePrivateChatsListModel
        function onHasUnreadMessagesChanged() {
            if (MainViewModel.activePrivateChatsListModel.hasUnreadMessages)
                msgFlash.start();
            else
                msgFlash.stop();
        }
    }

    Component.onCompleted: {
        MainViewModel.alertRequested.connect(function (message) { PopupManager.alert(message); });
        MainViewModel.appendActiveFrequencyMessage("Application ready.");
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 15

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            LayerButton {
                objectName: "flightPlanButton"
                Layout.fillWidth: true
                text: layer.flightPlanValid ? layer.displayCallsign + " " + MainViewModel.flightPlanModel.statusText
                      : layer.online ? layer.displayCallsign + " - No Flight Plan"
                      : "No Flight Plan"
                readonly property string stateColor: layer.flightPlanValid ? "" : "#cc0000"
                Material.background: stateColor !== "" ? stateColor : undefined
                // The callsign comes from the user and the plan from the network: never markup.
                contentItem: Label {
                    text: parent.text
                    textFormat: Text.PlainText
                    font: parent.font
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: PopupManager.showPopup("FlightPlan")
            }

            LayerButton {
                objectName: "mtlButton"
                text: "MTL"
                enabled: layer.online
                onClicked: {
                    if (layer.online)
                        PopupManager.showPopup("MTLChange");
                }
            }

            Switch {
                objectName: "pinSwitch"
                focusPolicy: Qt.TabFocus
                text: "\uf08d"
                font.family: iconFont.name
                checked: false
                onCheckedChanged: MainViewModel.windowPinnedOnTop = checked
            }
        }

        MainTextGroupBox {
            objectName: "mainTextGroupBox"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            TextField {
                id: messageField
                objectName: "messageField"
                Layout.fillWidth: true
                placeholderText: "Message"
                maximumLength: 255
                focus: true
                onAccepted: layer.sendField()
            }

            LayerButton {
                objectName: "sendButton"
                text: "SEND"
                onClicked: layer.sendField()
            }

            LayerButton {
                objectName: "autoUnicomButton"
                text: "AU"
                enabled: layer.flightPlanValid && !MainViewModel.autoUnicomWindowVisible
                onClicked: {
                    if (!MainViewModel.autoUnicomWindowVisible)
                        PopupManager.showWindow("AutoUnicom");
                }
            }
        }

        GroupBox {
            id: xpdrBox
            objectName: "xpdrBox"
            title: "XPDR"
            Layout.fillWidth: true
            Layout.preferredHeight: column.height * 0.15

            Label {
                objectName: "xpdrCode"
                x: 25
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: 28
                text: SimulatorData.xpdrCodeA > 7777 ? "----" : Utility.lpad(SimulatorData.xpdrCodeA, 4)
            }

            TransponderControlButton {
                objectName: "xpdrSwitch"
                anchors.centerIn: parent
                width: 125
                height: xpdrBox.availableHeight * 0.65
            }

            LayerButton {
                id: identButton
                objectName: "identButton"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: "ID"
                readonly property string stateColor: identTimer.running ? "#cc0000" : ""
                Material.background: stateColor !== "" ? stateColor : undefined
                onClicked: {
                    if (identTimer.running)
                        return;
                    MainViewModel.transponderIdent();
                    identTimer.start();
                }

                Timer {
                    id: identTimer
                    objectName: "identTimer"
                    interval: 5000
                    repeat: false
                }
            }
        }

        // The two radios share the row evenly: both fill it from the same preferred width, so
        // the split depends neither on their content nor on the row's earlier widths.
        RowLayout {
            id: radios
            Layout.fillWidth: true
            spacing: 10

            RadioDisplayControl {
                objectName: "com1"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredWidth: 0
                radioIndex: 1
                frequency: SimulatorData.radioCom1Freq
                name: SimulatorData.radioCom1Name
                emittingStations: SimulatorData.radioCom1EmittingStations
                volume: MainViewModel.radioCom1Volume
            }

            RadioDisplayControl {
                objectName: "com2"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredWidth: 0
                radioIndex: 2
                frequency: SimulatorData.radioCom2Freq
                name: SimulatorData.radioCom2Name
                emittingStations: SimulatorData.radioCom2EmittingStations
                volume: MainViewModel.radioCom2Volume
            }
        }

        GridLayout {
            id: grid
            Layout.fillWidth: true
            rows: 2
            columns: 4
            columnSpacing: 10

            // Four columns of one width.
            readonly property real cellWidth: (width - 3 * columnSpacing) / 4

            LayerButton {
                objectName: "networkButton"
                Layout.row: 0
                Layout.column: 0
                Layout.fillWidth: true
                Layout.preferredWidth: grid.cellWidth
                text: layer.networkStatus === SimulatorData.DISCONNECTED ? "OFFLINE"
                      : layer.networkStatus === SimulatorData.CONNECTING ? "..."
                      : layer.networkStatus === SimulatorData.CONNECTED ? "ONLINE"
                      : "ERROR"
                readonly property string stateColor: layer.networkStatus === SimulatorData.DISCONNECTED ? "#cc0000"
                      : layer.networkStatus === SimulatorData.CONNECTING ? "#ffc107"
                      : layer.networkStatus === SimulatorData.CONNECTED ? "#008000"
                      : ""
                Material.background: stateColor !== "" ? stateColor : undefined
                enabled: layer.networkStatus === SimulatorData.DISCONNECTED || layer.networkStatus === SimulatorData.CONNECTED
                onClicked: PopupManager.showPopup(layer.networkStatus === SimulatorData.DISCONNECTED
                                                  ? "NetworkConnect" : "NetworkDisconnect")
            }

            LayerButton {
                objectName: "atcButton"
                Layout.row: 0
                Layout.column: 1
                Layout.fillWidth: true
                Layout.preferredWidth: grid.cellWidth
                text: "ATC"
                onClicked: PopupManager.showPopup("NearbyATC")
            }

            LayerButton {
                objectName: "msgButton"
                Layout.row: 0
                Layout.column: 2
                Layout.fillWidth: true
                Layout.preferredWidth: grid.cellWidth
                text: "MSG"
                readonly property string stateColor: msgFlash.lit ? "#cc0000" : ""
                Material.background: stateColor !== "" ? stateColor : undefined
                onClicked: {
                    PopupManager.showPopup("Messages");
                    msgFlash.stop();
                }
            }

            LayerButton {
                objectName: "settingsButton"
                Layout.row: 0
                Layout.column: 3
                Layout.fillWidth: true
                Layout.preferredWidth: grid.cellWidth
                text: "SETTINGS"
                onClicked: PopupManager.showPopup("Settings")
            }

            LayerButton {
                objectName: "tcasButton"
                Layout.row: 1
                Layout.column: 0
                Layout.fillWidth: true
                Layout.preferredWidth: grid.cellWidth
                text: "TCAS"
                onClicked: {
                    if (!MainViewModel.tcasWindowVisible)
                        PopupManager.showWindow("TCAS");
                    else
                        MainViewModel.closeTCASWindow();
                }
            }

            LayerButton {
                objectName: "atisButton"
                Layout.row: 1
                Layout.column: 1
                Layout.fillWidth: true
                Layout.preferredWidth: grid.cellWidth
                text: "D-ATIS"
                readonly property string stateColor: atisFlash.lit ? "#00ccff" : ""
                Material.background: stateColor !== "" ? stateColor : undefined
                onClicked: {
                    PopupManager.showPopup("ATIS");
                    atisFlash.stop();
                }
            }

            LayerButton {
                objectName: "profileButton"
                Layout.row: 1
                Layout.column: 2
                Layout.fillWidth: true
                Layout.preferredWidth: grid.cellWidth
                text: "PROFILE"
                onClicked: PopupManager.showPopup("Profile")
            }

            Label {
                objectName: "clockLabel"
                Layout.row: 1
                Layout.column: 3
                Layout.fillWidth: true
                Layout.preferredWidth: grid.cellWidth
                visible: !layer.updateAvailable
                horizontalAlignment: Text.AlignRight
                text: "UTC time: " + MainViewModel.utcTime
                      + (layer.online ? "\nOnline time: " + MainViewModel.connectedSince : "")
            }

            LayerButton {
                objectName: "updateButton"
                Layout.row: 1
                Layout.column: 3
                Layout.fillWidth: true
                Layout.preferredWidth: grid.cellWidth
                visible: layer.updateAvailable
                text: "UPDATE"
                Material.background: "#ff5722"
                onClicked: PopupManager.showPopup("Update")
            }
        }
    }
}
