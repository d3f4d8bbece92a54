import QtQuick
import QtTest
import PilotUi
import PilotUi.ViewModels 1.0

// The Auto UNICOM assistant's logic by tables: every report with its exact text, the error that
// wins in each stage, the stage successor table, the altitude formats, the fix list, the METAR
// request and the cut of a text to send. Expected texts are written out by hand from the
// templates, never produced by the library under test.
TestCase {
    id: test
    name: "AutoUnicomReports"

    readonly property var stage: AutoUnicomReports.Stage

    // The state as a fresh AutoUnicomViewModel holds it, with the changes of a row.
    function stateWith(changes) {
        var state = {
            approach: "", departureAirport: "", arrivalAirport: "", firstAlternateAirport: "",
            secondAlternateAirport: "", otherAlternateAirport: "", altitude: 0, pressureAltitude: 0,
            transitionAltitude: 10000, transitionLevel: 110, inboundFrom: "", parkingType: "",
            gateNumber: "", taxiRoute: "", intersection: "", circEntry: "", circDirection: "",
            circIntentions: "", departureRunwayNumber: "", arrivalRunwayNumber: "",
            departureRunwayDesignator: "", arrivalRunwayDesignator: "", otherDeparture: "",
            flightPlanNextWaypoint: "", sid: "", initialClimbAltitude: 0, trackType: "",
            holdWaypoint: "", holdAsPublished: true, holdInboundTrack: 180, holdReasoning: "",
            holdDirection: "", holdAltitude: "", holdLength: "", holdExiting: "", misc: "", nav: "",
            stepClimbAltitude: 0, star: "", approachType: "", oceanicMode: 0, oceanicRoute: "",
            natCurrentWP: "", natNextWP: "", natCNorth: "", natCurrentHH: "", natCurrentMM: "",
            natNextHH: "", natNextMM: "", natCWest: "", natNNorth: "", natNWest: "", natDirection: "",
            natTrkID: "", natSPD: "", natALT: "", ManualAlternate: "", diversionActive: false,
            diversionAirport: "", diversionReason: "", flightStage: 0
        }
        for (var key in changes)
            state[key] = changes[key]
        return state
    }

    // The flight plan of the examples: EDDF to EGLL, IFR, an A320.
    function examplePlan() {
        return {
            isValid: true, departureAirport: "EDDF", destinationAirport: "EGLL",
            alternateAirport: "EGKK", secondAlternateAirport: "EGSS", plannedAltitude: "FL350",
            route: "TOBAK2L DCT BOMBI", flightRules: function () { return "IFR" },
            aircraftType: function () { return "A320" }
        }
    }

    // Composes as the window does: the airport copies go into the state first.
    function compose(changes, airborne, plan) {
        var values = AutoUnicomReports.flightPlanValues(plan === undefined ? examplePlan() : plan)
        var state = stateWith(changes)
        var copies = AutoUnicomReports.airportCopies(values)
        for (var key in copies)
            state[key] = copies[key]
        return AutoUnicomReports.composeMessage(state, values, airborne === true)
    }

    readonly property string runwayError: "A runway MUST be selected before this message can be generated"
    readonly property string currentPointError: "The current waypoint (or its latitude and longitude) MUST be selected before this message can be generated"
    readonly property string nextPointError: "The next waypoint (or its latitude and longitude) MUST be selected before this message can be generated"

    // Reports composed without an error: [tag, stage, state changes, airborne, expected text].
    function test_reports_data() {
        var s = AutoUnicomReports.Stage
        var departure = { departureRunwayNumber: "25", departureRunwayDesignator: "C" }
        function withRunway(changes) {
            var all = { departureRunwayNumber: "25", departureRunwayDesignator: "C",
                        arrivalRunwayNumber: "27", arrivalRunwayDesignator: "L" }
            for (var key in changes)
                all[key] = changes[key]
            return all
        }
        var hold = { holdWaypoint: "BNN", nav: "VOR", altitude: 8000, pressureAltitude: 8000,
                     holdAsPublished: false, holdDirection: "left turns", holdInboundTrack: 90,
                     holdLength: "1 min" }
        function holdWith(changes) {
            var all = {}
            for (var key in hold)
                all[key] = hold[key]
            for (key in changes)
                all[key] = changes[key]
            return all
        }
        var oceanic = { natDirection: "eastbound", natTrkID: "TANGO", natCNorth: "50N", natCWest: "030W",
                        natCurrentHH: "09", natCurrentMM: "30", natNNorth: "50N", natNWest: "020W",
                        natNextHH: "10", natNextMM: "15", natSPD: "M0.84", altitude: 35000,
                        pressureAltitude: 35000 }
        function oceanicWith(changes) {
            var all = {}
            for (var key in oceanic)
                all[key] = oceanic[key]
            for (key in changes)
                all[key] = changes[key]
            return all
        }
        return [
            // Departure.
            { tag: "push, stand", stage: s.PUSH_AND_START, state: { parkingType: "Stand", gateNumber: "V155" },
              expected: "EDDF Traffic, IFR A320 on Stand V155, pushing back" },
            { tag: "push, no parking", stage: s.PUSH_AND_START, state: {},
              expected: "EDDF Traffic, IFR A320, pushing back" },
            { tag: "push, gate", stage: s.PUSH_AND_START, state: { parkingType: "Gate", gateNumber: "A12" },
              expected: "EDDF Traffic, IFR A320 at Gate A12, pushing back" },
            { tag: "push, cargo ramp", stage: s.PUSH_AND_START, state: { parkingType: "Cargo Ramp", gateNumber: "C3" },
              expected: "EDDF Traffic, IFR A320 on the Cargo Ramp C3, pushing back" },
            { tag: "push, domestic", stage: s.PUSH_AND_START, state: { parkingType: "Domestic", gateNumber: "B4" },
              expected: "EDDF Traffic, IFR A320 at Domestic Terminal Gate B4, pushing back" },
            { tag: "push, international without gate", stage: s.PUSH_AND_START, state: { parkingType: "International" },
              expected: "EDDF Traffic, IFR A320 at International Terminal , pushing back" },
            { tag: "push, GA apron", stage: s.PUSH_AND_START, state: { parkingType: "GA Apron", gateNumber: "X" },
              expected: "EDDF Traffic, IFR A320 on the GA Apron, starting engines" },
            { tag: "taxi, full", stage: s.TAXI_TO_RUNWAY,
              state: withRunway({ parkingType: "Stand", gateNumber: "V155", taxiRoute: "N W", intersection: "A3" }),
              expected: "EDDF Traffic, A320 leaving Stand V155, taxiing holding point runway 25C via N W A3" },
            { tag: "taxi, no taxiways", stage: s.TAXI_TO_RUNWAY,
              state: withRunway({ parkingType: "Stand", gateNumber: "V155", intersection: "A3" }),
              expected: "EDDF Traffic, A320 leaving Stand V155, taxiing holding point runway 25C via A3" },
            { tag: "taxi, route trimmed, no holding point", stage: s.TAXI_TO_RUNWAY,
              state: withRunway({ parkingType: "GA Apron", taxiRoute: "  A B  " }),
              expected: "EDDF Traffic, A320 leaving the GA apron, taxiing holding point runway 25C via A B" },
            { tag: "taxi, nothing but the runway", stage: s.TAXI_TO_RUNWAY, state: { departureRunwayNumber: "07" },
              expected: "EDDF Traffic, A320 taxiing holding point runway 07" },
            { tag: "hold short of an intersection", stage: s.HOLD_SHORT, state: { taxiRoute: "N", intersection: "A3" },
              expected: "EDDF Traffic, A320 taxiing via N, holding short of A3" },
            { tag: "hold short of the runway", stage: s.HOLD_SHORT, state: departure,
              expected: "EDDF Traffic, A320 holding short of holding point runway 25C" },
            { tag: "backtrack", stage: s.BACKTRACK_RUNWAY, state: departure,
              expected: "EDDF Traffic, A320 backtracking runway 25C" },
            { tag: "backtrack from an intersection", stage: s.BACKTRACK_RUNWAY, state: withRunway({ intersection: "B2" }),
              expected: "EDDF Traffic, A320 backtracking runway 25C, intersection B2" },
            { tag: "take-off, SID and climb", stage: s.TAKE_OFF, state: withRunway({ sid: "TOBAK2L", initialClimbAltitude: 5000 }),
              expected: "EDDF Traffic, A320 lining up and taking off runway 25C, TOBAK2L departure, initial climb 5000ft" },
            { tag: "take-off, visual replaces the SID", stage: s.TAKE_OFF,
              state: withRunway({ sid: "TOBAK2L", otherDeparture: "Visual", initialClimbAltitude: 5000 }),
              expected: "EDDF Traffic, A320 lining up and taking off runway 25C, visual departure, initial climb 5000ft" },
            { tag: "take-off, climb above the transition altitude", stage: s.TAKE_OFF,
              state: withRunway({ otherDeparture: "To The North", initialClimbAltitude: 13000 }),
              expected: "EDDF Traffic, A320 lining up and taking off runway 25C, departing to the NORTH, initial climb FL130" },
            { tag: "take-off, SID trimmed", stage: s.TAKE_OFF, state: withRunway({ sid: " MARUN7F " }),
              expected: "EDDF Traffic, A320 lining up and taking off runway 25C, MARUN7F departure" },
            { tag: "take-off, left downwind", stage: s.TAKE_OFF, state: withRunway({ otherDeparture: "Left Downwind" }),
              expected: "EDDF Traffic, A320 lining up and taking off runway 25C, departing via left downwind" },
            { tag: "take-off, right downwind", stage: s.TAKE_OFF, state: withRunway({ otherDeparture: "Right Downwind" }),
              expected: "EDDF Traffic, A320 lining up and taking off runway 25C, departing via right downwind" },
            { tag: "take-off, straight out", stage: s.TAKE_OFF, state: withRunway({ otherDeparture: "Straight Out" }),
              expected: "EDDF Traffic, A320 lining up and taking off runway 25C, straight out departure" },
            { tag: "take-off, east", stage: s.TAKE_OFF, state: withRunway({ otherDeparture: "To The East" }),
              expected: "EDDF Traffic, A320 lining up and taking off runway 25C, departing to the EAST" },
            { tag: "take-off, south", stage: s.TAKE_OFF, state: withRunway({ otherDeparture: "To The South" }),
              expected: "EDDF Traffic, A320 lining up and taking off runway 25C, departing to the SOUTH" },
            { tag: "take-off, west", stage: s.TAKE_OFF, state: withRunway({ otherDeparture: "To The West" }),
              expected: "EDDF Traffic, A320 lining up and taking off runway 25C, departing to the WEST" },
            { tag: "intersection take-off", stage: s.INTERSECTION_TAKE_OFF,
              state: withRunway({ intersection: "B2", sid: "TOBAK2L", initialClimbAltitude: 4000 }),
              expected: "EDDF Traffic, A320 lining up and taking off runway 25C, intersection B2, TOBAK2L departure, initial climb 4000ft" },
            { tag: "airborne, passing", stage: s.AIRBORNE, state: withRunway({ altitude: 1450, pressureAltitude: 1500 }),
              expected: "EDDF Traffic, A320 airborne off runway 25C, passing 1500ft" },
            { tag: "airborne at 0 ft", stage: s.AIRBORNE, state: departure,
              expected: "EDDF Traffic, A320 airborne off runway 25C" },
            { tag: "on climb, airborne", stage: s.ON_CLIMB, airborne: true,
              state: { sid: "TOBAK2L", altitude: 12000, pressureAltitude: 12100 },
              expected: "Traffic, A320 climbing out of EDDF on the TOBAK2L departure, passing FL121 for FL350" },
            { tag: "on climb, on the ground", stage: s.ON_CLIMB, state: { altitude: 300 },
              expected: "Traffic, A320 climbing out of EDDF" },
            // En route.
            { tag: "cruise, tracking direct", stage: s.CRUISE, airborne: true,
              state: { altitude: 35000, pressureAltitude: 35000, trackType: "tracking direct",
                       flightPlanNextWaypoint: "BOMBI", nav: "VOR" },
              expected: "Traffic, A320 tracking direct BOMBI VOR, then, continue as filed , maintaining FL350" },
            { tag: "cruise, on the ground leaves out the height", stage: s.CRUISE,
              state: { altitude: 35000, pressureAltitude: 35000, trackType: "tracking direct",
                       flightPlanNextWaypoint: "BOMBI", nav: "VOR" },
              expected: "Traffic, A320 tracking direct BOMBI VOR, then, continue as filed " },
            { tag: "cruise, on airway at a step altitude", stage: s.CRUISE, airborne: true,
              state: { altitude: 35000, pressureAltitude: 35000, trackType: "on airway",
                       flightPlanNextWaypoint: "UL607", stepClimbAltitude: 37000 },
              expected: "Traffic, A320 on the UL607 airway, maintaining FL370" },
            { tag: "cruise, on airway leaves out the fix type", stage: s.CRUISE,
              state: { trackType: "on airway", flightPlanNextWaypoint: "UL607", nav: "VOR" },
              expected: "Traffic, A320 on the UL607 airway" },
            { tag: "cruise, direct", stage: s.CRUISE, airborne: true,
              state: { altitude: 8000, pressureAltitude: 8000, trackType: "direct", flightPlanNextWaypoint: "DLE" },
              expected: "Traffic, A320 proceeding direct DLE, maintaining 8000ft" },
            { tag: "cruise, leaving", stage: s.CRUISE,
              state: { trackType: "leaving", flightPlanNextWaypoint: "DLE", nav: "NDB" },
              expected: "Traffic, A320 leaving the DLE NDB, then, continuing as filed " },
            { tag: "cruise, joining", stage: s.CRUISE,
              state: { trackType: "joining", flightPlanNextWaypoint: "UL607" },
              expected: "Traffic, A320 joining the UL607, then, continuing as filed " },
            { tag: "cruise, passing", stage: s.CRUISE,
              state: { trackType: "passing", flightPlanNextWaypoint: "BOMBI" },
              expected: "Traffic, A320 passing over BOMBI, then, continuing as filed " },
            { tag: "cruise, overhead", stage: s.CRUISE,
              state: { trackType: "overhead", flightPlanNextWaypoint: "BOMBI", nav: "intersection" },
              expected: "Traffic, A320 is overhead BOMBI intersection, continuing as filed " },
            { tag: "step climb", stage: s.STEP_CLIMB_DESCENT,
              state: { altitude: 35000, pressureAltitude: 35000, stepClimbAltitude: 37000, trackType: "on airway",
                       flightPlanNextWaypoint: "UL607" },
              expected: "Traffic, A320 on airway UL607, initiating a step climb, leaving FL350 for FL370" },
            { tag: "step descent with a fix type", stage: s.STEP_CLIMB_DESCENT,
              state: { altitude: 35000, pressureAltitude: 35000, stepClimbAltitude: 33000, trackType: "direct",
                       flightPlanNextWaypoint: "BOMBI", nav: "VOR" },
              expected: "Traffic, A320 direct BOMBI VOR, initiating a step descent, leaving FL350 for FL330" },
            { tag: "step climb without a target", stage: s.STEP_CLIMB_DESCENT,
              state: { altitude: 35000, pressureAltitude: 35000, stepClimbAltitude: 39000 },
              expected: "Traffic, A320, initiating a step climb, leaving FL350 for FL390" },
            { tag: "entering a hold", stage: s.ENTERING_HOLD, state: hold,
              expected: "Traffic, A320, entering a hold over BNN VOR, left turns, inbound track 090 degrees, 1 min legs" },
            { tag: "entering a hold as published to lose height", stage: s.ENTERING_HOLD,
              state: { holdWaypoint: "BNN", holdReasoning: "To lose some height", holdAltitude: "FL150" },
              expected: "Traffic, A320, entering a hold over BNN as published, to lose some height, while descending to FL150" },
            { tag: "entering a hold to lose height, no altitude", stage: s.ENTERING_HOLD,
              state: { holdWaypoint: "BNN", holdReasoning: "To lose some height" },
              expected: "Traffic, A320, entering a hold over BNN as published, to lose some height" },
            { tag: "entering a hold, too heavy", stage: s.ENTERING_HOLD,
              state: { holdWaypoint: "BNN", holdReasoning: "Too heavy", holdAltitude: "FL150" },
              expected: "Traffic, A320, entering a hold over BNN as published, as we jettison some excess fuel" },
            { tag: "entering a hold, weather", stage: s.ENTERING_HOLD,
              state: { holdWaypoint: "BNN", holdReasoning: "Due to weather" },
              expected: "Traffic, A320, entering a hold over BNN as published, due to weather" },
            { tag: "entering a hold, congestion", stage: s.ENTERING_HOLD,
              state: { holdWaypoint: "BNN", nav: "NDB", holdReasoning: "Due to traffic congestion" },
              expected: "Traffic, A320, entering a hold over BNN NDB as published, due to traffic congestion" },
            { tag: "holding", stage: s.HOLDING, state: hold,
              expected: "Traffic, A320 maintaining 8000ft whilst holding over BNN VOR, left turns, inbound track 090 degrees, 1 min legs" },
            { tag: "holding above the transition level", stage: s.HOLDING,
              state: holdWith({ altitude: 12000, pressureAltitude: 12000 }),
              expected: "Traffic, A320 maintaining FL120 whilst holding over BNN VOR, left turns, inbound track 090 degrees, 1 min legs" },
            { tag: "holding at 9000 ft", stage: s.HOLDING,
              state: holdWith({ altitude: 9000, pressureAltitude: 9000, holdAsPublished: true }),
              expected: "Traffic, A320 maintaining 9000ft whilst holding over BNN VOR as published" },
            { tag: "holding track 360", stage: s.HOLDING,
              state: holdWith({ holdInboundTrack: 360, holdDirection: "right turns", holdLength: "10 nm" }),
              expected: "Traffic, A320 maintaining 8000ft whilst holding over BNN VOR, right turns, inbound track 360 degrees, 10 nm legs" },
            { tag: "descending in the hold", stage: s.HOLDING_DESCENT,
              state: holdWith({ altitude: 14000, pressureAltitude: 14020, holdAltitude: "FL100" }),
              expected: "Traffic, A320, in a hold over BNN VOR on descent passing FL140 for FL100" },
            { tag: "exiting the hold", stage: s.EXITING_HOLD,
              state: holdWith({ holdExiting: "then continue as filed" }),
              expected: "Traffic, A320, exiting the hold over BNN VOR, then continue as filed maintaining 8000ft" },
            // Arrival.
            { tag: "top of descent", stage: s.TOP_OF_DESCENT,
              state: withRunway({ altitude: 35000, pressureAltitude: 35000, inboundFrom: "North", star: "BNN1A" }),
              expected: "EGLL Traffic, A320, inbound from the North at TOD, leaving FL350, expecting BNN1A arrival runway 27L" },
            { tag: "top of descent at a step altitude, nothing else", stage: s.TOP_OF_DESCENT,
              state: withRunway({ altitude: 35000, pressureAltitude: 35000, stepClimbAltitude: 10900 }),
              expected: "EGLL Traffic, A320, at TOD, leaving 10900ft, expecting runway 27L" },
            { tag: "on descent", stage: s.ON_DESCENT,
              state: withRunway({ altitude: 5000, pressureAltitude: 5100, inboundFrom: "North", star: "BNN1A",
                                  approach: "ILS" }),
              expected: "EGLL Traffic, A320 inbound from the North, on the BNN1A arrival, for runway 27L, on descent passing 5000ft" },
            { tag: "approach", stage: s.APPROACH,
              state: withRunway({ altitude: 5000, pressureAltitude: 5100, inboundFrom: "North", star: "BNN1A",
                                  approach: "ILS" }),
              expected: "EGLL Traffic, A320 inbound from the North, on the BNN1A arrival, for ILS approach runway 27L, on descent passing 5000ft" },
            { tag: "approach with a situation", stage: s.APPROACH,
              state: withRunway({ altitude: 4000, pressureAltitude: 4000, trackType: "direct",
                                  flightPlanNextWaypoint: "OCK", nav: "VOR", approach: "RNAV" }),
              expected: "EGLL Traffic, A320 direct OCK VOR, for RNAV approach runway 27L, on descent passing 4000ft" },
            { tag: "descent, situation by the free target", stage: s.ON_DESCENT,
              state: withRunway({ altitude: 4000, pressureAltitude: 4000, trackType: "passing", misc: "the coast" }),
              expected: "EGLL Traffic, A320 passing the coast, for runway 27L, on descent passing 4000ft" },
            { tag: "descent, situation without a target", stage: s.ON_DESCENT,
              state: withRunway({ altitude: 4000, pressureAltitude: 4000, trackType: "passing", nav: "VOR" }),
              expected: "EGLL Traffic, A320 for runway 27L, on descent passing 4000ft" },
            { tag: "descent, approach type", stage: s.ON_DESCENT,
              state: withRunway({ altitude: 4000, pressureAltitude: 4000, approachType: "LOC" }),
              expected: "EGLL Traffic, A320 for LOC approach runway 27L, on descent passing 4000ft" },
            { tag: "on final, ILS", stage: s.ON_FINAL, state: withRunway({ approach: "ILS" }),
              expected: "EGLL Traffic, A320 established on the ILS runway 27L" },
            { tag: "on final, LOC", stage: s.ON_FINAL, state: withRunway({ approach: "LOC" }),
              expected: "EGLL Traffic, A320 established on the Localizer runway 27L" },
            { tag: "on final, other", stage: s.ON_FINAL, state: withRunway({ approach: "RNP" }),
              expected: "EGLL Traffic, A320 on final runway 27L" },
            { tag: "on final, diverting", stage: s.ON_FINAL,
              state: withRunway({ diversionActive: true, diversionAirport: "EGKK" }),
              expected: "EGKK Traffic, A320 on final runway 27L" },
            { tag: "diverting without an airport keeps the destination", stage: s.ON_FINAL,
              state: withRunway({ diversionActive: true }),
              expected: "EGLL Traffic, A320 on final runway 27L" },
            { tag: "an airport without diverting keeps the destination", stage: s.ON_FINAL,
              state: withRunway({ diversionAirport: "EGKK" }),
              expected: "EGLL Traffic, A320 on final runway 27L" },
            { tag: "short final", stage: s.SHORT_FINAL, state: withRunway({}),
              expected: "EGLL Traffic, A320 on SHORT FINAL runway 27L - Landing is imminent" },
            { tag: "short final without a runway", stage: s.SHORT_FINAL, state: {},
              expected: "EGLL Traffic, A320 on SHORT FINAL runway  - Landing is imminent" },
            { tag: "missed approach", stage: s.MISSED_APPROACH, state: withRunway({}),
              expected: "EGLL Traffic, A320, declaring Missed Approach runway 27L, going around" },
            { tag: "runway vacated", stage: s.RUNWAY_VACATED, state: withRunway({}),
              expected: "EGLL Traffic, runway 27L vacated, taxiing to the gate" },
            { tag: "downwind", stage: s.DOWNWIND,
              state: withRunway({ circEntry: "joining", circDirection: "LEFT" }),
              expected: "EGLL Traffic, A320, joining left-hand downwind runway 27L" },
            { tag: "downwind, nothing chosen", stage: s.DOWNWIND, state: withRunway({}),
              expected: "EGLL Traffic, A320, downwind runway 27L" },
            { tag: "base", stage: s.BASE, state: withRunway({ circEntry: "turning", circDirection: "RIGHT" }),
              expected: "EGLL Traffic, A320, turning right-hand base runway 27L" },
            { tag: "final, touch and go", stage: s.ON_FINAL_VFR, state: withRunway({ circIntentions: "Touch And Go" }),
              expected: "EGLL Traffic, A320 on final runway 27L, touch and go" },
            { tag: "final, full stop", stage: s.ON_FINAL_VFR, state: withRunway({ circIntentions: "Full Stop" }),
              expected: "EGLL Traffic, A320 on final runway 27L, full stop" },
            // Oceanic.
            { tag: "entering the NAT", stage: s.ENTERING_OCA, state: oceanic,
              expected: "North Atlantic Traffic, A320 entering the eastbound track TANGO, passed 50N030W at time 0930z, FL350, M0.84, estimating 50N020W at time 1015z" },
            { tag: "approaching PACOTS by named points", stage: s.APPROACHING_OCA,
              state: oceanicWith({ oceanicMode: 1, natTrkID: "11", natCurrentWP: "ADNAP", natDirection: "westbound" }),
              expected: "Pacific Traffic, A320, heading via westbound track 11, estimating ADNAP at time 0930z, FL350, M0.84" },
            { tag: "random routing with one-digit times", stage: s.ENTERING_OCA,
              state: oceanicWith({ oceanicMode: 2, oceanicRoute: "5530N 5020N", natCurrentHH: "7", natCurrentMM: "",
                                   natNextWP: "DOGAL", natNextHH: "", natNextMM: "5" }),
              expected: "Oceanic Traffic, A320 entering the eastbound random routing 5530N 5020N, passed 50N030W at time 0700z, FL350, M0.84, estimating DOGAL at time 0005z" },
            { tag: "position report with a new level", stage: s.POSITION_REPORT, state: oceanicWith({ natALT: "370" }),
              expected: "North Atlantic Traffic, A320 heading eastbound, passed 50N030W at time 0930z, FL350, M0.84, estimating 50N020W at time 1015z, climbing FL370" },
            { tag: "position report", stage: s.POSITION_REPORT, state: oceanic,
              expected: "North Atlantic Traffic, A320 heading eastbound, passed 50N030W at time 0930z, FL350, M0.84, estimating 50N020W at time 1015z" },
            { tag: "exiting", stage: s.EXITING_OCA, state: oceanic,
              expected: "North Atlantic Traffic, A320 eastbound, passed 50N030W at time 0930z, FL350, M0.84, next is domestic" },
            { tag: "oceanic, only the current point chosen, on the ground", stage: s.APPROACHING_OCA,
              state: { natCNorth: "45N", natCWest: "000W" },
              expected: "North Atlantic Traffic, A320, heading via  track , estimating 45N000W at time 0000z, 0ft, " },
            // Other.
            { tag: "diverting", stage: s.DIVERTING, state: { diversionActive: true, diversionAirport: "EGKK" },
              expected: "EGLL Traffic, A320 diverting to our alternate airport EGKK " },
            { tag: "diverting with a reason", stage: s.DIVERTING,
              state: { diversionActive: true, diversionAirport: "EGKK", diversionReason: "due to weather" },
              expected: "EGLL Traffic, A320 diverting to our alternate airport EGKK due to weather" }
        ]
    }

    function test_reports(data) {
        var changes = {}
        for (var key in data.state)
            changes[key] = data.state[key]
        changes.flightStage = data.stage
        var result = compose(changes, data.airborne)
        compare(result.errors, [])
        compare(result.message, data.expected)
    }

    // The error that wins: [tag, stage, state changes, the one error shown].
    function test_errors_data() {
        var s = AutoUnicomReports.Stage
        var E = runwayError
        var all = { parkingType: "Stand", gateNumber: "V155", taxiRoute: "N W", intersection: "A3", sid: "X1",
                    initialClimbAltitude: 5000, departureRunwayDesignator: "C", arrivalRunwayDesignator: "L",
                    altitude: 3000, pressureAltitude: 3000, star: "BNN1A", approach: "ILS", circIntentions: "Full Stop" }
        function allBut(changes) {
            var result = {}
            for (var key in all)
                result[key] = all[key]
            for (key in changes)
                result[key] = changes[key]
            return result
        }
        return [
            { tag: "none: the greeting", stage: s.NONE, state: {},
              error: "Welcome to Auto Unicom. Please double check your messages before sending!" },
            { tag: "end of flight", stage: s.END_OF_FLIGHT, state: allBut({ arrivalRunwayNumber: "27" }),
              error: "Thank you for using Auto Unicom." },
            { tag: "taxi without runway, whatever else is set", stage: s.TAXI_TO_RUNWAY, state: all, error: E },
            { tag: "hold short without runway or intersection", stage: s.HOLD_SHORT,
              state: allBut({ intersection: "" }), error: E },
            { tag: "backtrack without runway", stage: s.BACKTRACK_RUNWAY, state: all, error: E },
            { tag: "take-off without runway", stage: s.TAKE_OFF, state: all, error: E },
            { tag: "intersection take-off without both: the intersection wins", stage: s.INTERSECTION_TAKE_OFF,
              state: allBut({ intersection: "" }),
              error: "Please use the holding point as your taxiway intersection, this MUST be done before the message can be generated" },
            { tag: "intersection take-off without the runway", stage: s.INTERSECTION_TAKE_OFF, state: all,
              error: "The runway MUST be selected before this message can be generated" },
            { tag: "intersection take-off with a runway but no intersection", stage: s.INTERSECTION_TAKE_OFF,
              state: allBut({ intersection: "", departureRunwayNumber: "25" }),
              error: "Please use the holding point as your taxiway intersection, this MUST be done before the message can be generated" },
            { tag: "airborne without runway", stage: s.AIRBORNE, state: all, error: E },
            { tag: "cruise with a situation but no target", stage: s.CRUISE,
              state: { trackType: "direct" }, error: "Cruise message needs additional options (check Enroute tab)." },
            { tag: "cruise with a target but no situation", stage: s.CRUISE,
              state: { flightPlanNextWaypoint: "BOMBI" }, error: "Cruise message needs additional options (check Enroute tab)." },
            { tag: "step without an altitude", stage: s.STEP_CLIMB_DESCENT,
              state: { altitude: 35000, pressureAltitude: 35000 }, error: "Selected altitude is the same as the current altitude" },
            { tag: "step to the same level", stage: s.STEP_CLIMB_DESCENT,
              state: { altitude: 35040, pressureAltitude: 34980, stepClimbAltitude: 35000 },
              error: "Selected altitude is the same as the current altitude" },
            { tag: "entering a hold without anything: the waypoint wins", stage: s.ENTERING_HOLD,
              state: { holdAsPublished: false },
              error: "A holding waypoint must be selected before this message can be generated" },
            { tag: "entering a hold, not published, without a length", stage: s.ENTERING_HOLD,
              state: { holdWaypoint: "BNN", holdAsPublished: false, holdDirection: "left turns" },
              error: "A holding length must be selected before this message can be generated" },
            { tag: "holding, not published, without a length", stage: s.HOLDING,
              state: { holdWaypoint: "BNN", nav: "VOR", altitude: 8000, pressureAltitude: 8000,
                       holdAsPublished: false, holdDirection: "left turns", holdInboundTrack: 90 },
              error: "A holding length must be selected before this message can be generated" },
            { tag: "holding without a waypoint", stage: s.HOLDING, state: {},
              error: "A holding waypoint must be selected before this message can be generated" },
            { tag: "hold descent without both: the waypoint wins", stage: s.HOLDING_DESCENT, state: { holdAsPublished: false },
              error: "A holding waypoint must be selected before this message can be generated" },
            { tag: "hold descent without the altitude", stage: s.HOLDING_DESCENT,
              state: { holdWaypoint: "BNN", holdAsPublished: false },
              error: "A holding altitude must be selected before this message can be generated" },
            { tag: "hold exit without both: the waypoint wins", stage: s.EXITING_HOLD, state: {},
              error: "A holding waypoint must be selected before this message can be generated" },
            { tag: "hold exit without the exit", stage: s.EXITING_HOLD, state: { holdWaypoint: "BNN" },
              error: "A holding exit must be selected before this message can be generated" },
            { tag: "top of descent without runway", stage: s.TOP_OF_DESCENT, state: all, error: E },
            { tag: "on descent without runway", stage: s.ON_DESCENT, state: all, error: E },
            { tag: "approach without runway", stage: s.APPROACH, state: all, error: E },
            { tag: "on final without runway", stage: s.ON_FINAL, state: all, error: E },
            { tag: "runway vacated without runway", stage: s.RUNWAY_VACATED, state: all, error: E },
            { tag: "downwind without runway", stage: s.DOWNWIND, state: all, error: E },
            { tag: "base without runway", stage: s.BASE, state: all, error: E },
            { tag: "VFR final without runway", stage: s.ON_FINAL_VFR, state: all, error: E },
            { tag: "a departure runway does not serve the arrival", stage: s.ON_FINAL,
              state: allBut({ departureRunwayNumber: "25" }), error: E },
            // Oceanic reports name their points: the current one first, then the next.
            { tag: "approaching the ocean without a point", stage: s.APPROACHING_OCA, state: {}, error: currentPointError },
            { tag: "approaching the ocean with a latitude only", stage: s.APPROACHING_OCA,
              state: { natCNorth: "45N" }, error: currentPointError },
            { tag: "approaching the ocean with a longitude only", stage: s.APPROACHING_OCA,
              state: { natCWest: "030W", natNextWP: "DOGAL" }, error: currentPointError },
            { tag: "entering without both points: the current one wins", stage: s.ENTERING_OCA, state: {},
              error: currentPointError },
            { tag: "entering without the next point", stage: s.ENTERING_OCA,
              state: { natCurrentWP: "ADNAP", natNNorth: "50N" }, error: nextPointError },
            { tag: "position report without the next point", stage: s.POSITION_REPORT,
              state: { natCNorth: "50N", natCWest: "030W" }, error: nextPointError },
            { tag: "exiting without a point", stage: s.EXITING_OCA, state: { natNextWP: "DOGAL" },
              error: currentPointError }
        ]
    }

    function test_errors(data) {
        var changes = {}
        for (var key in data.state)
            changes[key] = data.state[key]
        changes.flightStage = data.stage
        var result = compose(changes, true)
        compare(result.errors, [data.error])
    }

    // Stages with error texts still fill their template; stages of the step rule do not.
    function test_templateFilledBesideTheError() {
        var result = compose({ flightStage: stage.TAXI_TO_RUNWAY, departureRunwayDesignator: "C", taxiRoute: "N" })
        compare(result.errors, [runwayError])
        compare(result.message, "EDDF Traffic, A320 taxiing holding point runway C via N")
        result = compose({ flightStage: stage.STEP_CLIMB_DESCENT, altitude: 5000, pressureAltitude: 5000 })
        compare(result.message, "")
        result = compose({ flightStage: stage.NONE })
        compare(result.message, "")
    }

    // Which stages have no error texts at all (with nothing chosen), and none has more than one.
    function test_stagesWithoutErrors() {
        var withoutErrors = [stage.PUSH_AND_START, stage.ON_CLIMB, stage.SHORT_FINAL, stage.MISSED_APPROACH,
                             stage.DIVERTING]
        for (var n = 0; n <= 30; ++n) {
            var result = compose({ flightStage: n, holdAsPublished: false })
            verify(result.errors.length <= 1, "stage " + n + ": " + result.errors)
            if (withoutErrors.indexOf(n) >= 0)
                compare(result.errors, [], "stage " + n)
            else
                compare(result.errors.length, 1, "stage " + n)
        }
    }

    // Without a valid plan every plan value is empty; the diversion airport still shows.
    function test_invalidPlan() {
        var invalid = examplePlan()
        invalid.isValid = false
        var values = AutoUnicomReports.flightPlanValues(invalid)
        compare(values.departure, "")
        compare(values.destination, "")
        compare(values.rules, "")
        compare(values.type, "")
        compare(values.planned, "")
        var result = compose({ flightStage: stage.PUSH_AND_START }, false, invalid)
        compare(result.message, " Traffic,  , pushing back")
        result = compose({ flightStage: stage.ON_FINAL, arrivalRunwayNumber: "09", diversionActive: true,
                           diversionAirport: "LFPG" }, false, invalid)
        compare(result.message, "LFPG Traffic,  on final runway 09")
        compare(AutoUnicomReports.flightPlanValues(null).valid, false)
    }

    // The copies the composition writes into the state.
    function test_airportCopies() {
        var copies = AutoUnicomReports.airportCopies(AutoUnicomReports.flightPlanValues(examplePlan()))
        compare(copies.departureAirport, "EDDF")
        compare(copies.arrivalAirport, "EGLL")
        compare(copies.firstAlternateAirport, "EGKK")
        compare(copies.secondAlternateAirport, "EGSS")
    }

    // The stage successor table, every stage.
    function test_successor_data() {
        var s = AutoUnicomReports.Stage
        return [
            { tag: "NONE", from: s.NONE, to: s.NONE },
            { tag: "PUSH_AND_START", from: s.PUSH_AND_START, to: s.TAXI_TO_RUNWAY },
            { tag: "TAXI_TO_RUNWAY", from: s.TAXI_TO_RUNWAY, to: s.TAKE_OFF },
            { tag: "HOLD_SHORT", from: s.HOLD_SHORT, to: s.TAKE_OFF },
            { tag: "BACKTRACK_RUNWAY", from: s.BACKTRACK_RUNWAY, to: s.TAKE_OFF },
            { tag: "INTERSECTION_TAKE_OFF", from: s.INTERSECTION_TAKE_OFF, to: s.INTERSECTION_TAKE_OFF },
            { tag: "TAKE_OFF", from: s.TAKE_OFF, to: s.AIRBORNE },
            { tag: "AIRBORNE", from: s.AIRBORNE, to: s.ON_CLIMB },
            { tag: "ON_CLIMB", from: s.ON_CLIMB, to: s.CRUISE, enroute: true },
            { tag: "CRUISE", from: s.CRUISE, to: s.CRUISE },
            { tag: "STEP_CLIMB_DESCENT", from: s.STEP_CLIMB_DESCENT, to: s.STEP_CLIMB_DESCENT },
            { tag: "TOP_OF_DESCENT", from: s.TOP_OF_DESCENT, to: s.ON_DESCENT },
            { tag: "ON_DESCENT", from: s.ON_DESCENT, to: s.APPROACH },
            { tag: "APPROACH", from: s.APPROACH, to: s.ON_FINAL },
            { tag: "MISSED_APPROACH", from: s.MISSED_APPROACH, to: s.DOWNWIND },
            { tag: "ON_FINAL", from: s.ON_FINAL, to: s.RUNWAY_VACATED },
            { tag: "SHORT_FINAL", from: s.SHORT_FINAL, to: s.RUNWAY_VACATED },
            { tag: "RUNWAY_VACATED", from: s.RUNWAY_VACATED, to: s.END_OF_FLIGHT },
            { tag: "ENTERING_HOLD", from: s.ENTERING_HOLD, to: s.HOLDING },
            { tag: "HOLDING", from: s.HOLDING, to: s.HOLDING_DESCENT },
            { tag: "HOLDING_DESCENT", from: s.HOLDING_DESCENT, to: s.EXITING_HOLD },
            { tag: "EXITING_HOLD", from: s.EXITING_HOLD, to: s.EXITING_HOLD },
            { tag: "DIVERTING", from: s.DIVERTING, to: s.DIVERTING },
            { tag: "APPROACHING_OCA", from: s.APPROACHING_OCA, to: s.ENTERING_OCA },
            { tag: "ENTERING_OCA", from: s.ENTERING_OCA, to: s.POSITION_REPORT },
            { tag: "POSITION_REPORT", from: s.POSITION_REPORT, to: s.POSITION_REPORT },
            { tag: "EXITING_OCA", from: s.EXITING_OCA, to: s.CRUISE, enroute: true },
            { tag: "DOWNWIND", from: s.DOWNWIND, to: s.BASE },
            { tag: "BASE", from: s.BASE, to: s.ON_FINAL_VFR },
            { tag: "ON_FINAL_VFR, touch and go", from: s.ON_FINAL_VFR, intentions: "Touch And Go", to: s.DOWNWIND },
            { tag: "ON_FINAL_VFR, full stop", from: s.ON_FINAL_VFR, intentions: "Full Stop", to: s.RUNWAY_VACATED },
            { tag: "ON_FINAL_VFR, nothing chosen", from: s.ON_FINAL_VFR, intentions: "", to: s.RUNWAY_VACATED },
            { tag: "END_OF_FLIGHT", from: s.END_OF_FLIGHT, to: s.END_OF_FLIGHT }
        ]
    }

    function test_successor(data) {
        var next = AutoUnicomReports.nextFlightStage(data.from, data.intentions === undefined ? "" : data.intentions)
        compare(next.stage, data.to)
        compare(next.enroute, data.enroute === true)
    }

    // The library's stage and mode numbers are those of the state's enumerations.
    function test_numbersMatchTheState() {
        var names = ["NONE", "PUSH_AND_START", "TAXI_TO_RUNWAY", "HOLD_SHORT", "BACKTRACK_RUNWAY",
                     "INTERSECTION_TAKE_OFF", "TAKE_OFF", "AIRBORNE", "ON_CLIMB", "CRUISE", "STEP_CLIMB_DESCENT",
                     "TOP_OF_DESCENT", "ON_DESCENT", "APPROACH", "MISSED_APPROACH", "ON_FINAL", "SHORT_FINAL",
                     "RUNWAY_VACATED", "ENTERING_HOLD", "HOLDING", "HOLDING_DESCENT", "EXITING_HOLD", "DIVERTING",
                     "APPROACHING_OCA", "ENTERING_OCA", "POSITION_REPORT", "EXITING_OCA", "DOWNWIND", "BASE",
                     "ON_FINAL_VFR", "END_OF_FLIGHT"]
        compare(Object.keys(AutoUnicomReports.Stage).length, names.length)
        for (var i = 0; i < names.length; ++i) {
            compare(AutoUnicomReports.Stage[names[i]], AutoUnicomViewModel[names[i]], names[i])
            compare(AutoUnicomReports.Stage[names[i]], i, names[i])
        }
        for (var mode in AutoUnicomReports.OceanicMode)
            compare(AutoUnicomReports.OceanicMode[mode], AutoUnicomViewModel[mode], mode)
    }

    function test_altitudeFormats_data() {
        return [
            { tag: "3450 ft rounds up", feet: 3450, altitude: "3500ft", level: "FL35" },
            { tag: "3449 ft rounds down", feet: 3449, altitude: "3400ft", level: "FL34" },
            { tag: "35000 ft", feet: 35000, altitude: "35000ft", level: "FL350" },
            { tag: "7000 ft, no zero in front", feet: 7000, altitude: "7000ft", level: "FL70" },
            { tag: "0 ft", feet: 0, altitude: "0ft", level: "FL0" },
            { tag: "-150 ft, halves upwards", feet: -150, altitude: "-100ft", level: "FL-1" }
        ]
    }

    function test_altitudeFormats(data) {
        compare(AutoUnicomReports.formatAltitude(data.feet), data.altitude)
        compare(AutoUnicomReports.formatFlightLevel(data.feet), data.level)
    }

    // The present altitude by the transition altitude and, checked, by the transition level.
    function test_presentAltitude_data() {
        return [
            { tag: "at the transition altitude: feet", altitude: 10000, pressure: 10200, check: false, expected: "10000ft" },
            { tag: "1 ft above: the pressure altitude's level", altitude: 10001, pressure: 10240, check: false, expected: "FL102" },
            { tag: "level check, 10949 rounds to 109: feet", altitude: 10949, pressure: 10949, check: true, expected: "10900ft" },
            { tag: "level check, 10950 rounds to 110: level", altitude: 10950, pressure: 10950, check: true, expected: "FL110" },
            { tag: "level check reads the pressure altitude", altitude: 12000, pressure: 10000, check: true, expected: "12000ft" }
        ]
    }

    function test_presentAltitude(data) {
        var state = stateWith({ altitude: data.altitude, pressureAltitude: data.pressure })
        compare(AutoUnicomReports.currentAltitudeOrFlightLevel(state, data.check), data.expected)
    }

    function test_chosenAltitude() {
        var state = stateWith({ altitude: 35000, pressureAltitude: 35000 })
        compare(AutoUnicomReports.altitudeOrFlightLevel(state, 10000, false), "10000ft")
        compare(AutoUnicomReports.altitudeOrFlightLevel(state, 10001, false), "FL100")
        compare(AutoUnicomReports.altitudeOrFlightLevel(state, 10900, true), "10900ft")
        compare(AutoUnicomReports.altitudeOrFlightLevel(state, 11000, true), "FL110")
        state.transitionAltitude = 18000
        compare(AutoUnicomReports.altitudeOrFlightLevel(state, 17000, false), "17000ft")
    }

    function test_fixList() {
        var plan = examplePlan()
        plan.route = "ABC DCT DEF  GHI"
        compare(AutoUnicomReports.fixList(AutoUnicomReports.flightPlanValues(plan)), ["", "ABC", "DEF", "", "GHI"])
        plan.isValid = false
        compare(AutoUnicomReports.fixList(AutoUnicomReports.flightPlanValues(plan)), [""])
    }

    function test_metarRequest_data() {
        return [
            { tag: "four characters", code: "EDDF", expected: ".metar EDDF" },
            { tag: "three", code: "EDF", expected: "" },
            { tag: "five", code: "EDDFX", expected: "" },
            { tag: "empty", code: "", expected: "" },
            { tag: "undefined", code: undefined, expected: "" }
        ]
    }

    function test_metarRequest(data) {
        compare(AutoUnicomReports.metarRequest(data.code), data.expected)
    }

    function test_textToSend() {
        var longText = ""
        for (var i = 0; i < 300; ++i)
            longText += String.fromCharCode(65 + i % 26)
        compare(AutoUnicomReports.textToSend(longText).length, 254)
        compare(AutoUnicomReports.textToSend(longText), longText.substring(0, 254))
        compare(AutoUnicomReports.textToSend("short"), "short")
        compare(AutoUnicomReports.textToSend(""), "")
    }

    // Markers are numbered, not read digit by digit: "%10" is marker ten, filled after %2; "%100"
    // is marker ten followed by a zero. A pilot's text
    // with a marker-like "%2" in it stays as typed.
    function test_fill() {
        compare(AutoUnicomReports.fill("%1-%10-%2", ["a", "b", "c"]), "a-c-b")
        compare(AutoUnicomReports.fill("%1%2%3%4%5%6%7%8%9 %10 %100", ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j"]),
                "abcdefghi j j0")
        compare(AutoUnicomReports.fill("%1 %1 %2", ["x", ""]), "x x ")
        compare(AutoUnicomReports.fill("%2 then %5", ["low", "high"]), "low then high")
        compare(AutoUnicomReports.fill("%1 %2", ["%2", "y"]), "%2 y")
        var result = compose({ flightStage: stage.HOLD_SHORT, taxiRoute: "50%3 A", intersection: "B1" })
        compare(result.message, "EDDF Traffic, A320 taxiing via 50%3 A, holding short of B1")
    }

    function test_airportButtonText() {
        compare(AutoUnicomReports.airportButtonText(true, "EDDF"), "EDDF")
        compare(AutoUnicomReports.airportButtonText(false, "EDDF"), "ICAO")
        compare(AutoUnicomReports.airportButtonText(true, ""), "ICAO")
    }
}
