import QtQuick
import QtQuick.Controls
import PilotUi
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// The text traffic of the active frequency, titled with the transmitting radio's frequency and
// station.
GroupBox {
    id: box

    // "122.800 / EDDF_TWR"; "---.---" without a frequency; no " / " without a station.
    function generateHeaderText(comName, comFreq) {
        var header = Utility.frequencyText(comFreq);
        if (comName !== "")
            header += " / " + comName;
        return header;
    }

    title: SimulatorData.radioActive === 1
           ? generateHeaderText(SimulatorData.radioCom1Name, SimulatorData.radioCom1Freq)
           : generateHeaderText(SimulatorData.radioCom2Name, SimulatorData.radioCom2Freq)

    // Station names come from the network: shown as written, never as markup.
    label: Label {
        objectName: "mainTextTitle"
        x: box.leftPadding
        width: box.availableWidth
        text: box.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    ScrollView {
        id: view
        objectName: "mainTextView"
        anchors.fill: parent
        anchors.margins: 5
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        TextArea {
            id: text
            objectName: "mainText"
            // Inside the view it takes the view's width by itself.
            readOnly: true
            rightPadding: 25
            font.pixelSize: 14
            wrapMode: TextEdit.Wrap
            // Each line's text is escaped by the model; only its colour is markup.
            textFormat: TextEdit.RichText
            text: MainViewModel.activeFrequencyMessagesListModel.htmlText
            background: null
        }

        function scrollToEnd() {
            ScrollBar.vertical.position = 1.0 - ScrollBar.vertical.size;
        }
        // Follows the newest line (once the scroll bar knows the new height).
        onContentHeightChanged: Qt.callLater(scrollToEnd)
    }
}
