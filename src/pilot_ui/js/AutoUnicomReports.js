// The Auto UNICOM assistant's logic, as plain functions of the values they are given: the report
// (or the reasons it cannot be made) for each flight stage, the stage that follows a sent report,
// the altitude formats, the route's fix list, the METAR request and the cut of a text to send.
// The window reads the state, the flight plan and the simulator and hands them in; nothing here
// reads or writes anything else, so every function is tested by tables.
.pragma library

// The numbers of AutoUnicomViewModel.FlightStage and .OceanicMode.
var Stage = {
    NONE: 0,
    PUSH_AND_START: 1,
    TAXI_TO_RUNWAY: 2,
    HOLD_SHORT: 3,
    BACKTRACK_RUNWAY: 4,
    INTERSECTION_TAKE_OFF: 5,
    TAKE_OFF: 6,
    AIRBORNE: 7,
    ON_CLIMB: 8,
    CRUISE: 9,
    STEP_CLIMB_DESCENT: 10,
    TOP_OF_DESCENT: 11,
    ON_DESCENT: 12,
    APPROACH: 13,
    MISSED_APPROACH: 14,
    ON_FINAL: 15,
    SHORT_FINAL: 16,
    RUNWAY_VACATED: 17,
    ENTERING_HOLD: 18,
    HOLDING: 19,
    HOLDING_DESCENT: 20,
    EXITING_HOLD: 21,
    DIVERTING: 22,
    APPROACHING_OCA: 23,
    ENTERING_OCA: 24,
    POSITION_REPORT: 25,
    EXITING_OCA: 26,
    DOWNWIND: 27,
    BASE: 28,
    ON_FINAL_VFR: 29,
    END_OF_FLIGHT: 30
};

var OceanicMode = {
    NAT: 0,
    PACOTS: 1,
    RANDOM_ROUTING: 2
};

// The texts shown in red instead of a report.
var Errors = {
    runway: "A runway MUST be selected before this message can be generated",
    intersection: "Please use the holding point as your taxiway intersection, this MUST be done before the message can be generated",
    intersectionRunway: "The runway MUST be selected before this message can be generated",
    cruise: "Cruise message needs additional options (check Enroute tab).",
    sameAltitude: "Selected altitude is the same as the current altitude",
    holdWaypoint: "A holding waypoint must be selected before this message can be generated",
    holdLength: "A holding length must be selected before this message can be generated",
    holdAltitude: "A holding altitude must be selected before this message can be generated",
    holdExit: "A holding exit must be selected before this message can be generated",
    endOfFlight: "Thank you for using Auto Unicom.",
    welcome: "Welcome to Auto Unicom. Please double check your messages before sending!",
    currentPoint: "The current waypoint (or its latitude and longitude) MUST be selected before this message can be generated",
    nextPoint: "The next waypoint (or its latitude and longitude) MUST be selected before this message can be generated"
};

// The longest text handed on for sending.
var MaximumMessageLength = 254;

function text(value) {
    return value === undefined || value === null ? "" : String(value);
}

function number(value) {
    var n = Number(value);
    return isFinite(n) ? n : 0;
}

// Fills the template's place markers %1 to %99 in rising order: the first value replaces every
// marker of the lowest number, the second those of the next, and so on. Only the template's own
// markers are filled; a marker-like text inside a value (a pilot's "%1") stays as it is.
function fill(template, values) {
    var pieces = [];
    var numbers = [];
    var pattern = /%(\d\d?)/g;
    var last = 0;
    var match;
    while ((match = pattern.exec(template)) !== null) {
        pieces.push(template.substring(last, match.index));
        var n = parseInt(match[1], 10);
        pieces.push({ marker: n, raw: match[0] });
        if (n > 0 && numbers.indexOf(n) < 0)
            numbers.push(n);
        last = pattern.lastIndex;
    }
    pieces.push(template.substring(last));
    numbers.sort(function (a, b) { return a - b; });
    var result = "";
    for (var i = 0; i < pieces.length; ++i) {
        var piece = pieces[i];
        if (typeof piece === "string") {
            result += piece;
            continue;
        }
        var index = numbers.indexOf(piece.marker);
        result += index >= 0 && index < values.length ? text(values[index]) : piece.raw;
    }
    return result;
}

