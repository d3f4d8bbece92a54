import QtQuick
import QtTest
import PilotUi
import PilotUi.ViewModels 1.0

// The TCAS display's rules by tables: the altitude filter with its bounds, what is never drawn,
// the display's geometry, a target's place, its label and arrow, the rings and the buttons' texts.
TestCase {
    name: "TcasDisplay"

    function test_filter_data() {
        var f = TcasDisplay.Filter
        return [
            { tag: "2800 above, ALL", filter: f.ALL, r: 2800, shown: true },
            { tag: "2800 above, NORM", filter: f.NORMAL, r: 2800, shown: false },
            { tag: "2800 above, ABV", filter: f.ABOVE, r: 2800, shown: true },
            { tag: "2800 above, BLW", filter: f.BELOW, r: 2800, shown: false },
            { tag: "2800 below, ALL", filter: f.ALL, r: -2800, shown: true },
            { tag: "2800 below, NORM", filter: f.NORMAL, r: -2800, shown: false },
            { tag: "2800 below, ABV", filter: f.ABOVE, r: -2800, shown: false },
            { tag: "2800 below, BLW", filter: f.BELOW, r: -2800, shown: true },
            { tag: "2700 above, NORM", filter: f.NORMAL, r: 2700, shown: true },
            { tag: "2700 below, NORM", filter: f.NORMAL, r: -2700, shown: true },
            { tag: "2700 below, ABV", filter: f.ABOVE, r: -2700, shown: true },
            { tag: "2701 below, ABV", filter: f.ABOVE, r: -2701, shown: false },
            { tag: "9900 above, ABV", filter: f.ABOVE, r: 9900, shown: true },
            { tag: "9901 above, ABV", filter: f.ABOVE, r: 9901, shown: false },
            { tag: "2700 above, BLW", filter: f.BELOW, r: 2700, shown: true },
            { tag: "9900 below, BLW", filter: f.BELOW, r: -9900, shown: true },
            { tag: "9901 below, BLW", filter: f.BELOW, r: -9901, shown: false },
            { tag: "50000 above, ALL", filter: f.ALL, r: 50000, shown: true },
            { tag: "level, every filter", filter: f.NORMAL, r: 0, shown: true }
        ]
    }

    function test_filter(data) {
        compare(TcasDisplay.passesFilter(data.filter, data.r), data.shown)
        compare(TcasDisplay.isDrawn("2", 1, 10, data.filter, data.r), data.shown)
    }

    function test_neverDrawn_data() {
        return [
            { tag: "transponder off", xpdr: "0", distance: 1, range: 10, drawn: false },
            { tag: "transponder off, close", xpdr: "0", distance: 0, range: 40, drawn: false },
            { tag: "beyond the range", xpdr: "2", distance: 10.01, range: 10, drawn: false },
            { tag: "on the range ring", xpdr: "2", distance: 10, range: 10, drawn: true },
            { tag: "transponder mode 1", xpdr: "1", distance: 3, range: 3, drawn: true },
            { tag: "transponder text empty", xpdr: "", distance: 3, range: 5, drawn: true }
        ]
    }

    function test_neverDrawn(data) {
        compare(TcasDisplay.isDrawn(data.xpdr, data.distance, data.range, TcasDisplay.Filter.ALL, 0), data.drawn)
    }

    function test_geometry() {
        var geo = TcasDisplay.geometry(440, 600)
        compare(geo.radius, 210)
        compare(geo.cx, 220)
        compare(geo.cy, 300)
        geo = TcasDisplay.geometry(700, 500)
        compare(geo.radius, 240)
        compare(geo.cx, 350)
        compare(geo.cy, 250)
    }

    function test_position_data() {
        return [
            { tag: "ahead", bearing: 0, distance: 5, range: 10, x: 220, y: 195 },
            { tag: "right", bearing: Math.PI / 2, distance: 5, range: 10, x: 325, y: 300 },
            { tag: "behind", bearing: Math.PI, distance: 10, range: 10, x: 220, y: 510 },
            { tag: "left, negative bearing", bearing: -Math.PI / 2, distance: 2.5, range: 5, x: 115, y: 300 },
            { tag: "left, bearing above 2 pi", bearing: 2 * Math.PI + 3 * Math.PI / 2, distance: 40, range: 40, x: 10, y: 300 },
            { tag: "ahead right at 45 degrees", bearing: Math.PI / 4, distance: 20, range: 20,
              x: 220 + 210 * Math.SQRT1_2, y: 300 - 210 * Math.SQRT1_2 }
        ]
    }

    function test_position(data) {
        var place = TcasDisplay.targetPosition(TcasDisplay.geometry(440, 600), data.range, data.bearing, data.distance)
        fuzzyCompare(place.x, data.x, 1e-9)
        fuzzyCompare(place.y, data.y, 1e-9)
    }

    function test_symbolAndColour_data() {
        var t = TcasDisplay.TrafficType
        return [
            { tag: "other", type: t.OTHER_TRAFFIC, symbol: "diamond", colour: "white" },
            { tag: "proximate", type: t.PROXIMATE_TRAFFIC, symbol: "filledDiamond", colour: "white" },
            { tag: "traffic advisory", type: t.TRAFFIC_ADVISORY, symbol: "disc", colour: "yellow" },
            { tag: "resolution advisory", type: t.RESOLUTION_ADVISORY, symbol: "square", colour: "red" },
            { tag: "unknown", type: 7, symbol: "", colour: "white" }
        ]
    }

    function test_symbolAndColour(data) {
        compare(TcasDisplay.symbolKind(data.type), data.symbol)
        compare(TcasDisplay.labelColour(data.type), data.colour)
    }

    function test_labelAndArrow_data() {
        return [
            { tag: "descending 500", vs: -500, labelY: 115, arrow: "down" },
            { tag: "descending 499", vs: -499, labelY: 115, arrow: "" },
            { tag: "descending 1", vs: -1, labelY: 115, arrow: "" },
            { tag: "level", vs: 0, labelY: 90, arrow: "" },
            { tag: "climbing 499", vs: 499, labelY: 90, arrow: "" },
            { tag: "climbing 500", vs: 500, labelY: 90, arrow: "up" }
        ]
    }

    function test_labelAndArrow(data) {
        var label = TcasDisplay.labelPosition(50, 100, data.vs)
        compare(label.x, 42)
        compare(label.y, data.labelY)
        var lines = TcasDisplay.arrowLines(50, 100, data.vs)
        if (data.arrow === "") {
            compare(lines, [])
        } else if (data.arrow === "down") {
            compare(lines, [[58, 95, 58, 105], [58, 105, 55, 102], [58, 105, 61, 102]])
        } else {
            compare(lines, [[58, 95, 58, 105], [58, 95, 55, 99], [58, 95, 61, 99]])
        }
    }

    function test_innerRingDots() {
        var geo = TcasDisplay.geometry(440, 440)
        var ring = TcasDisplay.innerRing(geo, 20)
        compare(ring.dots.length, 12)
        compare(ring.ringRadius, 0)
        var r2 = 210 / 20 * 2
        // 12 o'clock: one pixel left and up of the circle's top.
        fuzzyCompare(ring.dots[11].x, 219, 1e-9)
        fuzzyCompare(ring.dots[11].y, 220 - r2 - 1, 1e-9)
        // 3 o'clock likewise, 1 o'clock on the circle itself.
        fuzzyCompare(ring.dots[2].x, 220 + r2 - 1, 1e-9)
        fuzzyCompare(ring.dots[2].y, 219, 1e-9)
        fuzzyCompare(ring.dots[0].x, 220 + r2 * 0.5, 1e-9)
        fuzzyCompare(ring.dots[0].y, 220 - r2 * Math.sqrt(3) / 2, 1e-9)
        compare(TcasDisplay.innerRing(geo, 3).dots.length, 12)
    }

    function test_innerRingDashedFrom21() {
        var geo = TcasDisplay.geometry(440, 440)
        var ring = TcasDisplay.innerRing(geo, 40)
        compare(ring.dots, [])
        compare(ring.ringRadius, 210 / 40 * 10)
        compare(TcasDisplay.innerRing(geo, 21).dots, [])
    }

    function test_texts() {
        compare(TcasDisplay.modeText(TcasDisplay.Mode.STANDBY), "STBY")
        compare(TcasDisplay.modeText(TcasDisplay.Mode.TA), "TA")
        compare(TcasDisplay.modeText(TcasDisplay.Mode.TA_RA), "TA/RA")
        compare(TcasDisplay.filterText(TcasDisplay.Filter.ALL), "ALL")
        compare(TcasDisplay.filterText(TcasDisplay.Filter.NORMAL), "NORM")
        compare(TcasDisplay.filterText(TcasDisplay.Filter.ABOVE), "ABV")
        compare(TcasDisplay.filterText(TcasDisplay.Filter.BELOW), "BLW")
        compare(TcasDisplay.soundText(true), "SND ON")
        compare(TcasDisplay.soundText(false), "SND OFF")
        compare(TcasDisplay.rangeText(15), "RNG 15")
    }

    // The library's numbers are those of the view model's and the records' enumerations.
    function test_numbersMatchTheViewModels() {
        for (var mode in TcasDisplay.Mode)
            compare(TcasDisplay.Mode[mode], TCASViewModel[mode], mode)
        for (var filter in TcasDisplay.Filter)
            compare(TcasDisplay.Filter[filter], TCASViewModel[filter], filter)
        for (var type in TcasDisplay.TrafficType)
            compare(TcasDisplay.TrafficType[type], TCASTrafficModel[type], type)
        compare(Object.keys(TcasDisplay.Mode).length, 3)
        compare(Object.keys(TcasDisplay.Filter).length, 4)
        compare(Object.keys(TcasDisplay.TrafficType).length, 4)
    }
}
