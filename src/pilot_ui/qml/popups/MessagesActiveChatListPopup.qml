import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi.ViewModels 1.0

// The drop-down list of the open private chats, those with unread messages marked. A row is
// chosen by a click on its name; its X button closes that chat.
Popup {
    id: popup
    objectName: "messagesActiveChatListPopup"

    property int listEntryHeight: 40

    signal itemSelected(string endpointId)
    signal itemRemoved()

    margins: 0
    padding: 0
    // A press on the selector (the parent) is its own toggle; elsewhere it closes the list.
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

    contentItem: Rectangle {
        color: "#444444"

        ListView {
            id: list
            objectName: "chatList"
            anchors.fill: parent
            clip: true
            model: MainViewModel.activePrivateChatsListModel

            delegate: Rectangle {
                id: row
                required property string endpointId
                required property bool hasUnreadMessages

                objectName: "chatRow"
                width: ListView.view.width
                height: popup.listEntryHeight
                color: "#444444"

                RowLayout {
                    anchors.fill: parent
                    spacing: 10

                    Button {
                        objectName: "closeChatButton"
                        text: "X"
                        onClicked: {
                            console.log("Closing chat: " + row.endpointId);
                            MainViewModel.closePrivateChat(row.endpointId);
                            popup.itemRemoved();
                        }
                    }

                    Label {
                        objectName: "chatName"
                        Layout.fillWidth: true
                        // Endpoints come from the network: shown as written.
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        text: row.endpointId + (row.hasUnreadMessages ? " (NEW MSG)" : "")
                    }
                }

                // The name's part of the row; the X button stays free.
                MouseArea {
                    objectName: "chatSelectArea"
                    x: parent.width * 0.2
                    width: parent.width * 0.8
                    height: parent.height
                    onClicked: popup.itemSelected(row.endpointId)
                }
            }
        }
    }
}
