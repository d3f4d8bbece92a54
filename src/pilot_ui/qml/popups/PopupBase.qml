import QtQuick
import QtQuick.Controls

// The frame of the program's popups: modal, a titled header and a content area. A popup derived
// from it sets its size, popupTitle and, as popupContentItem, a layout that fills the content area.
Popup {
    id: popup

    property string popupTitle: ""
    property Item popupContentItem: Item {}
    // Set for popups made on demand (PopupManager): they go once they have closed.
    property bool destroyOnClose: false

    modal: true
    focus: true
    margins: 0
    padding: 0

    onClosed: {
        if (destroyOnClose)
            destroy();
    }

    contentItem: Rectangle {
        color: "#1c1b1f"
        border.color: "white"
        border.width: 1
        clip: true

        Column {
            anchors.fill: parent
            anchors.leftMargin: 1
            anchors.rightMargin: 1
            anchors.topMargin: 1

            Rectangle {
                width: parent.width
                height: 50
                color: "#1c1b1f"

                Label {
                    anchors.centerIn: parent
                    text: popup.popupTitle
                    font.pixelSize: 24
                }
            }

            Item {
                id: contentArea
                width: parent.width
                height: popup.height - 52
                children: [popup.popupContentItem]
            }
        }
    }
}
