// Small helpers of the screens: COM frequency stepping, zero padding, frequency texts and the
// address check. One instance for the whole program.
.pragma library

// True for four dot-separated decimal numbers, each 0 to 255 written with one to three digits
// (leading zeros allowed), and nothing else.
function validateIPAddress(address) {
    var parts = String(address).split(".");
    if (parts.length !== 4)
        return false;
    for (var i = 0; i < parts.length; ++i) {
        if (!/^[0-9]{1,3}$/.test(parts[i]) || parseInt(parts[i], 10) > 255)
            return false;
    }
    return true;
}

// The number's decimal text, with "0" in front until it is at least size characters long.
function lpad(num, size) {
    var text = "" + num;
    while (text.length < size)
        text = "0" + text;
    return text;
}

// A frequency in kHz as MHz with three decimals (122800: "122.800"); "---.---" for 0 (no
// frequency). Integer arithmetic, so no value is ever rounded into its neighbour.
function frequencyText(kilohertz) {
    if (kilohertz === 0)
        return "---.---";
    return Math.floor(kilohertz / 1000) + "." + lpad(kilohertz % 1000, 3);
}

// The next (direction "increase") or previous COM frequency of base ("122.800") as a text.
// Mode "unit" steps the MHz (117 to 137, one at a time, wrapping round); any other mode steps the
// kHz within the MHz (0 to 990 in steps of 5, wrapping round), passing over the values ending in
// 20, 45, 70 and 95, which name no channel. The other part is kept: the kHz never carry into the
// MHz. type names the band and takes no part.
function slideFrequency(base, direction, mode, type) {
    if (direction === undefined)
        direction = "increase";
    if (mode === undefined)
        mode = "unit";
    if (type === undefined)
        type = "VHF";

    var parts = String(base).split(".");
    var megahertz = Number(parts[0]);
    var kilohertzText = parts.length > 1 ? parts[1] : "";
    while (kilohertzText.length < 3)
        kilohertzText += "0";
    var kilohertz = Number(kilohertzText);

    var unit = mode === "unit";
    var value = unit ? megahertz : kilohertz;
    var lower = unit ? 117 : 0;
    var upper = unit ? 137 : 990;
    var step = unit ? 1 : 5;
    if (direction !== "increase")
        step = -step;

    value += step;
    if (!unit && (value + 5) % 25 === 0)
        value += step;
    if (value > upper)
        value = lower;
    else if (value < lower)
        value = upper;

    if (unit)
        megahertz = value;
    else
        kilohertz = value;
    return megahertz + "." + lpad(kilohertz, 3);
}

// The text colour that reads best on a background: black ("#000000") or white ("#ffffff"),
// whichever contrasts more with it by the relative luminance of sRGB colours (on any background
// at least 4.58:1). background is a color or a "#rrggbb" text; an unknown text counts as black.
function textColorOn(background) {
    var red = 0, green = 0, blue = 0;
    if (typeof background === "string") {
        var match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(background);
        if (match !== null) {
            red = parseInt(match[1], 16) / 255;
            green = parseInt(match[2], 16) / 255;
            blue = parseInt(match[3], 16) / 255;
        }
    } else if (background !== null && background !== undefined) {
        red = background.r;
        green = background.g;
        blue = background.b;
    }
    function linear(channel) {
        return channel <= 0.04045 ? channel / 12.92 : Math.pow((channel + 0.055) / 1.055, 2.4);
    }
    var luminance = 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
    // Contrast with white (1.05 / (L + 0.05)) against contrast with black ((L + 0.05) / 0.05).
    return 1.05 / (luminance + 0.05) >= (luminance + 0.05) / 0.05 ? "#ffffff" : "#000000";
}
