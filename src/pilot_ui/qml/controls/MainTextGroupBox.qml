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

    // The newest line stays in view whenever the text or the box changes size (a new line, a
    // resize, the pin switch): the view scrolls to its end, and the text's cursor, which the text
    // area keeps in view by itself, stays at the end of the text.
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
            // Filled line by line from the frequency log (each line's text in its colour, never
            // read as markup).
            textFormat: TextEdit.RichText
            background: null
            onLengthChanged: cursorPosition = length
        }

        FrequencyTextFeed {
            objectName: "mainTextFeed"
            model: MainViewModel.activeFrequencyMessagesListModel
            document: text.textDocument
        }

        function scrollToEnd() {
            ScrollBar.vertical.position = 1.0 - ScrollBar.vertical.size;
        }
        // Once the scroll bar knows the new sizes.
        onContentHeightChanged: Qt.callLater(scrollToEnd)
        onHeightChanged: Qt.callLater(scrollToEnd)
        onWidthChanged: Qt.callLater(scrollToEnd)
    }
}
