import QtQuick
import QtQuick.Controls
import QtTest
import PilotUi
import PilotUi.ViewModels 1.0

// The popup libraries and the stand-alone dialogs, on a window of the test's own as the main
// window: popups centred once on it, alerts with their text as written, failures logged, tool
// windows kept by name, and the popups' frames.
TestCase {
    id: test
    name: "Popups"
    when: windowShown

    property string moduleFolder: "qrc:/imports/PilotUi/qml/popups/"

    ApplicationWindow {
        id: mainWindow
        width: 520
        height: 640
        visible: true
    }

    function initTestCase() {
        Creator.setMainWindow(mainWindow)
        compare(Creator.getMainWindow(), mainWindow)
    }

    function init() {
        screenTest.startRecording()
    }

    function cleanup() {
        screenTest.stopRecording()
        PopupManager.popupFolder = moduleFolder
        mainWindow.width = 520
        mainWindow.height = 640
    }

    function messagesContaining(text) {
        return screenTest.messages().filter(function(message) { return message.indexOf(text) >= 0 })
    }

    function test_popupFolderIsTheModules() {
        compare(PopupManager.popupFolder, moduleFolder)
    }

    function test_alertCentredOnceWithItsTextAsWritten() {
        var alert = PopupManager.alert("Plugin said: <b>not bold</b> & 100%")
        verify(alert !== undefined)
        tryVerify(function() { return alert.opened })
        compare(screenTest.countChildren(mainWindow, "alertDialog"), 1)
        compare(alert.popupTitle, "Alert")
        compare(alert.width, 400)
        compare(alert.height, 200)
        compare(alert.x, 60)
        compare(alert.y, 220)
        compare(alert.text, "Plugin said: <b>not bold</b> & 100%")
        // Placed once: a larger window leaves it where it was.
        mainWindow.width = 900
        mainWindow.height = 900
        wait(50)
        compare(alert.x, 60)
        compare(alert.y, 220)
        // "Ok" closes it, and it goes.
        var ok = null
        for (var i = 0; i < alert.popupContentItem.children.length; ++i)
            if (alert.popupContentItem.children[i].text === "Ok")
                ok = alert.popupContentItem.children[i]
        verify(ok !== null)
        mouseClick(ok)
        tryVerify(function() { return screenTest.countChildren(mainWindow, "alertDialog") === 0 })
    }

    function test_alertTextIsPlain() {
        var alert = PopupManager.alert("<i>x</i>")
        var plain = false
        for (var i = 0; i < alert.popupContentItem.children.length; ++i) {
            var item = alert.popupContentItem.children[i]
            if (item.text === "<i>x</i>" && item.textFormat === Text.PlainText)
                plain = true
        }
        verify(plain)
        alert.close()
    }

    function test_popupsAreNewEachTime() {
        var first = PopupManager.showPopup("Update")
        var second = PopupManager.showPopup("Update")
        verify(first !== second)
        compare(screenTest.countChildren(mainWindow, "updatePopup"), 2)
        second.close()
        first.close()
        tryVerify(function() { return screenTest.countChildren(mainWindow, "updatePopup") === 0 })
    }

    function test_popupBaseFrame() {
        var popup = PopupManager.showPopup("AppCloseConfirmation")
        tryVerify(function() { return popup.opened })
        verify(popup.modal)
        verify(popup.focus)
        compare(popup.margins, 0)
        compare(popup.padding, 0)
        compare(popup.closePolicy, Popup.CloseOnEscape | Popup.CloseOnPressOutside)
        compare(popup.contentItem.color, "#1c1b1f")
        compare(popup.contentItem.border.color, "#ffffff")
        compare(popup.contentItem.border.width, 1)
        // Header 50 px, content below it 52 px less than the popup.
        var contentArea = popup.popupContentItem.parent
        compare(contentArea.height, popup.height - 52)
        compare(contentArea.width, popup.width - 2)
        compare(contentArea.mapToItem(popup.contentItem, 0, 0).y, 51)
        compare(popup.popupContentItem.width, contentArea.width - 20)
        popup.close()
        tryVerify(function() { return screenTest.countChildren(mainWindow, "appCloseConfirmationPopup") === 0 })
    }

    // A point of the label where that link is, or null.
    function linkPoint(label, link) {
        for (var y = 1; y < label.height; y += 2)
            for (var x = 1; x < label.width; x += 2)
                if (label.linkAt(x, y) === link)
                    return { x: x, y: y }
        return null
    }

    function test_updateTextIsMarkdown() {
        MainViewModel.newVersionChangeLog = "## Changes\n\n- faster TCAS\n- [notes](https://xelt.network/notes)"
        MainViewModel.newVersionAvailable = "1.14.0.0"
        var popup = PopupManager.showPopup("Update")
        compare(popup.width, 400)
        compare(popup.height, 600)
        compare(popup.popupTitle, "UPDATE")
        var label = findChild(popup.popupContentItem, "updateText")
        verify(label !== null)
        // The Markdown as rich text: the version line, a heading, a list and its link.
        compare(label.textFormat, Text.RichText)
        verify(label.text.indexOf("Version 1.14.0.0 is now available.") >= 0)
        verify(label.text.indexOf("<h2") >= 0, label.text)
        verify(label.text.indexOf("<li") >= 0 && label.text.indexOf("faster TCAS") >= 0, label.text)
        verify(label.text.indexOf("##") < 0 && label.text.indexOf("](") < 0, label.text)
        verify(label.wrapMode !== Text.NoWrap)
        // Rendered as a heading and a list, not as the raw marks.
        verify(label.implicitHeight > 60)
        tryVerify(function() { return label.width > 0 })
        verify(linkPoint(label, "https://xelt.network/notes") !== null)
        popup.close()
    }

    // The change log names pictures on a server of its own (a Markdown image, one inside a link,
    // an HTML img in a paragraph and as a block): opened and drawn, the popup asks that server for
    // nothing. Each picture shows as its text, or goes; a link still opens, on a click only.
    function test_updateTextLoadsNothing() {
        var base = pictureServer.start()
        var before = pictureServer.connections
        screenTest.keepOpenedUrls()
        MainViewModel.newVersionChangeLog = "## Changes\n\n"
            + "![TCAS display](" + base + "tcas.png \"the display\")\n\n"
            + "- faster TCAS\n"
            + "- [notes](https://xelt.network/notes)\n\n"
            + "[![release badge](" + base + "badge.png)](https://xelt.network/badge) and ![](" + base + "bare.png)\n\n"
            // (HTML last: Qt 6.4 leaves out everything after it)
            + "Also <img src=\"" + base + "inline.png\" alt=\"inline picture\">\n\n"
            + "<img src=\"" + base + "block.png\">\n"
        MainViewModel.newVersionAvailable = "1.14.0.0"
        var popup = PopupManager.showPopup("Update")
        tryVerify(function() { return popup.opened })
        var label = findChild(popup.popupContentItem, "updateText")
        tryVerify(function() { return label.width > 0 && label.implicitHeight > 60 })
        waitForRendering(label)

        // A picture of the same server in a text of the test's own: once it has been asked for,
        // anything the popup asked for before has come in as well.
        var probe = Qt.createQmlObject('import QtQuick; Text { textFormat: Text.RichText }', popup.popupContentItem)
        probe.text = "<img src=\"" + base + "probe.png\" width=4 height=4>"
        tryVerify(function() { return pictureServer.paths().indexOf("/probe.png") >= 0 }, 10000)
        wait(100)
        compare(pictureServer.paths(), ["/probe.png"])
        compare(pictureServer.connections, before + 1)
        probe.destroy()

        // The pictures as their text; none named any more.
        verify(label.text.indexOf(base) < 0, label.text)
        verify(label.text.indexOf("TCAS display") >= 0, label.text)
        verify(label.text.indexOf("release badge") >= 0, label.text)
        // A link opens when clicked, and only then.
        var notes = linkPoint(label, "https://xelt.network/notes")
        verify(notes !== null)
        compare(screenTest.openedUrls(), [])
        mouseClick(label, notes.x, notes.y)
        compare(screenTest.openedUrls(), ["https://xelt.network/notes"])
        popup.close()
        MainViewModel.newVersionAvailable = ""
        MainViewModel.newVersionChangeLog = ""
    }

    function test_missingDocumentsAreReported_data() {
        return [
            { tag: "no such file", name: "NoSuch", status: 3 },
            { tag: "does not compile", name: "Broken", status: 3 }
        ]
    }
    function test_missingDocumentsAreReported(data) {
        PopupManager.popupFolder = screenTest.documentsUrl
        var url = screenTest.documentsUrl + data.name + "Popup.qml"
        var popup = PopupManager.showPopup(data.name)
        compare(popup, undefined)
        compare(messagesContaining("Failed to create component (status=" + data.status + ") for " + url).length, 1)
        // Then the component's own error text.
        var messages = screenTest.messages()
        var at = messages.indexOf("Failed to create component (status=" + data.status + ") for " + url)
        verify(messages.length > at + 1 && messages[at + 1].indexOf(data.name + "Popup.qml") >= 0, messages.join("\n"))
        compare(PopupManager.alert !== undefined, true)
    }

    function test_creatorMakesObjectsWithoutParent() {
        var made = Creator.createObjectFromUri(screenTest.documentsUrl + "ProbeWindow.qml")
        verify(made !== null)
        compare(made.transientParent, null)
        made.destroy()
        compare(Creator.createObjectFromUri(screenTest.documentsUrl + "Absent.qml"), null)
        compare(messagesContaining("Failed to create component (status=3) for "
                                   + screenTest.documentsUrl + "Absent.qml").length, 1)
    }

    function test_toolWindowsKeptByName() {
        PopupManager.popupFolder = screenTest.documentsUrl
        var first = PopupManager.showWindow("Probe")
        verify(first !== undefined)
        tryVerify(function() { return first.visible })
        compare(first.transientParent, mainWindow)
        first.label = "first"
        // A second under the same name replaces the entry; closing destroys that one only.
        var second = PopupManager.showWindow("Probe")
        second.label = "second"
        verify(first !== second)
        var gone = false
        second.Component.destruction.connect(function() { gone = true })
        PopupManager.closeWindow("Probe")
        tryVerify(function() { return gone })
        compare(first.label, "first")
        verify(first.visible)
        // Nothing more under that name, nor under one never opened.
        PopupManager.closeWindow("Probe")
        PopupManager.closeWindow("NeverOpened")
        compare(first.label, "first")
        first.destroy()
    }

    function test_earlyAlertDialog() {
        var component = Qt.createComponent("qrc:/imports/PilotUi/qml/popups/EarlyAlertDialog.qml")
        compare(component.status, Component.Ready, component.errorString())
        var dialog = component.createObject(null)
        verify(dialog.visible)
        compare(dialog.title, "XELT Corvanta: Pilot UI")
        compare(dialog.minimumWidth, 400)
        compare(dialog.minimumHeight, 150)
        var text = findChild(dialog.contentItem, "earlyAlertText")
        compare(text.text, "Another instance of the Pilot UI is already open. Please close that instance before starting another.")
        compare(text.font.pixelSize, 14)
        compare(findChild(dialog.contentItem, "earlyAlertButton").text, "OK")
        dialog.destroy()
    }
}
