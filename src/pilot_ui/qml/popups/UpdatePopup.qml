import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi
import PilotUi.ViewModels 1.0

// The newer version that the version check announced, with its change log, and the way to it.
// The change log is shown as rich text that loads nothing (ChangeLogText): an image in it shows as
// its alternative text, and a link opens only when clicked.
PopupBase {
    id: popup
    objectName: "updatePopup"

    width: 400
    height: 600
    popupTitle: "UPDATE"

    popupContentItem: ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            Label {
                objectName: "updateText"
                width: scroll.availableWidth
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                text: ChangeLogText.toRichText("Version " + MainViewModel.newVersionAvailable
                                               + " is now available.\n\n" + MainViewModel.newVersionChangeLog)
                onLinkActivated: (link) => {
                    if (/^https?:\/\//i.test(link))
                        Qt.openUrlExternally(link);
                }
            }
        }

        Button {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 20
            text: "Download the update"
            onClicked: Qt.openUrlExternally(MainViewModel.newVersionDownloadUrl)
        }
    }
}
