// Checks of what the pilot types into the forms' fields, as plain functions. Each takes the
// field's whole text as it would be after the keystroke and answers with an object:
//   refuse  true: the keystroke is taken back (the text can never become a valid value);
//   reason  why the text is not a value yet (empty when it is one), shown beside the field;
//   value   the value to hand to the view model (only when reason is empty).
// The fields refuse what can never be valid and say why; a text that is only incomplete (empty,
// a lone minus sign, a trailing point) stays, with the reason, and reaches no view model.
.pragma library

// Network callsigns: letters, digits, "_" and "-".
var callsignCharacters = /^[A-Za-z0-9_-]*$/;
var callsignReason = "Letters, digits, _ and - only";

function result(refuse, reason, value) {
    return { refuse: refuse, reason: reason, value: value };
}

// A callsign; empty is allowed here (the forms' own rules say what an empty one does).
function callsign(text) {
    if (!callsignCharacters.test(text))
        return result(true, callsignReason, undefined);
    return result(false, "", text);
}

// A TCP port, 1 to 65535, in decimal digits.
function port(text) {
    var reason = "A port from 1 to 65535";
    if (!/^[0-9]*$/.test(text))
        return result(true, reason, undefined);
    if (text.length === 0)
        return result(false, reason, undefined);
    var value = parseInt(text, 10);
    if (value > 65535)
        return result(true, reason, undefined);
    if (value < 1)
        return result(false, reason, undefined);
    return result(false, "", value);
}

// A decimal number from low to high in standard notation with a decimal point (an optional minus
// sign, digits, an optional point and decimals); integer: digits only, no point.
function number(text, low, high, integer) {
    var reason = (integer ? "A whole number from " : "A number from ") + low + " to " + high;
    var shape = integer ? /^-?[0-9]*$/ : /^-?[0-9]*(\.[0-9]*)?$/;
    if (!shape.test(text) || (low >= 0 && text.charAt(0) === "-"))
        return result(true, reason, undefined);
    var complete = integer ? /^-?[0-9]+$/ : /^-?[0-9]+(\.[0-9]+)?$/;
    if (!complete.test(text)) {
        // Incomplete: still refused when what stands already lies beyond the limits.
        var start = parseFloat(text);
        if (!isNaN(start) && (start > high || start < low))
            return result(true, reason, undefined);
        return result(false, reason, undefined);
    }
    var value = parseFloat(text);
    if (value < low || value > high)
        return result(true, reason, undefined);
    return result(false, "", value);
}

function longitude(text) {
    return number(text, -180, 180, false);
}

function latitude(text) {
    return number(text, -90, 90, false);
}

function heading(text) {
    return number(text, 0, 359, true);
}
