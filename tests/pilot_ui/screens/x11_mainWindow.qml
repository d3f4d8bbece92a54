import QtQuick
import QtQuick.Controls
import QtTest
import PilotUi
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// The main layer on a private X server, run once with Qt Quick's default (OpenGL) renderer and
// once with its software renderer: the window resized through a sequence of sizes, its pixels read
// back from the X server at each. The two radios share their row evenly at every size (also after
// being larger), their buttons stay inside their own box, the state colours are drawn, the
// newest frequency line stays in view, and the highlight of a control under the pointer or reached
// with Tab is drawn on that control. Screenshots of each size go to build/test-artifacts/ as
// main_window_<renderer>_<step>_<width>x<height>.png.
TestCase {
    id: test
    name: "MainWindowScreens"
    when: windowShown

    // How long a wait for the program may take: each ends as soon as what it waits for is there.
    readonly property int patience: 60000

    ApplicationWindow {
        id: mainWindow
        x: 0
        y: 0
        width: 520
        height: 640
        minimumWidth: 520
        minimumHeight: 640
        visible: true

        MainLayer {
            id: layer
            anchors.fill: parent
        }
    }

    // Frames the window has drawn.
    property int frames: 0
    Connections {
        target: mainWindow
        function onFrameSwapped() { test.frames++ }
    }

    readonly property string renderer: layer.GraphicsInfo.api === GraphicsInfo.Software ? "software" : "opengl"

    function hexByte(value) {
        return (value < 16 ? "0" : "") + value.toString(16)
    }
    function u16(value) {
        return hexByte(value & 255) + hexByte((value >> 8) & 255)
    }
    function u32(value) {
        return u16(value & 0xffff) + u16((value >>> 16) & 0xffff)
    }
    function str(text) {
        var bytes = ""
        for (var i = 0; i < text.length; ++i)
            bytes += hexByte(text.charCodeAt(i))
        return u32(text.length) + bytes
    }

    function child(objectName, parent) {
        var found = findChild(parent === undefined ? layer : parent, objectName)
        verify(found !== null, "no " + objectName)
        return found
    }

    function initTestCase() {
        Creator.setMainWindow(mainWindow)
        // The renderer asked for is the one drawing.
        tryVerify(function() { return layer.GraphicsInfo.api !== GraphicsInfo.Unknown }, patience)
        compare(renderer, screenTest.environmentVariable("QT_QUICK_BACKEND") === "software" ? "software" : "opengl")
        screenTest.setPeerAnswer("accept")
        ConnectViewModel.connectToPilotCore("127.0.0.1")
        tryCompare(ConnectViewModel, "state", ConnectViewModel.ESTABLISHED, patience)
        // The radios as a tuned aircraft reports them: COM 1 transmits and receives on the tower,
        // COM 2 listens to UNICOM.
        screenTest.sendDatum(0x0200, "1|118700|EDDF_TWR")
        screenTest.sendDatum(0x0200, "2|122800|UNICOM")
        screenTest.sendDatum(0x0202, "1")
        screenTest.sendDatum(0x0203, "0")
        screenTest.sendDatum(0x0100, "2000")
        screenTest.sendNetworkStatus(0)
        tryCompare(SimulatorData, "radioCom2Name", "UNICOM", patience)
        tryCompare(SimulatorData, "radioActive", 1, patience)
        // Enough frequency text to fill the box several times over.
        for (var i = 1; i <= 40; ++i)
            screenTest.sendPayload(u16(0x2100) + str("line " + i + " of the tower's traffic") + str("EDDF_TWR"))
        tryVerify(function() {
            return MainViewModel.activeFrequencyMessagesListModel.htmlText.indexOf("line 40 of") >= 0
        }, patience)
    }

    // The window at that size, once its items have it (shoot() waits for its frame).
    function resizeTo(width, height) {
        mainWindow.width = width
        mainWindow.height = height
        tryVerify(function() { return mainWindow.width === width && mainWindow.height === height }, patience)
        tryVerify(function() { return layer.width === width && layer.height === height }, patience)
    }

    // The window as the X server shows it, kept under that name: a frame is asked for and waited
    // for, then the picture is taken once it shows the layout of the window's present size (the
    // network button's red where the button is now) and two grabs in a row agree.
    function shoot(name) {
        var before = frames
        mainWindow.update()
        tryVerify(function() { return frames > before }, patience, name + ": no frame drawn")
        var image = null
        var settled = false
        tryVerify(function() {
            if (settled)
                return true
            var before = image
            image = screenTest.grabFromScreen(mainWindow)
            settled = !image.isNull() && image.width === mainWindow.width && image.height === mainWindow.height
                      && near(backgroundAt(image, child("networkButton")), "#cc0000")
                      && before !== null && image.sameAs(before)
            return settled
        }, patience, name + ": no settled picture")
        verify(image.save(screenTest.artifactsFolder + "/main_window_" + renderer + "_" + name + ".png"))
        return image
    }

    function rectOf(item) {
        var p = item.mapToItem(mainWindow.contentItem, 0, 0)
        return { x: p.x, y: p.y, width: item.width, height: item.height }
    }

    // The colour at a point of a button's background: its left edge, halfway down.
    function backgroundAt(image, item) {
        var r = rectOf(item)
        var x = Math.round(r.x + 4), y = Math.round(r.y + r.height / 2)
        return [image.red(x, y), image.green(x, y), image.blue(x, y)]
    }
    function near(drawn, hex) {
        var c = Qt.color(hex)
        return Math.abs(drawn[0] - Math.round(c.r * 255)) <= 3 && Math.abs(drawn[1] - Math.round(c.g * 255)) <= 3
            && Math.abs(drawn[2] - Math.round(c.b * 255)) <= 3
    }

    // The two radios side by side, equally wide, sharing the row; each one's buttons inside it.
    function checkRadios(label) {
        var com1 = rectOf(child("com1")), com2 = rectOf(child("com2"))
        var row = layer.width - 2 * 15
        verify(Math.abs(com1.width - com2.width) <= 1, label + ": COM 1 " + com1.width + " px, COM 2 " + com2.width + " px")
        verify(Math.abs(com1.width + com2.width + 10 - row) <= 1, label + ": the radios fill " + (com1.width + com2.width + 10) + " of " + row + " px")
        verify(com2.x >= com1.x + com1.width, label + ": COM 2 begins inside COM 1")
        for (var n = 1; n <= 2; ++n) {
            var box = rectOf(child("com" + n))
            var indicator = rectOf(child("radioActiveIndicator", child("com" + n)))
            var frequency = rectOf(child("frequencyText", child("com" + n)))
            verify(indicator.x + indicator.width <= box.x + box.width, label + ": COM " + n + "'s RX/TX leave its box")
            verify(frequency.x + frequency.width <= indicator.x, label + ": COM " + n + "'s frequency under its RX/TX")
        }
    }

    // The frequency text shows its last line: the view is scrolled to the end.
    function checkNewestLineShown(label) {
        var view = child("mainTextView")
        var bar = view.ScrollBar.vertical
        tryVerify(function() { return Math.abs(bar.position + bar.size - 1) < 0.001 }, patience,
                  label + ": the frequency text is not at its end (position " + bar.position + ", size " + bar.size + ")")
    }

    function checkColours(image, label) {
        var offline = backgroundAt(image, child("networkButton"))
        verify(near(offline, "#cc0000"), label + ": OFFLINE drawn as " + offline)
        var tx = backgroundAt(image, child("txButton", child("com1")))
        verify(near(tx, "#008000"), label + ": TX of COM 1 drawn as " + tx)
        var plan = backgroundAt(image, child("flightPlanButton"))
        verify(near(plan, "#cc0000"), label + ": the flight-plan button drawn as " + plan)
    }

    // ---- Highlights on their own control -----------------------------------------------------
    function colourAt(image, point) {
        var x = Math.round(point.x), y = Math.round(point.y)
        return [image.red(x, y), image.green(x, y), image.blue(x, y)]
    }
    // The pixels of a rectangle that differ between two pictures.
    function pixelsChanged(before, after, area) {
        var changed = 0
        for (var y = area.y; y < area.y + area.height; ++y)
            for (var x = area.x; x < area.x + area.width; ++x)
                if (before.red(x, y) !== after.red(x, y) || before.green(x, y) !== after.green(x, y)
                        || before.blue(x, y) !== after.blue(x, y))
                    ++changed
        return changed
    }
    // The window as the X server shows it once two grabs in a row, each after a new frame, agree.
    function settledPicture(label) {
        var image = null
        var settled = false
        tryVerify(function() {
            if (settled)
                return true
            var before = image
            var drawn = frames
            mainWindow.update()
            tryVerify(function() { return frames > drawn }, patience, label + ": no frame drawn")
            image = screenTest.grabFromScreen(mainWindow)
            settled = !image.isNull() && before !== null && image.sameAs(before)
            return settled
        }, patience, label + ": no settled picture")
        return image
    }
    // show() lights the control's highlight, hide() puts it out: the point of the control turns
    // lighter and back, and the window's top-left corner (callsign and flight-plan button) stays
    // as it was.
    function expectHighlightOnItsControl(label, point, show, hide) {
        var corner = { x: 0, y: 0, width: 140, height: 45 }
        var before = settledPicture(label + " before")
        var plain = colourAt(before, point)
        show()
        var after = null
        tryVerify(function() {
            mainWindow.update()
            after = screenTest.grabFromScreen(mainWindow)
            var shown = colourAt(after, point)
            return shown[0] + shown[1] + shown[2] > plain[0] + plain[1] + plain[2] + 15
        }, patience, label + ": no highlight on the control (" + plain + " before)")
        after = settledPicture(label + " lit")
        after.save(screenTest.artifactsFolder + "/main_window_" + renderer + "_highlight_" + label.replace(/ /g, "_") + ".png")
        compare(pixelsChanged(before, after, corner), 0, label + ": pixels of the window's corner changed")
        hide()
        tryVerify(function() {
            mainWindow.update()
            return colourAt(screenTest.grabFromScreen(mainWindow), point) + "" === plain + ""
        }, patience, label + ": the highlight stays")
    }

    // The keyboard on the control as Tab puts it there, in the active window.
    function reachWithTab(control) {
        mainWindow.requestActivate()
        // Once the window has taken the keyboard (it gives it to its own item then).
        tryVerify(function() { return mainWindow.active && mainWindow.activeFocusItem !== null }, patience)
        control.forceActiveFocus(Qt.TabFocusReason)
        verify(control.visualFocus)
    }

    function test_highlightsOnTheirOwnControl() {
        var settings = child("settingsButton")
        var away = { x: 2, y: mainWindow.height - 2 }
        mouseMove(mainWindow.contentItem, away.x, away.y)
        var point = settings.mapToItem(mainWindow.contentItem, 4, settings.height / 2)
        expectHighlightOnItsControl("settings under the pointer", point,
                                    function() { mouseMove(settings, settings.width / 2, settings.height / 2) },
                                    function() { mouseMove(mainWindow.contentItem, away.x, away.y) })
        expectHighlightOnItsControl("settings reached with Tab", point,
                                    function() { reachWithTab(settings) },
                                    function() { settings.focus = false })

        var popup = PopupManager.showPopup("Settings")
        tryVerify(function() { return popup.opened }, patience)
        var box = findChild(popup.contentItem, "emittingStationBox")
        verify(box !== null)
        // Beside the box's square, inside the round halo around it.
        var halo = box.indicator.mapToItem(mainWindow.contentItem, -3, box.indicator.height / 2)
        expectHighlightOnItsControl("check box under the pointer", halo,
                                    function() { mouseMove(box, box.indicator.x + 9, box.height / 2) },
                                    function() { mouseMove(mainWindow.contentItem, away.x, away.y) })
        expectHighlightOnItsControl("check box reached with Tab", halo,
                                    function() { reachWithTab(box) },
                                    function() { box.focus = false })
        popup.close()
        tryVerify(function() { return !popup || !popup.visible }, patience)
    }

    function test_windowSizesInSequence() {
        tryCompare(child("networkButton"), "text", "OFFLINE", patience)
        var sizes = [[520, 640], [900, 640], [520, 640], [800, 900], [520, 640], [1200, 700], [640, 640], [520, 640]]
        for (var i = 0; i < sizes.length; ++i) {
            var label = "step " + (i + 1) + " at " + sizes[i][0] + "x" + sizes[i][1]
            resizeTo(sizes[i][0], sizes[i][1])
            var image = shoot((i + 1) + "_" + sizes[i][0] + "x" + sizes[i][1])
            checkRadios(label)
            checkNewestLineShown(label)
            checkColours(image, label)
        }
    }
}
