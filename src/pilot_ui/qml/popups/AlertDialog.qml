import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A message for the user with an "Ok" button.
PopupBase {
    id: dialog
    objectName: "alertDialog"

    property alias text: message.text

    width: 400
    height: 200
    popupTitle: "Alert"

    popupContentItem: ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        Label {
            id: message
            Layout.fillWidth: true
            Layout.fillHeight: true
            wrapMode: Text.WordWrap
            // Alerts can carry text that came from the network: never read as markup.
            textFormat: Text.PlainText
        }

        Button {
            Layout.fillWidth: true
            text: "Ok"
            onClicked: dialog.close()
        }
    }
}