// Halves upwards: 34.5 hundreds becomes 35.
function roundHundreds(feet) {
    return Math.round(number(feet) / 100);
}

// "3500ft": the altitude to the nearest 100 ft.
function formatAltitude(feet) {
    return fill("%1ft", [roundHundreds(feet) * 100]);
}

// "FL350", "FL70": the altitude in hundreds of feet.
function formatFlightLevel(feet) {
    return fill("FL%1", [roundHundreds(feet)]);
}

// A given altitude in feet (with the same value as its pressure altitude) or the aircraft's, by
// the transition altitude, or with checkTransitionLevel by the transition level.
function altitudeOrLevel(altitude, pressureAltitude, state, checkTransitionLevel) {
    if (checkTransitionLevel === true) {
        if (roundHundreds(pressureAltitude) < number(state.transitionLevel))
            return formatAltitude(altitude);
        return formatFlightLevel(pressureAltitude);
    }
    if (number(altitude) <= number(state.transitionAltitude))
        return formatAltitude(altitude);
    return formatFlightLevel(pressureAltitude);
}

// The aircraft's present altitude (the state's altitude and pressure altitude).
function currentAltitudeOrFlightLevel(state, checkTransitionLevel) {
    return altitudeOrLevel(state.altitude, state.pressureAltitude, state, checkTransitionLevel);
}

// A chosen altitude (initial climb, step altitude).
function altitudeOrFlightLevel(state, feet, checkTransitionLevel) {
    return altitudeOrLevel(feet, feet, state, checkTransitionLevel);
}

// The flight plan's values that the reports use, all empty when the plan is not valid. The plan
// is a FlightPlanModel or any object with its members.
function flightPlanValues(plan) {
    var valid = plan !== undefined && plan !== null && plan.isValid === true;
    function read(name) {
        if (!valid)
            return "";
        var member = plan[name];
        return text(typeof member === "function" ? member.call(plan) : member);
    }
    return {
        valid: valid,
        departure: read("departureAirport"),
        destination: read("destinationAirport"),
        alternate: read("alternateAirport"),
        secondAlternate: read("secondAlternateAirport"),
        rules: read("flightRules"),
        type: read("aircraftType"),
        planned: read("plannedAltitude"),
        route: read("route")
    };
}

// What the composition copies from the flight plan into the state, by state property.
function airportCopies(planValues) {
    return {
        departureAirport: planValues.departure,
        arrivalAirport: planValues.destination,
        firstAlternateAirport: planValues.alternate,
        secondAlternateAirport: planValues.secondAlternate
    };
}

function padLeft(value, width) {
    var s = text(value);
    var negative = s.charAt(0) === "-";
    var digits = negative ? s.substring(1) : s;
    while (digits.length + (negative ? 1 : 0) < width)
        digits = "0" + digits;
    return (negative ? "-" : "") + digits;
}

var departurePhrases = {
    "Left Downwind": ", departing via left downwind",
    "Right Downwind": ", departing via right downwind",
    "Visual": ", visual departure",
    "Straight Out": ", straight out departure",
    "To The North": ", departing to the NORTH",
    "To The East": ", departing to the EAST",
    "To The South": ", departing to the SOUTH",
    "To The West": ", departing to the WEST"
};

var cruiseSituations = {
    "on airway": " on the %1 airway%2",
    "tracking direct": " tracking direct %1%2, then, continue as filed %3",
    "direct": " proceeding direct %1%2%3",
    "leaving": " leaving the %1%2, then, continuing as filed %3",
    "joining": " joining the %1%2, then, continuing as filed %3",
    "passing": " passing over %1%2, then, continuing as filed %3",
    "overhead": " is overhead %1%2, continuing as filed %3"
};

var holdReasons = {
    "Too heavy": "Traffic, %1, entering a hold over %2%3, as we jettison some excess fuel",
    "Due to weather": "Traffic, %1, entering a hold over %2%3, due to weather",
    "Due to traffic congestion": "Traffic, %1, entering a hold over %2%3, due to traffic congestion"
};

