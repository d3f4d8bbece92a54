import QtQuick
import QtQuick.Controls
import PilotUi
import PilotUi.ViewModels 1.0

// The chat selector of the messages popup: the selected chat's name with a drop-down list of the
// open chats. selectedEndpoint is the chat last picked in the list; a pick that is not the chat
// shown announces it (selectedEndpointChanged) even when it is the one remembered.
Item {
    id: selector

    property string selectedEndpoint: ""

    onVisibleChanged: {
        if (!visible)
            chatList.close();
    }

    Rectangle {
        anchors.fill: parent
        color: "#222222"
        border.color: "white"
        border.width: 1
        radius: 2

        Label {
            objectName: "selectedChatName"
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.right: arrow.left
            anchors.verticalCenter: parent.verticalCenter
            // Endpoints come from the network: shown as written.
            textFormat: Text.PlainText
            elide: Text.ElideRight
            text: MainViewModel.selectedPrivateChatName
        }

        Canvas {
            id: arrow
            anchors.right: parent.right
            anchors.rightMargin: 15
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 8
            onPaint: {
                var context = getContext("2d");
                context.reset();
                context.fillStyle = "white";
                context.beginPath();
                context.moveTo(0, 0);
                context.lineTo(width, 0);
                context.lineTo(width / 2, height);
                context.closePath();
                context.fill();
            }
        }

        MouseArea {
            objectName: "selectorArea"
            anchors.fill: parent
            onClicked: {
                if (chatList.opened)
                    chatList.close();
                else
                    chatList.open();
            }
        }
    }

    MessagesActiveChatListPopup {
        id: chatList
        objectName: "chatListPopup"
        y: selector.height + 5
        width: selector.width
        height: 200

        onItemSelected: (endpointId) => {
            // Remembered from an earlier pick while another chat (or none) is shown, as after
            // ".chat" or once the chat was closed: picked again, it is shown again.
            if (endpointId === selector.selectedEndpoint && endpointId !== MainViewModel.selectedPrivateChatName)
                selector.selectedEndpointChanged();
            else
                selector.selectedEndpoint = endpointId;
            chatList.close();
        }
        onItemRemoved: chatList.close()
    }
}
