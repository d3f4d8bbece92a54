// The fixed entries of the Auto UNICOM panels' lists that more than one panel offers, and the
// oceanic track names.
.pragma library

var situations = ["", "on airway", "tracking direct", "direct", "leaving", "passing", "joining", "overhead"];

var fixTypes = ["", "intersection", "VOR", "NDB", "FAF", "IAF", "transition"];

// Numeric entries { text, value }: an empty entry (0), then from first to last in steps, each
// entry's text made from its number by the function and its value the number times the factor.
function numberEntries(first, last, step, textOf, factor) {
    var entries = [{ text: "", value: 0 }];
    for (var n = first; step > 0 ? n <= last : n >= last; n += step)
        entries.push({ text: textOf(n), value: n * factor });
    return entries;
}

function padded(number, width) {
    var text = String(Math.abs(number));
    while (text.length < width)
        text = "0" + text;
    return text;
}

// The names of the oceanic tracks by routing mode (0 NAT, 1 PACOTS, 2 random routing) and
// direction ("eastbound" or "westbound"); random routing has one empty name.
function trackNames(mode, direction) {
    var eastbound = direction === "eastbound";
    if (mode === 0) {
        return eastbound ? ["PAPA", "ROMEO", "SIERRA", "TANGO", "UNIFORM", "VICTOR", "WHISKEY", "X-RAY", "YANKEY", "ZULU"]
                         : ["ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT", "GOLF", "HOTEL", "JULIET", "KILO",
                            "LIMA", "MIKE"];
    }
    if (mode === 1) {
        return eastbound ? ["1", "2", "3", "4", "8", "11", "12", "14", "15"]
                         : ["ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT", "HOTEL", "INDIA", "JULIET", "KILO",
                            "MIKE"];
    }
    return [""];
}

// A latitude as the oceanic panel shows it: two digits and N (0 and above) or S (45N, 05S).
function latitudeText(degrees) {
    return padded(degrees, 2) + (degrees >= 0 ? "N" : "S");
}

// A longitude: three digits and W (0 and above) or E (030W, 010E).
function longitudeText(degrees) {
    return padded(degrees, 3) + (degrees >= 0 ? "W" : "E");
}