// The report of the state's flight stage: { message, errors }. While errors is not empty the
// window shows them instead of the message and cannot send. The state is AutoUnicomViewModel (or
// an object with its properties), planValues comes from flightPlanValues and airborne tells that
// the aircraft is off the ground.
function composeMessage(state, planValues, airborne) {
    var s = state;
    var p = planValues;
    var errors = [];
    var message = "";

    var dep = p.departure;
    var type = p.type;
    var rules = p.rules;
    var planned = p.planned;
    var arr = s.diversionActive === true && text(s.diversionAirport) !== "" ? text(s.diversionAirport)
                                                                             : p.destination;
    var depRwy = text(s.departureRunwayNumber) + text(s.departureRunwayDesignator);
    var arrRwy = text(s.arrivalRunwayNumber) + text(s.arrivalRunwayDesignator);
    var depRunwayMissing = text(s.departureRunwayNumber) === "";
    var arrRunwayMissing = text(s.arrivalRunwayNumber) === "";

    var parkingType = text(s.parkingType);
    var gate = text(s.gateNumber);
    var intersection = text(s.intersection);
    var route = text(s.taxiRoute).trim();
    var routePhrase = route !== "" ? " via " + route : "";
    var sid = text(s.sid);
    var nav = text(s.nav);
    var navPhrase = nav !== "" ? " " + nav : "";
    var waypoint = text(s.flightPlanNextWaypoint);
    var trackType = text(s.trackType);
    var stepAltitude = number(s.stepClimbAltitude);

    function now() { return currentAltitudeOrFlightLevel(s, false); }
    function nowLevel() { return currentAltitudeOrFlightLevel(s, true); }
    function fmt(feet) { return altitudeOrFlightLevel(s, feet, false); }
    function fmtLevel(feet) { return altitudeOrFlightLevel(s, feet, true); }

    function departurePhrase() {
        var phrase = "";
        if (sid.trim() !== "")
            phrase = ", " + sid.trim() + " departure";
        var other = text(s.otherDeparture);
        if (other !== "")
            phrase = ", " + other;
        if (departurePhrases.hasOwnProperty(other))
            phrase = departurePhrases[other];
        return phrase;
    }

    function climbPhrase() {
        var climb = number(s.initialClimbAltitude);
        return climb > 0 ? ", initial climb " + fmt(climb) : "";
    }

    var holdTarget = text(s.holdWaypoint) + navPhrase;
    function holdInstructions() {
        if (s.holdAsPublished === true)
            return " as published";
        var result = fill(", %1", [s.holdDirection]);
        result += fill(", inbound track %1 degrees", [padLeft(s.holdInboundTrack, 3)]);
        if (text(s.holdLength) !== "")
            result += fill(", %1 legs", [s.holdLength]);
        return result;
    }
    function holdWaypointError() {
        if (text(s.holdWaypoint) === "")
            return Errors.holdWaypoint;
        return "";
    }
    function holdErrors() {
        var first = holdWaypointError();
        if (first !== "")
            return first;
        if (s.holdAsPublished !== true && text(s.holdLength) === "")
            return Errors.holdLength;
        return "";
    }

    function descentSituation() {
        var phrase = "";
        if (trackType !== "" && waypoint !== "")
            phrase = trackType + " " + waypoint;
        else if (trackType !== "" && text(s.misc) !== "")
            phrase = trackType + " " + text(s.misc);
        else
            return "";
        return phrase + (nav !== "" ? " " + nav + ", " : ", ");
    }
    function descentMessage(approachKind) {
        var inbound = text(s.inboundFrom) !== "" ? "inbound from the " + text(s.inboundFrom) + ", " : "";
        var star = text(s.star) !== "" ? "on the " + text(s.star) + " arrival, " : "";
        var approach = approachKind === "" ? "for runway " : "for " + approachKind + " approach runway ";
        return fill("%1 Traffic, %2 %3%4%5%6%7, on descent passing %8",
                    [arr, type, inbound, descentSituation(), star, approach, arrRwy, nowLevel()]);
    }

    function circuitMessage(template) {
        var entry = text(s.circEntry) !== "" ? fill(" %1", [s.circEntry]) : "";
        var direction = text(s.circDirection) !== "" ? fill(" %1-hand", [text(s.circDirection).toLowerCase()]) : "";
        return fill(template, [arr, type, entry, direction, arrRwy]);
    }

    var mode = number(s.oceanicMode);
    function oceanicAddress() {
        if (mode === OceanicMode.NAT)
            return "North Atlantic Traffic";
        if (mode === OceanicMode.PACOTS)
            return "Pacific Traffic";
        if (mode === OceanicMode.RANDOM_ROUTING)
            return "Oceanic Traffic";
        return "";
    }
    function routeOrTrack() {
        if (mode === OceanicMode.NAT || mode === OceanicMode.PACOTS)
            return "track " + text(s.natTrkID);
        if (mode === OceanicMode.RANDOM_ROUTING)
            return "random routing " + text(s.oceanicRoute);
        return "";
    }
    // A point is named, or given by latitude and longitude both; empty when it is neither.
    function point(name, north, west) {
        if (name !== "")
            return name;
        return north !== "" && west !== "" ? north + west : "";
    }
    var currentPoint = point(text(s.natCurrentWP), text(s.natCNorth), text(s.natCWest));
    var nextPoint = point(text(s.natNextWP), text(s.natNNorth), text(s.natNWest));
    // The error of an oceanic report without its points (the current one first).
    function pointErrors(withNext) {
        if (currentPoint === "")
            errors.push(Errors.currentPoint);
        else if (withNext && nextPoint === "")
            errors.push(Errors.nextPoint);
    }
    var currentTime = padLeft(s.natCurrentHH, 2) + padLeft(s.natCurrentMM, 2);
    var nextTime = padLeft(s.natNextHH, 2) + padLeft(s.natNextMM, 2);

    switch (number(s.flightStage)) {
    case Stage.PUSH_AND_START: {
        var parking = "";
        var gatePrefixed = gate !== "" ? "Gate " + gate : "";
        if (parkingType === "Gate")
            parking = fill("at Gate %1, pushing back", [gate]);
        else if (parkingType === "Stand")
            parking = fill("on Stand %1, pushing back", [gate]);
        else if (parkingType === "Cargo Ramp")
            parking = fill("on the Cargo Ramp %1, pushing back", [gate]);
        else if (parkingType === "Domestic")
            parking = fill("at Domestic Terminal %1, pushing back", [gatePrefixed]);
        else if (parkingType === "International")
            parking = fill("at International Terminal %1, pushing back", [gatePrefixed]);
        else if (parkingType === "GA Apron")
            parking = "on the GA Apron, starting engines";
        if (parking !== "")
            message = fill("%1 Traffic, %2 %3 %4", [dep, rules, type, parking]);
        else
            message = fill("%1 Traffic, %2 %3, pushing back", [dep, rules, type]);
        break;
    }
    case Stage.TAXI_TO_RUNWAY: {
        var leaving = "";
        if (parkingType === "GA Apron")
            leaving = " leaving the GA apron,";
        else if (parkingType !== "")
            leaving = " leaving " + parkingType + " " + gate + ",";
        var runway = fill(" taxiing holding point runway %1", [depRwy]) + routePhrase;
        if (intersection !== "")
            runway += (routePhrase === "" ? " via" : "") + " " + intersection;
        message = fill("%1 Traffic, %2%3%4", [dep, type, leaving, runway]);
        if (depRunwayMissing)
            errors.push(Errors.runway);
        break;
    }
    case Stage.HOLD_SHORT:
        if (intersection !== "")
            message = fill("%1 Traffic, %2 taxiing%3, holding short of %4", [dep, type, routePhrase, intersection]);
        else
            message = fill("%1 Traffic, %2 holding short of holding point runway %3", [dep, type, depRwy]);
        if (intersection === "" && depRunwayMissing)
            errors.push(Errors.runway);
        break;
    case Stage.BACKTRACK_RUNWAY: {
        var backtrack = "backtracking runway " + depRwy;
        if (intersection !== "")
            backtrack += ", intersection " + intersection;
        message = fill("%1 Traffic, %2 %3", [dep, type, backtrack]);
        if (depRunwayMissing)
            errors.push(Errors.runway);
        break;
    }
    case Stage.TAKE_OFF:
        message = fill("%1 Traffic, %2 lining up and taking off runway %3%4%5",
                       [dep, type, depRwy, departurePhrase(), climbPhrase()]);
        if (depRunwayMissing)
            errors.push(Errors.runway);
        break;
    case Stage.INTERSECTION_TAKE_OFF:
        message = fill("%1 Traffic, %2 lining up and taking off runway %3, intersection %4%5%6",
                       [dep, type, depRwy, intersection, departurePhrase(), climbPhrase()]);
        if (intersection === "")
            errors.push(Errors.intersection);
        else if (depRunwayMissing)
            errors.push(Errors.intersectionRunway);
        break;
    case Stage.AIRBORNE: {
        var passing = number(s.altitude) > 0 ? fill(", passing %1", [now()]) : "";
        message = fill("%1 Traffic, %2 airborne off runway %3%4", [dep, type, depRwy, passing]);
        if (depRunwayMissing)
            errors.push(Errors.runway);
        break;
    }
    case Stage.ON_CLIMB: {
        var sidPhrase = sid !== "" ? " on the " + sid + " departure" : "";
        var height = airborne === true ? fill(", passing %1 for %2", [now(), planned]) : "";
        message = fill("Traffic, %1 climbing out of %2%3%4", [type, dep, sidPhrase, height]);
        break;
    }
    case Stage.CRUISE: {
        var maintaining = "";
        if (airborne === true)
            maintaining = fill(", maintaining %1", [stepAltitude > 0 ? fmt(stepAltitude) : now()]);
        var situation = "";
        if (trackType === "on airway")
            situation = fill(cruiseSituations[trackType], [waypoint, maintaining]);
        else if (cruiseSituations.hasOwnProperty(trackType))
            situation = fill(cruiseSituations[trackType], [waypoint, navPhrase, maintaining]);
        message = fill("Traffic, %1%2", [type, situation]);
        if (trackType === "" || waypoint === "")
            errors.push(Errors.cruise);
        break;
    }
    case Stage.STEP_CLIMB_DESCENT: {
        var present = now();
        var step = fmt(stepAltitude);
        if (stepAltitude === 0 || present === step) {
            errors.push(Errors.sameAltitude);
            break;
        }
        var track = "";
        if (waypoint !== "")
            track = " " + trackType + " " + waypoint;
        track += navPhrase;
        var rounded = roundHundreds(s.altitude) * 100;
        var stepPhrase = "";
        if (stepAltitude < rounded)
            stepPhrase = fill(", initiating a step descent, leaving %1 for %2", [present, step]);
        else if (stepAltitude > rounded)
            stepPhrase = fill(", initiating a step climb, leaving %1 for %2", [present, step]);
        message = fill("Traffic, %1%2%3", [type, track, stepPhrase]);
        break;
    }
    case Stage.ENTERING_HOLD: {
        var reasoning = text(s.holdReasoning);
        if (reasoning === "To lose some height") {
            var descending = text(s.holdAltitude) !== "" ? ", while descending to " + text(s.holdAltitude) : "";
            message = fill("Traffic, %1, entering a hold over %2%3, to lose some height%4",
                           [type, holdTarget, holdInstructions(), descending]);
        } else {
            var template = holdReasons.hasOwnProperty(reasoning) ? holdReasons[reasoning]
                                                                 : "Traffic, %1, entering a hold over %2%3";
            message = fill(template, [type, holdTarget, holdInstructions()]);
        }
        var enterError = holdErrors();
        if (enterError !== "")
            errors.push(enterError);
        break;
    }
    case Stage.HOLDING: {
        message = fill("Traffic, %1 maintaining %2 whilst holding over %3%4",
                       [type, nowLevel(), holdTarget, holdInstructions()]);
        var holdingError = holdErrors();
        if (holdingError !== "")
            errors.push(holdingError);
        break;
    }
    case Stage.HOLDING_DESCENT:
        message = fill("Traffic, %1, in a hold over %2 on descent passing %3 for %4",
                       [type, holdTarget, nowLevel(), s.holdAltitude]);
        if (holdWaypointError() !== "")
            errors.push(holdWaypointError());
        else if (text(s.holdAltitude) === "")
            errors.push(Errors.holdAltitude);
        break;
    case Stage.EXITING_HOLD:
        message = fill("Traffic, %1, exiting the hold over %2, %3 maintaining %4",
                       [type, holdTarget, s.holdExiting, nowLevel()]);
        if (holdWaypointError() !== "")
            errors.push(holdWaypointError());
        else if (text(s.holdExiting) === "")
            errors.push(Errors.holdExit);
        break;
    case Stage.TOP_OF_DESCENT: {
        var leavingLevel = stepAltitude > 0 ? fmtLevel(stepAltitude) : nowLevel();
        var inboundFrom = text(s.inboundFrom) !== "" ? " inbound from the " + text(s.inboundFrom) : "";
        var starPhrase = text(s.star) !== "" ? " " + text(s.star) + " arrival" : "";
        message = fill("%1 Traffic, %2,%3%4 at TOD, leaving %5, expecting%6 runway %7",
                       [arr, type, inboundFrom, "", leavingLevel, starPhrase, arrRwy]);
        if (arrRunwayMissing)
            errors.push(Errors.runway);
        break;
    }
    case Stage.ON_DESCENT:
        message = descentMessage(text(s.approachType));
        if (arrRunwayMissing)
            errors.push(Errors.runway);
        break;
    case Stage.APPROACH:
        message = descentMessage(text(s.approach));
        if (arrRunwayMissing)
            errors.push(Errors.runway);
        break;
    case Stage.ON_FINAL: {
        var final = "on final runway";
        if (text(s.approach) === "ILS")
            final = "established on the ILS runway";
        else if (text(s.approach) === "LOC")
            final = "established on the Localizer runway";
        message = fill("%1 Traffic, %2 %3 %4", [arr, type, final, arrRwy]);
        if (arrRunwayMissing)
            errors.push(Errors.runway);
        break;
    }
    case Stage.SHORT_FINAL:
        message = fill("%1 Traffic, %2 on SHORT FINAL runway %3 - Landing is imminent", [arr, type, arrRwy]);
        break;
    case Stage.MISSED_APPROACH:
        message = fill("%1 Traffic, %2, declaring Missed Approach runway %3, going around", [arr, type, arrRwy]);
        break;
    case Stage.RUNWAY_VACATED:
        message = fill("%1 Traffic, runway %2 vacated, taxiing to the gate", [arr, arrRwy]);
        if (arrRunwayMissing)
            errors.push(Errors.runway);
        break;
    case Stage.DOWNWIND:
        message = circuitMessage("%1 Traffic, %2,%3%4 downwind runway %5");
        if (arrRunwayMissing)
            errors.push(Errors.runway);
        break;
    case Stage.BASE:
        message = circuitMessage("%1 Traffic, %2,%3%4 base runway %5");
        if (arrRunwayMissing)
            errors.push(Errors.runway);
        break;
    case Stage.ON_FINAL_VFR: {
        var intention = text(s.circIntentions) === "Touch And Go" ? ", touch and go" : ", full stop";
        message = fill("%1 Traffic, %2 on final runway %3%4", [arr, type, arrRwy, intention]);
        if (arrRunwayMissing)
            errors.push(Errors.runway);
        break;
    }
    case Stage.END_OF_FLIGHT:
        errors.push(Errors.endOfFlight);
        break;
    case Stage.APPROACHING_OCA:
        message = fill("%1, %2, heading via %3 %4, estimating %5 at time %6z, %7, %8",
                       [oceanicAddress(), type, s.natDirection, routeOrTrack(), currentPoint, currentTime,
                        now(), s.natSPD]);
        pointErrors(false);
        break;
    case Stage.ENTERING_OCA:
        message = fill("%1, %2 entering the %3 %4, passed %5 at time %6z, %7, %8, estimating %9 at time %10z",
                       [oceanicAddress(), type, s.natDirection, routeOrTrack(), currentPoint, currentTime,
                        now(), s.natSPD, nextPoint, nextTime]);
        pointErrors(true);
        break;
    case Stage.POSITION_REPORT: {
        var climbing = text(s.natALT) !== "" ? ", climbing FL" + text(s.natALT) : "";
        message = fill("%1, %2 %3, passed %4 at time %5z, %6, %7, estimating %8 at time %9z%10",
                       [oceanicAddress(), type, "heading " + text(s.natDirection), currentPoint, currentTime,
                        now(), s.natSPD, nextPoint, nextTime, climbing]);
        pointErrors(true);
        break;
    }
    case Stage.EXITING_OCA:
        message = fill("%1, %2 %3, passed %4 at time %5z, %6, %7, next is domestic",
                       [oceanicAddress(), type, s.natDirection, currentPoint, currentTime, now(), s.natSPD]);
        pointErrors(false);
        break;
    case Stage.DIVERTING:
        message = fill("%1 Traffic, %2 diverting to our alternate airport %3 %4",
                       [s.arrivalAirport, type, s.diversionAirport, s.diversionReason]);
        break;
    case Stage.NONE:
        errors.push(Errors.welcome);
        break;
    default:
        break;
    }
    return { message: message, errors: errors };
}

