import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The layout the connect and login overlays share, over the whole window: the logo, a heading,
// the input area (the items declared inside the page) with its button below, an optional UPDATE
// button and the error text at the bottom. Presses anywhere on it go no further.
FocusScope {
    id: page

    property string heading
    property string buttonText
    // The error, shown as it stands, and a hint in styled text (line breaks as <br/>) after it.
    property string errorText
    property string errorHint
    property bool updateButtonVisible: false
    default property alias inputItems: inputArea.data
    // The page's own button (Connect, Login, Cancel).
    readonly property alias button: pageButton

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    }

    signal buttonClicked()
    signal updateClicked()

    Rectangle {
        anchors.fill: parent
        color: page.Material.background
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => { wheel.accepted = true; }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Image {
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            Layout.topMargin: 30
            Layout.preferredWidth: page.width * 0.3
            Layout.preferredHeight: page.width * 0.3
            source: "../../images/xelt_logo.png"
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
        }

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: page.heading
            font.pixelSize: 22
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 25

            Item {
                id: inputArea
                Layout.preferredWidth: page.width * 0.75
                Layout.preferredHeight: 140
            }

            Button {
                id: pageButton
                objectName: "overlayButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 100
                Layout.preferredHeight: 50
                text: page.buttonText
                onClicked: page.buttonClicked()
            }
        }

        Button {
            objectName: "updateButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 100
            Layout.preferredHeight: 50
            visible: page.updateButtonVisible
            text: "UPDATE"
            Material.background: "#ff5722"
            onClicked: page.updateClicked()
        }

        Label {
            objectName: "errorText"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.bottomMargin: 30
            padding: 25
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignBottom
            font.pixelSize: 16
            wrapMode: Text.WordWrap
            textFormat: Text.StyledText
            text: page.escaped(page.errorText) + page.errorHint
        }
    }
}
