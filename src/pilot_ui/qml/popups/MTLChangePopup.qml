import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi
import PilotUi.ViewModels 1.0

// Changes the aircraft model others see during a session: the same aircraft and variant rows as
// the connect form; nothing is stored or sent until "CHANGE".
PopupBase {
    id: popup
    objectName: "mtlChangePopup"

    readonly property var mainWindow: Creator.getMainWindow()

    width: mainWindow.width * 0.9
    height: 235
    popupTitle: "CHANGE MTL"

    Component.onCompleted: {
        mtlRows.loadLastSelectedMtlAircraft();
        mtlRows.loadLastSelectedMtlVariant();
    }
    // A closed popup no longer acts on the view model.
    onClosed: mtlRows.live = false
    Component.onDestruction: mtlRows.live = false

    popupContentItem: GridLayout {
        anchors.fill: parent
        anchors.margins: 10
        columns: 2
        columnSpacing: 10

        MtlSelectionRows {
            id: mtlRows
            objectName: "mtlRows"
            Layout.columnSpan: 2
            Layout.fillWidth: true
            listWidth: popup.width / 2
        }

        Button {
            objectName: "cancelButton"
            Layout.fillWidth: true
            Layout.preferredWidth: (popup.width - 30) / 2
            text: "CANCEL"
            onClicked: popup.close()
        }

        Button {
            objectName: "changeButton"
            Layout.fillWidth: true
            Layout.preferredWidth: (popup.width - 30) / 2
            text: "CHANGE"
            enabled: mtlRows.complete
            onClicked: {
                NetworkConnectViewModel.changeMtl();
                popup.close();
            }
        }
    }
}