// The stage after a sent report: { stage, enroute }, enroute telling that the window turns to
// its Enroute tab. Stages without a successor stay.
function nextFlightStage(stage, circIntentions) {
    var next;
    switch (number(stage)) {
    case Stage.PUSH_AND_START: next = Stage.TAXI_TO_RUNWAY; break;
    case Stage.TAXI_TO_RUNWAY:
    case Stage.HOLD_SHORT:
    case Stage.BACKTRACK_RUNWAY: next = Stage.TAKE_OFF; break;
    case Stage.TAKE_OFF: next = Stage.AIRBORNE; break;
    case Stage.AIRBORNE: next = Stage.ON_CLIMB; break;
    case Stage.ON_CLIMB: return { stage: Stage.CRUISE, enroute: true };
    case Stage.TOP_OF_DESCENT: next = Stage.ON_DESCENT; break;
    case Stage.ON_DESCENT: next = Stage.APPROACH; break;
    case Stage.APPROACH: next = Stage.ON_FINAL; break;
    case Stage.ON_FINAL:
    case Stage.SHORT_FINAL: next = Stage.RUNWAY_VACATED; break;
    case Stage.RUNWAY_VACATED: next = Stage.END_OF_FLIGHT; break;
    case Stage.APPROACHING_OCA: next = Stage.ENTERING_OCA; break;
    case Stage.ENTERING_OCA: next = Stage.POSITION_REPORT; break;
    case Stage.EXITING_OCA: return { stage: Stage.CRUISE, enroute: true };
    case Stage.ENTERING_HOLD: next = Stage.HOLDING; break;
    case Stage.HOLDING: next = Stage.HOLDING_DESCENT; break;
    case Stage.HOLDING_DESCENT: next = Stage.EXITING_HOLD; break;
    case Stage.DOWNWIND: next = Stage.BASE; break;
    case Stage.BASE: next = Stage.ON_FINAL_VFR; break;
    case Stage.ON_FINAL_VFR:
        next = text(circIntentions) === "Touch And Go" ? Stage.DOWNWIND : Stage.RUNWAY_VACATED;
        break;
    case Stage.MISSED_APPROACH: next = Stage.DOWNWIND; break;
    default: next = stage; break;
    }
    return { stage: next, enroute: false };
}

// The choices of the fix lists: an empty entry, then, for a valid plan, the route's pieces between
// single spaces in route order ("DCT" left out; two spaces give an empty piece).
function fixList(planValues) {
    var fixes = [""];
    if (!planValues.valid)
        return fixes;
    var pieces = planValues.route.split(" ");
    for (var i = 0; i < pieces.length; ++i) {
        if (pieces[i] !== "DCT")
            fixes.push(pieces[i]);
    }
    return fixes;
}

// The dot command that asks for an airport's METAR; empty unless the code has four characters.
function metarRequest(icaoCode) {
    var code = text(icaoCode);
    return code.length === 4 ? fill(".metar %1", [code]) : "";
}

// What is handed on for sending: the first 254 characters; empty for an empty text.
function textToSend(message) {
    return text(message).substring(0, MaximumMessageLength);
}

// The airport's code for a METAR button: the code when the plan is valid, else "ICAO".
function airportButtonText(valid, code) {
    return valid && text(code) !== "" ? text(code) : "ICAO";
}
