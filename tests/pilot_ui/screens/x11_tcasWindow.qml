import QtQuick
import QtQuick.Controls
import QtTest
import PilotUi
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// The TCAS window as the TCAS button opens it (the popup manager's "TCAS"), on a private X server,
// its pixels read back from the server: a resolution advisory and a traffic advisory at the places
// computed from their records, their symbols' colours and extents read from the picture, the
// rings, standby, the filter and range rules on the picture, the buttons, and closing and
// opening again. Screenshots go to build/test-artifacts/.
TestCase {
    id: test
    name: "TcasWindow"
    when: windowShown

    // How long a wait for the program may take: each ends as soon as what it waits for is there,
    // and a loaded machine can take many seconds to hand a message over or show a frame.
    readonly property int patience: 60000

    ApplicationWindow {
        id: mainWindow
        x: 700
        y: 0
        width: 520
        height: 640
        visible: true
    }

    property var tcasWindow: null

    // The own aircraft: 50 N 8 E, heading 030, 10000 ft.
    readonly property real ownLatitude: 50.0
    readonly property real ownLongitude: 8.0
    readonly property real ownHeading: 30
    readonly property int ownAltitude: 10000

    function initTestCase() {
        Creator.setMainWindow(mainWindow)
        screenTest.setOwnAircraft(ownLatitude, ownLongitude, ownAltitude, ownAltitude, ownHeading, false)
        // RA: 3 NM north, 500 ft above, descending 1000 ft/min (label below, down arrow).
        screenTest.reportTraffic("RA1", 50.05, 8.0, 10500, -1000, "2", "4")
        // TA: about 4 NM east, 800 ft below, climbing 800 ft/min (label above, up arrow).
        screenTest.reportTraffic("TA1", 50.0, 8.1037, 9200, 800, "2", "3")
    }

    function init() {
        TCASViewModel.range = 10
        TCASViewModel.mode = TCASViewModel.TA_RA
        TCASViewModel.filter = TCASViewModel.NORMAL
        TCASViewModel.soundOn = true
        tcasWindow = PopupManager.showWindow("TCAS")
        verify(tcasWindow !== undefined && tcasWindow !== null)
        tryVerify(function() { return tcasWindow.visible }, patience)
    }

    function cleanup() {
        if (tcasWindow !== null && MainViewModel.tcasWindowVisible)
            tcasWindow.close()
        tcasWindow = null
    }

    function canvas() {
        return screenTest.childAt(tcasWindow, "tcasCanvas", 0)
    }

    function button(name) {
        return screenTest.childAt(tcasWindow, name, 0)
    }

    // A fresh paint of the canvas, read back from the X server once the window has shown it.
    function paintedImage() {
        var item = canvas()
        var painted = false
        var onPainted = function() { painted = true }
        item.painted.connect(onPainted)
        item.requestPaint()
        tryVerify(function() { return painted }, patience)
        item.painted.disconnect(onPainted)
        // The window's repaint timer brings a frame within a second.
        verify(waitForRendering(item, patience), "no frame shown")
        var image = screenTest.grabFromScreen(tcasWindow)
        verify(!image.isNull(), "no picture of the window")
        compare(image.width, tcasWindow.width)
        compare(image.height, tcasWindow.height)
        return image
    }

    // Colours at full strength, and (for the edges of shapes, which are smoothed) at half.
    function isRed(image, x, y) {
        return image.red(x, y) > 200 && image.green(x, y) < 70 && image.blue(x, y) < 70
    }
    function isYellow(image, x, y) {
        return image.red(x, y) > 200 && image.green(x, y) > 200 && image.blue(x, y) < 70
    }
    function isReddish(image, x, y) {
        return image.red(x, y) > 100 && image.green(x, y) < 50 && image.blue(x, y) < 50
    }
    function isYellowish(image, x, y) {
        var r = image.red(x, y), g = image.green(x, y)
        return r > 100 && g > 100 && Math.abs(r - g) < 30 && image.blue(x, y) < 50
    }
    function isWhite(image, x, y) {
        return image.red(x, y) > 200 && image.green(x, y) > 200 && image.blue(x, y) > 200
    }
    function isGray(image, x, y) {
        var r = image.red(x, y), g = image.green(x, y), b = image.blue(x, y)
        return r > 40 && Math.abs(r - g) < 20 && Math.abs(r - b) < 20 && r < 200
    }

    // The extent of a symbol read from the picture: from its centre pixel, how far the colour
    // reaches left, right, up and down.
    function extent(image, x, y, colourTest) {
        var cx = Math.round(x), cy = Math.round(y)
        var result = { left: cx, right: cx, top: cy, bottom: cy }
        while (result.left > 0 && colourTest(image, result.left - 1, cy)) --result.left
        while (result.right < image.width - 1 && colourTest(image, result.right + 1, cy)) ++result.right
        while (result.top > 0 && colourTest(image, cx, result.top - 1)) --result.top
        while (result.bottom < image.height - 1 && colourTest(image, cx, result.bottom + 1)) ++result.bottom
        return result
    }

    // Where a target must be drawn, computed here from its record's geometry.
    function expectedPlace(callsign) {
        var record = TCASViewModel.tcasTrafficList[callsign]
        var item = canvas()
        var radius = Math.min(item.width, item.height) / 2 - 10
        var bearing = record.calculateBearing(ownLatitude, ownLongitude, ownHeading)
        var distance = record.calculateDistance(ownLatitude, ownLongitude)
        return {
            x: item.width / 2 + Math.sin(bearing) * distance / TCASViewModel.range * radius,
            y: item.height / 2 - Math.cos(bearing) * distance / TCASViewModel.range * radius
        }
    }

    function count(image, colourTest, x0, y0, x1, y1) {
        var n = 0
        for (var y = Math.max(0, Math.floor(y0)); y <= Math.min(image.height - 1, y1); ++y)
            for (var x = Math.max(0, Math.floor(x0)); x <= Math.min(image.width - 1, x1); ++x)
                if (colourTest(image, x, y))
                    ++n
        return n
    }

    function test_01_windowFrame() {
        // The pictures below are read back from the X server.
        compare(Qt.platform.pluginName, "xcb")
        compare(tcasWindow.title, "TCAS")
        compare(tcasWindow.minimumWidth, 440)
        compare(tcasWindow.minimumHeight, 440)
        verify(MainViewModel.tcasWindowVisible)
        compare(tcasWindow.transientParent, mainWindow)
        compare(button("modeButton").text, "TA/RA")
        compare(button("filterButton").text, "NORM")
        compare(button("soundButton").text, "SND ON")
        compare(button("rangeDownButton").text, "-")
        compare(button("rangeUpButton").text, "+")
        compare(button("rangeDownButton").width, 50)
        compare(button("modeButton").width, 90)
        compare(button("soundButton").width, 100)
        compare(button("modeButton").font.pixelSize, 12)
    }

    function test_02_advisoriesAtTheirPlaces() {
        var image = paintedImage()
        image.save(screenTest.artifactsFolder + "/tcas_window_ra_ta.png")
        var item = canvas()

        // The resolution advisory: a red 8 px square centred on its computed place.
        var ra = expectedPlace("RA1")
        verify(isRed(image, Math.round(ra.x), Math.round(ra.y)), "no red at " + ra.x + "," + ra.y)
        var square = extent(image, ra.x, ra.y, isReddish)
        verify(Math.abs((square.left + square.right) / 2 - ra.x) <= 1, JSON.stringify(square) + " around " + ra.x)
        verify(Math.abs((square.top + square.bottom) / 2 - ra.y) <= 1, JSON.stringify(square) + " around " + ra.y)
        verify(square.right - square.left >= 7 && square.right - square.left <= 9, JSON.stringify(square))
        verify(square.bottom - square.top >= 7 && square.bottom - square.top <= 9, JSON.stringify(square))
        // Its label "+05" below the symbol and a down arrow to its right, both red.
        verify(count(image, isRed, ra.x - 8, ra.y + 5, ra.x + 20, ra.y + 16) > 10, "no red label below the RA")
        verify(count(image, isRed, ra.x + 7, ra.y - 5, ra.x + 9, ra.y + 5) >= 8, "no red arrow shaft")
        compare(count(image, isRed, ra.x - 8, ra.y - 22, ra.x + 20, ra.y - 8), 0)

        // The traffic advisory: a yellow disc of radius 5 on its computed place.
        var ta = expectedPlace("TA1")
        verify(isYellow(image, Math.round(ta.x), Math.round(ta.y)), "no yellow at " + ta.x + "," + ta.y)
        var disc = extent(image, ta.x, ta.y, isYellowish)
        verify(Math.abs((disc.left + disc.right) / 2 - ta.x) <= 1, JSON.stringify(disc) + " around " + ta.x)
        verify(Math.abs((disc.top + disc.bottom) / 2 - ta.y) <= 1, JSON.stringify(disc) + " around " + ta.y)
        verify(disc.right - disc.left >= 8 && disc.right - disc.left <= 11, JSON.stringify(disc))
        // Its label "-08" above and an up arrow, yellow.
        verify(count(image, isYellow, ta.x - 8, ta.y - 22, ta.x + 20, ta.y - 8) > 10, "no yellow label above the TA")
        verify(count(image, isYellow, ta.x + 7, ta.y - 5, ta.x + 9, ta.y + 5) >= 8, "no yellow arrow shaft")

        // Relative to the nose (heading 030): the RA, due north, lies up and left; the TA, due
        // east, up and right.
        verify(ra.x < item.width / 2 && ra.y < item.height / 2)
        verify(ta.x > item.width / 2 && ta.y < item.height / 2)

        // The own aircraft in yellow at the centre, the range ring in gray, the range text white.
        verify(isYellowish(image, Math.round(item.width / 2), Math.round(item.height / 2) + 8))
        var radius = Math.min(item.width, item.height) / 2 - 10
        verify(count(image, isGray, item.width / 2 - 3, item.height / 2 + radius - 2,
                     item.width / 2 + 3, item.height / 2 + radius + 2) > 0, "no range ring")
        verify(count(image, isWhite, 5, 45, 60, 62) > 10, "no range text")
    }

    function test_03_standbyDrawsNoTraffic() {
        TCASViewModel.mode = TCASViewModel.STANDBY
        compare(button("modeButton").text, "STBY")
        var image = paintedImage()
        image.save(screenTest.artifactsFolder + "/tcas_window_standby.png")
        var item = canvas()
        var ra = expectedPlace("RA1")
        var ta = expectedPlace("TA1")
        compare(count(image, isRed, ra.x - 5, ra.y - 5, ra.x + 5, ra.y + 5), 0)
        compare(count(image, isYellow, ta.x - 6, ta.y - 6, ta.x + 6, ta.y + 6), 0)
        // "T C A S    O F F" in red, centred 40 px above the centre (its baseline there).
        var cx = item.width / 2, cy = item.height / 2
        verify(count(image, isRed, cx - 70, cy - 54, cx + 70, cy - 38) > 30, "no standby text")
        compare(count(image, isRed, 0, cy - 54, cx - 75, cy - 38), 0)
        compare(count(image, isRed, cx + 75, cy - 54, item.width - 1, cy - 38), 0)
        // Rings, own aircraft and range text stay.
        verify(isYellowish(image, Math.round(cx), Math.round(cy) + 8))
        verify(count(image, isWhite, 5, 45, 60, 62) > 10)
    }

    function test_04_innerRingByRange() {
        TCASViewModel.mode = TCASViewModel.STANDBY
        TCASViewModel.range = 20
        var image = paintedImage()
        image.save(screenTest.artifactsFolder + "/tcas_window_range20.png")
        var item = canvas()
        var cx = item.width / 2, cy = item.height / 2
        var radius = Math.min(item.width, item.height) / 2 - 10
        // Twelve yellow dots on the 2 NM circle; the 12 o'clock one a pixel left and up.
        var r2 = radius / 20 * 2
        var dots = 0
        for (var k = 1; k <= 12; ++k) {
            var x = cx + r2 * Math.sin(k * Math.PI / 6) - (k % 3 === 0 ? 1 : 0)
            var y = cy - r2 * Math.cos(k * Math.PI / 6) - (k % 3 === 0 ? 1 : 0)
            if (count(image, isYellow, x - 1, y - 1, x + 1, y + 1) > 0)
                ++dots
        }
        compare(dots, 12)
        // No gray 10 NM ring at 20.
        var r10 = radius / 20 * 10
        compare(count(image, isGray, cx - 2, cy + r10 - 1, cx + 2, cy + r10 + 1), 0)

        TCASViewModel.range = 40
        image = paintedImage()
        image.save(screenTest.artifactsFolder + "/tcas_window_range40.png")
        r10 = radius / 40 * 10
        var gray = 0
        for (var a = 0; a < 360; a += 15) {
            var gx = cx + r10 * Math.sin(a * Math.PI / 180), gy = cy - r10 * Math.cos(a * Math.PI / 180)
            if (count(image, isGray, gx - 2, gy - 2, gx + 2, gy + 2) > 0)
                ++gray
        }
        verify(gray >= 20, "the 10 NM ring at 40: " + gray + " of 24 places")
        r2 = radius / 40 * 2
        compare(count(image, isYellow, cx + r2 * 0.5 - 1, cy - r2 * 0.87 - 1, cx + r2 * 0.5 + 1, cy - r2 * 0.87 + 1), 0)
    }

    // On the picture: a target 2800 ft above shows by ABV and ALL only; a target exactly 2700 ft
    // below shows by NORM; beyond the range or with its transponder off nothing is drawn.
    function test_05_filterAndRangeOnThePicture() {
        screenTest.reportTraffic("RA1", 50.05, 8.0, 12800, 0, "2", "4")
        var expected = { "0": true, "1": false, "2": true, "3": false }
        for (var filter = 0; filter <= 3; ++filter) {
            TCASViewModel.filter = filter
            var image = paintedImage()
            var ra = expectedPlace("RA1")
            compare(isRed(image, Math.round(ra.x), Math.round(ra.y)), expected[filter], "filter " + filter)
        }
        screenTest.reportTraffic("RA1", 50.05, 8.0, 7300, 0, "2", "4")
        TCASViewModel.filter = TCASViewModel.NORMAL
        var onBound = paintedImage()
        var place = expectedPlace("RA1")
        verify(isRed(onBound, Math.round(place.x), Math.round(place.y)))

        // 3.6 NM away: beyond a range of 3, within 5.
        screenTest.reportTraffic("RA1", 50.06, 8.0, 10500, 0, "2", "4")
        TCASViewModel.range = 3
        var beyond = paintedImage()
        compare(count(beyond, isRed, 0, 0, beyond.width - 1, beyond.height - 60), 0)
        TCASViewModel.range = 5
        var within = paintedImage()
        place = expectedPlace("RA1")
        verify(isRed(within, Math.round(place.x), Math.round(place.y)))

        screenTest.reportTraffic("RA1", 50.05, 8.0, 10500, -1000, "0", "4")
        var off = paintedImage()
        compare(count(off, isRed, 0, 0, off.width - 1, off.height - 60), 0)
        screenTest.reportTraffic("RA1", 50.05, 8.0, 10500, -1000, "2", "4")
    }

    function test_06_buttons() {
        mouseClick(button("rangeUpButton"))
        compare(TCASViewModel.range, 15)
        mouseClick(button("rangeDownButton"))
        mouseClick(button("rangeDownButton"))
        compare(TCASViewModel.range, 5)
        mouseClick(button("modeButton"))
        compare(TCASViewModel.mode, TCASViewModel.STANDBY)
        compare(button("modeButton").text, "STBY")
        mouseClick(button("modeButton"))
        compare(button("modeButton").text, "TA")
        mouseClick(button("filterButton"))
        compare(button("filterButton").text, "ABV")
        mouseClick(button("filterButton"))
        compare(button("filterButton").text, "BLW")
        mouseClick(button("filterButton"))
        compare(button("filterButton").text, "ALL")
        mouseClick(button("soundButton"))
        compare(TCASViewModel.soundOn, false)
        compare(button("soundButton").text, "SND OFF")
        // The range text follows at once.
        var image = paintedImage()
        verify(count(image, isWhite, 5, 45, 60, 62) > 10)
    }

    function test_07_closeAndOpenAgainKeepsTheSettings() {
        TCASViewModel.range = 40
        TCASViewModel.filter = TCASViewModel.BELOW
        TCASViewModel.soundOn = false
        var first = tcasWindow
        first.close()
        compare(MainViewModel.tcasWindowVisible, false)
        tryVerify(function() { return screenTest.countChildren(mainWindow, "tcasCanvas") === 0 }, patience)
        // A close request with no window does nothing.
        MainViewModel.closeTCASWindow()
        compare(MainViewModel.tcasWindowVisible, false)

        tcasWindow = PopupManager.showWindow("TCAS")
        tryVerify(function() { return tcasWindow.visible }, patience)
        verify(tcasWindow !== first)
        verify(MainViewModel.tcasWindowVisible)
        compare(button("filterButton").text, "BLW")
        compare(button("soundButton").text, "SND OFF")
        compare(TCASViewModel.range, 40)
    }

    function test_08_closeRequestOfTheMainLayer() {
        var closing = tcasWindow
        MainViewModel.closeTCASWindow()
        compare(MainViewModel.tcasWindowVisible, false)
        verify(!closing.visible)
        tryVerify(function() { return screenTest.countChildren(mainWindow, "tcasCanvas") === 0 }, patience)
        // The destroyed window's connections are gone: changes repaint nothing and raise nothing.
        screenTest.startRecording()
        TCASViewModel.changeMode()
        MainViewModel.closeTCASWindow()
        wait(50)
        screenTest.stopRecording()
        compare(screenTest.messages().filter(function(m) { return m.indexOf("TypeError") >= 0 }), [])
        tcasWindow = null
    }
}
