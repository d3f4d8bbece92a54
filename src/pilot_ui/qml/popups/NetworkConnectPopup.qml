import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import PilotUi
import PilotUi.ViewModels 1.0

// The form with which the pilot joins the network: callsign, server, port, voice, the aircraft
// model and livery and the three options. Every field edits NetworkConnectViewModel, so the form
// keeps its values from one opening to the next; "CONNECT" asks the view model to connect, which
// checks the form, saves it and sends it to the plugin.
PopupBase {
    id: popup
    objectName: "networkConnectPopup"

    readonly property var mainWindow: Creator.getMainWindow()

    width: mainWindow.width * 0.9
    height: 600
    popupTitle: "CONNECT TO NETWORK"

    // The view-model value of each voice list entry, in list order.
    readonly property var voiceModes: [NetworkConnectViewModel.RX_TX, NetworkConnectViewModel.RX_ONLY,
                                       NetworkConnectViewModel.NO_VOICE]

    function voiceIndex(mode) {
        var index = popup.voiceModes.indexOf(mode);
        return index < 0 ? 0 : index;
    }

    function selectFirstServer() {
        serverList.currentIndex = serverList.count > 0 ? 0 : -1;
    }

    // The form's fields from the view model (when it announces a change).
    function showViewModel() {
        if (callsignField.text !== NetworkConnectViewModel.callsign)
            callsignField.show(NetworkConnectViewModel.callsign);
        var port = "" + NetworkConnectViewModel.serverPort;
        if (portField.text !== port)
            portField.show(port);
    }

    Component.onCompleted: {
        NetworkConnectViewModel.loadServerList();
        NetworkConnectViewModel.serverListChanged.connect(popup.selectFirstServer);
        NetworkConnectViewModel.mtlLoaded.connect(popup.restoreMtl);
        NetworkConnectViewModel.dataChanged.connect(popup.showViewModel);
        popup.restoreMtl();
        popup.showViewModel();
    }

    // A closed popup no longer acts on the view model.
    function disconnectViewModel() {
        mtlRows.live = false;
        NetworkConnectViewModel.serverListChanged.disconnect(popup.selectFirstServer);
        NetworkConnectViewModel.mtlLoaded.disconnect(popup.restoreMtl);
        NetworkConnectViewModel.dataChanged.disconnect(popup.showViewModel);
    }
    onClosed: disconnectViewModel()
    Component.onDestruction: disconnectViewModel()

    function restoreMtl() {
        mtlRows.loadLastSelectedMtlAircraft();
        mtlRows.loadLastSelectedMtlVariant();
    }

    popupContentItem: ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 10

            Label {
                text: "Callsign"
                Layout.preferredWidth: mtlRows.labelWidth
            }
            CheckedField {
                id: callsignField
                objectName: "callsignField"
                Layout.fillWidth: true
                maximumLength: 12
                trimmed: true
                upperCase: true
                check: FieldChecks.callsign
                onEdited: (value) => NetworkConnectViewModel.callsign = value
            }

            Label {
                text: "Server"
                Layout.preferredWidth: mtlRows.labelWidth
            }
            ComboBox {
                id: serverList
                objectName: "serverList"
                Layout.fillWidth: true
                editable: true
                model: NetworkConnectViewModel.serverListModel
                textRole: "nameAndLoad"
                valueRole: "ip"
                currentIndex: 0
                Component.onCompleted: {
                    if (contentItem.selectByMouse !== undefined)
                        contentItem.selectByMouse = true;
                }
                onCurrentValueChanged: {
                    if (mtlRows.live && currentIndex >= 0 && currentValue !== undefined && currentValue !== "")
                        NetworkConnectViewModel.serverIP = currentValue;
                }
                onActivated: (index) => {
                    var ip = valueAt(index);
                    if (ip !== undefined && ip !== "")
                        NetworkConnectViewModel.serverIP = ip;
                }
                Connections {
                    target: serverList.contentItem
                    ignoreUnknownSignals: true
                    function onTextEdited() {
                        NetworkConnectViewModel.serverIP = serverList.editText.trim();
                    }
                }
            }

            Label {
                text: "Port"
                Layout.preferredWidth: mtlRows.labelWidth
            }
            CheckedField {
                id: portField
                objectName: "portField"
                Layout.fillWidth: true
                maximumLength: 5
                check: FieldChecks.port
                onEdited: (value) => NetworkConnectViewModel.serverPort = value
            }

            Label {
                text: "Voice"
                Layout.preferredWidth: mtlRows.labelWidth
            }
            ComboBox {
                id: voiceList
                objectName: "voiceList"
                Layout.fillWidth: true
                model: ["Tx/Rx", "Receive Only", "No Voice"]
                currentIndex: popup.voiceIndex(NetworkConnectViewModel.useVoice)
                onActivated: (index) => NetworkConnectViewModel.useVoice = popup.voiceModes[index]
            }
        }

        MtlSelectionRows {
            id: mtlRows
            objectName: "mtlRows"
            Layout.fillWidth: true
            listWidth: popup.width / 2
        }

        CheckBox {
            objectName: "hideRatingBox"
            text: "Hide ADM/SUP Rating"
            topPadding: 8
            bottomPadding: 8
            checked: NetworkConnectViewModel.hideAdmSupRating
            onToggled: NetworkConnectViewModel.hideAdmSupRating = checked
        }

        CheckBox {
            objectName: "observerBox"
            text: "Connect as Observer"
            topPadding: 8
            bottomPadding: 8
            checked: NetworkConnectViewModel.connectAsObserver
            onToggled: NetworkConnectViewModel.connectAsObserver = checked
        }

        CheckBox {
            objectName: "followMeBox"
            text: "Connect as Follow Me"
            topPadding: 8
            bottomPadding: 8
            checked: NetworkConnectViewModel.connectAsFollowMe
            onToggled: {
                if (checked)
                    mtlRows.selectFollowMeAircraft();
                NetworkConnectViewModel.connectAsFollowMe = checked;
            }
        }

        Item { Layout.fillHeight: true }

        Button {
            objectName: "connectButton"
            Layout.alignment: Qt.AlignHCenter
            text: "CONNECT"
            enabled: mtlRows.complete && callsignField.valid && portField.valid
            onClicked: {
                if (NetworkConnectViewModel.networkConnect())
                    popup.close();
            }
        }
    }
}
