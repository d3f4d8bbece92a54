// The TCAS display's rules, as plain functions: where a target lies on the plan display, whether
// it is drawn (transponder, range, altitude filter), its symbol and label, the rings and the
// buttons' texts. The TCAS window's canvas draws with them.
.pragma library

// The numbers of TCASViewModel.Mode, TCASViewModel.Filter and TCASTrafficModel.TrafficType.
var Mode = { STANDBY: 0, TA: 1, TA_RA: 2 };
var Filter = { ALL: 0, NORMAL: 1, ABOVE: 2, BELOW: 3 };
var TrafficType = { OTHER_TRAFFIC: 1, PROXIMATE_TRAFFIC: 2, TRAFFIC_ADVISORY: 3, RESOLUTION_ADVISORY: 4 };

// Below this range the 2 NM circle is marked by dots; from it on the 10 NM ring is drawn.
var DashedInnerRingRange = 21;
// Faster than this (feet per minute, up or down) a target gets a climb or descent arrow.
var ArrowVerticalSpeed = 499;

function modeText(mode) {
    if (mode === Mode.STANDBY)
        return "STBY";
    if (mode === Mode.TA)
        return "TA";
    return "TA/RA";
}

function filterText(filter) {
    if (filter === Filter.ALL)
        return "ALL";
    if (filter === Filter.NORMAL)
        return "NORM";
    if (filter === Filter.ABOVE)
        return "ABV";
    return "BLW";
}

function soundText(soundOn) {
    return soundOn ? "SND ON" : "SND OFF";
}

function rangeText(range) {
    return "RNG " + range;
}

// The display's centre and the radius of its range ring for a canvas of that size.
function geometry(width, height) {
    return { cx: width / 2, cy: height / 2, radius: Math.min(width, height) / 2 - 10 };
}

// Whether the altitude filter shows a target relativeAltitude feet above (negative: below) the
// own aircraft; a target on a bound is shown.
function passesFilter(filter, relativeAltitude) {
    var r = relativeAltitude;
    if (filter === Filter.NORMAL)
        return r >= -2700 && r <= 2700;
    if (filter === Filter.ABOVE)
        return r >= -2700 && r <= 9900;
    if (filter === Filter.BELOW)
        return r >= -9900 && r <= 2700;
    return true;
}

// Whether a target is drawn at all: its transponder is on, it lies within the range and the
// filter passes it.
function isDrawn(xpdrMode, distance, range, filter, relativeAltitude) {
    if (String(xpdrMode) === "0")
        return false;
    if (distance > range)
        return false;
    return passesFilter(filter, relativeAltitude);
}

// The target's place: bearing in radians clockwise from the nose, distance in nautical miles.
function targetPosition(geo, range, bearing, distance) {
    var scale = distance / range * geo.radius;
    return { x: geo.cx + Math.sin(bearing) * scale, y: geo.cy - Math.cos(bearing) * scale };
}

// "diamond" (hollow), "filledDiamond", "disc", "square", or "" for no symbol.
function symbolKind(trafficType) {
    switch (trafficType) {
    case TrafficType.OTHER_TRAFFIC: return "diamond";
    case TrafficType.PROXIMATE_TRAFFIC: return "filledDiamond";
    case TrafficType.TRAFFIC_ADVISORY: return "disc";
    case TrafficType.RESOLUTION_ADVISORY: return "square";
    default: return "";
    }
}

// The colour of the label and the arrow (the symbol of an advisory has it too).
function labelColour(trafficType) {
    if (trafficType === TrafficType.TRAFFIC_ADVISORY)
        return "yellow";
    if (trafficType === TrafficType.RESOLUTION_ADVISORY)
        return "red";
    return "white";
}

// The label's start and baseline: below the symbol while descending, else above.
function labelPosition(x, y, verticalSpeed) {
    return { x: x - 8, y: verticalSpeed < 0 ? y + 15 : y - 10 };
}

// The arrow's strokes as [x1, y1, x2, y2] lines (the shaft first), none for a target that climbs
// or descends no faster than 499 ft/min.
function arrowLines(x, y, verticalSpeed) {
    if (Math.abs(verticalSpeed) <= ArrowVerticalSpeed)
        return [];
    var lines = [[x + 8, y - 5, x + 8, y + 5]];
    if (verticalSpeed < 0) {
        lines.push([x + 8, y + 5, x + 5, y + 2]);
        lines.push([x + 8, y + 5, x + 11, y + 2]);
    } else {
        lines.push([x + 8, y - 5, x + 5, y - 1]);
        lines.push([x + 8, y - 5, x + 11, y - 1]);
    }
    return lines;
}

// The inner ring: below range 21 the corners of the twelve 1 px dots on the 2 NM circle (at 3, 6,
// 9 and 12 o'clock one pixel further left and up), else an empty list and the 10 NM ring's
// radius.
function innerRing(geo, range) {
    if (range >= DashedInnerRingRange)
        return { dots: [], ringRadius: geo.radius / range * 10 };
    var r2 = geo.radius / range * 2;
    var dots = [];
    for (var k = 1; k <= 12; ++k) {
        var angle = k * 30 * Math.PI / 180;
        var x = geo.cx + r2 * Math.sin(angle);
        var y = geo.cy - r2 * Math.cos(angle);
        if (k % 3 === 0) {
            x -= 1;
            y -= 1;
        }
        dots.push({ x: x, y: y });
    }
    return { dots: dots, ringRadius: 0 };
}
