import QtQuick
import QtQuick.Controls
import QtTest
import PilotUi
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// The main layer's frequency text with the real view models linked to the fake plugin: each line
// laid out in its colour as written, the newest lines kept (the message window's 300), the work of
// a new line independent of the history, a burst of texts from the plugin handled at once, and the
// newest line kept in view while the window changes size. The cases run in the order of their
// names and share the link and the log.
TestCase {
    id: test
    name: "FrequencyText"
    when: windowShown

    ApplicationWindow {
        id: mainWindow
        width: 520
        height: 640
        visible: true
        Component.onCompleted: Creator.setMainWindow(mainWindow)

        MainLayer {
            id: layer
            anchors.fill: parent
        }
    }

    readonly property var log: MainViewModel.activeFrequencyMessagesListModel

    function hex8(n) { return (n < 16 ? "0" : "") + n.toString(16) }
    function le16(n) { return hex8(n & 255) + hex8((n >> 8) & 255) }
    function le32(n) { return le16(n & 0xffff) + le16((n >>> 16) & 0xffff) }
    function str(text) {
        var out = le32(text.length)
        for (var i = 0; i < text.length; ++i)
            out += hex8(text.charCodeAt(i))
        return out
    }
    // A frequency text from the plugin (SV_TEXT_MESSAGE_FREQ: text, sender).
    function frequencyText(text, sender) { return le16(0x2100) + str(text) + str(sender) }

    function child(parent, objectName) {
        var found = findChild(parent, objectName)
        verify(found !== null, "no " + objectName)
        return found
    }
    function textArea() { return child(layer, "mainText") }
    // What the text area has laid out, once it has taken over the log's changes (after the events
    // already waiting).
    function shownLines() {
        wait(0)
        return screenTest.documentLines(textArea().textDocument)
    }
    function lastShown() {
        var lines = shownLines()
        return lines.length > 0 ? lines[lines.length - 1].text : ""
    }

    function initTestCase() {
        mainWindow.requestActivate()
        tryVerify(function() { return mainWindow.active }, 5000)
        wait(100)
        while (screenTest.countChildren(mainWindow, "alertDialog") > 0) {
            screenTest.childAt(mainWindow, "alertDialog", 0).close()
            wait(50)
        }
        screenTest.setPeerAnswer("accept")
        ConnectViewModel.connectToPilotCore("127.0.0.1")
        tryCompare(ConnectViewModel, "state", ConnectViewModel.ESTABLISHED, 10000)
        screenTest.sendDatum(0xDDE1, "DLH123")
        tryCompare(SimulatorData, "networkCallsign", "DLH123", 5000)
    }

    function test_01_eachLineInItsColourAsWritten() {
        compare(shownLines()[0].text, "Application ready.")
        compare(shownLines()[0].color, "#ffffff")
        MainViewModel.appendActiveFrequencyMessage("own text", "green")
        MainViewModel.appendActiveFrequencyMessage("observer note", "Orange")
        MainViewModel.appendActiveFrequencyMessage("<b>not bold</b> & <i>x</i>", "red")
        MainViewModel.appendActiveFrequencyMessage("a colour of its own", "javascript:alert(1)")
        var lines = shownLines()
        var last = lines.slice(lines.length - 4)
        compare(last.map(function(line) { return line.text }),
                ["own text", "observer note", "<b>not bold</b> & <i>x</i>", "a colour of its own"])
        compare(last.map(function(line) { return line.color }), ["#008000", "#ffa500", "#ff0000", "#ffffff"])
        // The text area holds exactly the log's lines.
        compare(lines.length, log.count)
    }

    function test_02_theNewest300LinesAreKept() {
        for (var i = 1; i <= 350; ++i)
            MainViewModel.appendActiveFrequencyMessage("kept line " + i)
        compare(log.count, 300)
        compare(log.get(0).messageText, "kept line 51")
        compare(log.get(299).messageText, "kept line 350")
        var lines = shownLines()
        compare(lines.length, 300)
        compare(lines[0].text, "kept line 51")
        compare(lines[299].text, "kept line 350")
        verify(MainViewModel.activeFrequencyMessagesListModel.htmlText.indexOf(">kept line 50<") < 0)
    }

    // The work of one more line, counted as the characters of the text laid out anew, is that
    // line's and the dropped line's: the same after 300 lines of history as after 2,300.
    function test_03_workPerLineDoesNotGrowWithTheHistory() {
        var line = "EDDF_TWR (07)> DLH123 cleared to land runway 25C wind 250 degrees 12 knots"
        function append(count) {
            for (var i = 0; i < count; ++i)
                MainViewModel.appendActiveFrequencyMessage(line + " " + (1000 + i))
        }
        function perLine(count) {
            screenTest.watchDocument(textArea().textDocument)
            append(count)
            wait(0)
            return screenTest.documentChanges() / count
        }
        // Each history laid out first (the text area takes over what waits at the next turn).
        append(300)
        wait(0)
        var after300 = perLine(20)
        append(2000)
        wait(0)
        var after2300 = perLine(20)
        verify(after300 <= 2 * (line.length + 6), "one line after 300 lays out " + after300 + " characters")
        verify(after2300 <= 1.1 * after300,
               "per line: " + after300 + " characters after 300 lines, " + after2300 + " after 2,300")
    }

    // 2,000 texts from the plugin at once: the GUI thread has taken them all, and laid them out,
    // in less than a second of its time.
    function test_04_aBurstOf2000TextsFromThePlugin() {
        var payloads = []
        for (var i = 1; i <= 2000; ++i)
            payloads.push(frequencyText("burst text " + i + " on the frequency, long enough to wrap in the box", "EDDF_TWR"))
        var before = screenTest.threadCpuMs()
        for (i = 0; i < payloads.length; ++i)
            screenTest.sendPayload(payloads[i])
        tryVerify(function() { return lastShown().indexOf("burst text 2000 on") >= 0 }, 60000)
        // A frame of the result included.
        mainWindow.contentItem.update()
        wait(50)
        var used = screenTest.threadCpuMs() - before
        console.log("GUI thread time for 2,000 texts: " + Math.round(used) + " ms")
        verify(used < 1000, "the GUI thread spent " + Math.round(used) + " ms on 2,000 texts")
        compare(log.count, 300)
        compare(shownLines().length, 300)
        verify(shownLines()[0].text.indexOf("burst text 1701 on") >= 0, shownLines()[0].text)
    }

    // The newest line stays in view whatever the window's size.
    function test_05_newestLineInViewAfterResizes() {
        var view = child(layer, "mainTextView")
        var bar = view.ScrollBar.vertical
        var sizes = [[520, 640], [900, 640], [520, 900], [800, 900], [520, 640]]
        for (var i = 0; i < sizes.length; ++i) {
            mainWindow.width = sizes[i][0]
            mainWindow.height = sizes[i][1]
            tryVerify(function() { return Math.abs(bar.position + bar.size - 1) < 0.001 }, 5000,
                      sizes[i][0] + "x" + sizes[i][1] + ": position " + bar.position + ", size " + bar.size)
        }
    }

    // The text area asks for its view's bounds and so lays out nodes for the lines in the view
    // alone: Qt Quick does that by itself only for a text set whole, and the log is edited line by
    // line, so every frame of the window drew the hidden lines too (hundreds of them after a busy
    // session, the window's work at idle up by a third). The lines in view are drawn, and those
    // of a place scrolled to.
    function test_06_onlyTheLinesInViewAreDrawn() {
        var area = textArea()
        var view = child(layer, "mainTextView")
        var bar = view.ScrollBar.vertical
        compare(log.count, 300)
        tryVerify(function() { return Math.abs(bar.position + bar.size - 1) < 0.001 }, 5000)
        verify(area.height > 10 * view.height, "text " + area.height + " px, view " + view.height + " px")
        verify(screenTest.observesViewport(area), "the text area lays out every line of the log")
        mainWindow.contentItem.update()
        wait(50)
        verify(screenTest.lightPixelsDrawn(area, area.height - view.height, area.height) > 500)
        compare(screenTest.lightPixelsDrawn(area, 0, area.height - 3 * view.height), 0)
        bar.position = 0
        tryVerify(function() { return screenTest.lightPixelsDrawn(area, 0, view.height) > 500 }, 5000)
        bar.position = 1 - bar.size
        tryVerify(function() { return screenTest.lightPixelsDrawn(area, area.height - view.height, area.height) > 500 }, 5000)
    }
}
