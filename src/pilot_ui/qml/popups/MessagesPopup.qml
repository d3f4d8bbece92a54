import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi
import PilotUi.ViewModels 1.0

// The private chats: the selected chat's text, a selector that switches between the open chats,
// and a field to write in the selected chat. While it is open the main view model knows it.
PopupBase {
    id: popup
    objectName: "messagesPopup"

    readonly property var mainWindow: Creator.getMainWindow()

    width: mainWindow.width * 0.8
    height: mainWindow.height * 0.75
    popupTitle: "MESSAGES"

    function send() {
        MainViewModel.sendMessageToSelectedPrivateChat(field.text);
        field.text = "";
    }

    Component.onCompleted: {
        MainViewModel.setMessagesPopupVisible(true);
        popup.closed.connect(function () { MainViewModel.setMessagesPopupVisible(false); });
        field.forceActiveFocus();
    }

    popupContentItem: ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        MessagesActiveChatControl {
            id: selector
            objectName: "chatSelector"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            onSelectedEndpointChanged: {
                console.log("Switch to chat: " + selectedEndpoint);
                MainViewModel.selectPrivateChatByEndpointId(selectedEndpoint);
            }
        }

        Frame {
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Sized by the layout, not by the text inside.
            contentWidth: 0
            contentHeight: 0

            ScrollView {
                id: view
                anchors.fill: parent
                anchors.margins: 10

                function scrollToEnd() {
                    ScrollBar.vertical.position = 1.0 - ScrollBar.vertical.size;
                }
                onContentHeightChanged: Qt.callLater(scrollToEnd)

                TextArea {
                    objectName: "chatText"
                    // Inside the view it takes the view's width by itself.
                    readOnly: true
                    rightPadding: 25
                    font.pixelSize: 14
                    wrapMode: TextEdit.Wrap
                    color: "white"
                    textFormat: TextEdit.PlainText
                    text: MainViewModel.selectedPrivateChatText
                    background: null
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            TextField {
                id: field
                objectName: "chatField"
                Layout.fillWidth: true
                maximumLength: 255
                onAccepted: popup.send()
            }

            Button {
                objectName: "chatSendButton"
                text: "SEND"
                onClicked: popup.send()
            }
        }
    }
}
