import QtQuick
import QtTest
import PilotUi

// The screens' helper library: COM frequency stepping (worked examples, then every channel of the
// band in both directions, in 25 kHz and 8.33 kHz spacing), zero padding, frequency texts and the
// address check.
TestCase {
    name: "Utility"

    // The channel names of one MHz in 8.33 kHz spacing, as kHz: in every 25 kHz block the 25 kHz
    // channel itself and the three 8.33 kHz names after it (x00, x05, x10, x15, x25, ...). The
    // values ending in 20, 45, 70 and 95 name no channel. 995 would be one, but it lies past the
    // last step of the dial (990).
    function channelNames833() {
        var names = [];
        for (var block = 0; block < 1000; block += 25)
            for (var offset = 0; offset <= 15; offset += 5)
                if (block + offset <= 990)
                    names.push(block + offset);
        return names;
    }

    // The 25 kHz channels of one MHz.
    function channelNames25() {
        var names = [];
        for (var kHz = 0; kHz < 1000; kHz += 25)
            names.push(kHz);
        return names;
    }

    function text(megahertz, kilohertz) {
        var k = "" + kilohertz;
        while (k.length < 3)
            k = "0" + k;
        return megahertz + "." + k;
    }

    function test_examples_data() {
        return [
            { tag: "kHz up from 122.800", base: "122.800", direction: "increase", mode: "decimal", result: "122.805" },
            { tag: "kHz up over a gap", base: "122.815", direction: "increase", mode: "decimal", result: "122.825" },
            { tag: "kHz down over a gap", base: "122.825", direction: "decrease", mode: "decimal", result: "122.815" },
            { tag: "kHz up from the top wraps", base: "122.990", direction: "increase", mode: "decimal", result: "122.000" },
            { tag: "kHz down from the bottom wraps", base: "122.000", direction: "decrease", mode: "decimal", result: "122.990" },
            { tag: "MHz up from the top wraps", base: "137.500", direction: "increase", mode: "unit", result: "117.500" },
            { tag: "MHz down from the bottom wraps", base: "117.500", direction: "decrease", mode: "unit", result: "137.500" },
            { tag: "wheel up on the kHz of 121.990", base: "121.990", direction: "increase", mode: "decimal", result: "121.000" },
            { tag: "wheel down on the MHz of 117.000", base: "117.000", direction: "decrease", mode: "unit", result: "137.000" },
            { tag: "short kHz padded on the right", base: "122.8", direction: "increase", mode: "decimal", result: "122.805" },
            { tag: "no kHz at all", base: "122", direction: "increase", mode: "decimal", result: "122.005" },
            { tag: "MHz step keeps the kHz", base: "121.505", direction: "increase", mode: "unit", result: "122.505" },
            { tag: "any other direction steps down, over a gap", base: "122.800", direction: "sideways", mode: "decimal", result: "122.790" },
            { tag: "any other mode steps the kHz", base: "122.800", direction: "increase", mode: "whatever", result: "122.805" },
            { tag: "kHz up to the bottom of a block", base: "122.005", direction: "increase", mode: "decimal", result: "122.010" },
            { tag: "kHz down to the 25 kHz channel", base: "122.005", direction: "decrease", mode: "decimal", result: "122.000" },
            { tag: "kHz down keeps leading zeros", base: "118.030", direction: "decrease", mode: "decimal", result: "118.025" }
        ];
    }
    function test_examples(data) {
        compare(Utility.slideFrequency(data.base, data.direction, data.mode), data.result);
    }

    function test_defaults() {
        // Up, by MHz, in the VHF band; the band takes no part.
        compare(Utility.slideFrequency("122.800"), "123.800");
        compare(Utility.slideFrequency("122.800", "decrease"), "121.800");
        compare(Utility.slideFrequency("122.800", "increase", "decimal", "UHF"), "122.805");
    }

    // Every channel of every MHz of the band, both directions: each step lands on the neighbouring
    // channel name (round the MHz at its ends), never on a value that names no channel, and never
    // changes the MHz.
    function test_sweep833_data() {
        var rows = [];
        for (var megahertz = 117; megahertz <= 137; ++megahertz) {
            rows.push({ tag: megahertz + " up", megahertz: megahertz, direction: "increase" });
            rows.push({ tag: megahertz + " down", megahertz: megahertz, direction: "decrease" });
        }
        return rows;
    }
    function test_sweep833(data) {
        var names = channelNames833();
        compare(names.length, 160);
        var wrong = [];
        for (var i = 0; i < names.length; ++i) {
            var next = data.direction === "increase" ? names[(i + 1) % names.length]
                                                      : names[(i - 1 + names.length) % names.length];
            var expected = text(data.megahertz, next);
            var got = Utility.slideFrequency(text(data.megahertz, names[i]), data.direction, "decimal");
            if (got !== expected)
                wrong.push(text(data.megahertz, names[i]) + " -> " + got + " (expected " + expected + ")");
            var kilohertz = Number(got.split(".")[1]);
            if (kilohertz % 25 === 20)
                wrong.push(text(data.megahertz, names[i]) + " -> " + got + " names no channel");
        }
        compare(wrong, []);
    }

    // From every 25 kHz channel, four steps reach the next 25 kHz channel (passing its three
    // 8.33 kHz names) and four steps back the previous one; a full turn either way comes home.
    function test_sweep25_data() {
        var rows = [];
        for (var megahertz = 117; megahertz <= 137; ++megahertz) {
            rows.push({ tag: megahertz + " up", megahertz: megahertz, direction: "increase" });
            rows.push({ tag: megahertz + " down", megahertz: megahertz, direction: "decrease" });
        }
        return rows;
    }
    function test_sweep25(data) {
        var channels = channelNames25();
        var wrong = [];
        for (var i = 0; i < channels.length; ++i) {
            var start = text(data.megahertz, channels[i]);
            var at = start;
            var passed = [];
            for (var step = 0; step < 4; ++step) {
                at = Utility.slideFrequency(at, data.direction, "decimal");
                passed.push(at);
            }
            var target;
            if (data.direction === "increase") {
                // From 975 the last names are 980, 985, 990, then round to 000.
                target = i + 1 < channels.length ? text(data.megahertz, channels[i + 1]) : text(data.megahertz, 0);
            } else {
                // From 000 down: 990, 985, 980, 975.
                target = i > 0 ? text(data.megahertz, channels[i - 1]) : text(data.megahertz, 975);
            }
            if (at !== target)
                wrong.push(start + " -> " + passed.join(", ") + " (expected to reach " + target + ")");
        }
        // A full turn: 160 steps come back to the start.
        var round = text(data.megahertz, 0);
        for (var n = 0; n < 160; ++n)
            round = Utility.slideFrequency(round, data.direction, "decimal");
        if (round !== text(data.megahertz, 0))
            wrong.push("160 steps from " + text(data.megahertz, 0) + " end at " + round);
        compare(wrong, []);
    }

    // Every MHz of the band both ways, for a 25 kHz and an 8.33 kHz channel: the kHz never change.
    function test_sweepMegahertz_data() {
        return [
            { tag: "25 kHz channel up", kilohertz: 800, direction: "increase" },
            { tag: "25 kHz channel down", kilohertz: 800, direction: "decrease" },
            { tag: "8.33 kHz channel up", kilohertz: 990, direction: "increase" },
            { tag: "8.33 kHz channel down", kilohertz: 5, direction: "decrease" }
        ];
    }
    function test_sweepMegahertz(data) {
        var wrong = [];
        for (var megahertz = 117; megahertz <= 137; ++megahertz) {
            var expected = data.direction === "increase" ? (megahertz === 137 ? 117 : megahertz + 1)
                                                         : (megahertz === 117 ? 137 : megahertz - 1);
            var got = Utility.slideFrequency(text(megahertz, data.kilohertz), data.direction, "unit");
            if (got !== text(expected, data.kilohertz))
                wrong.push(text(megahertz, data.kilohertz) + " -> " + got);
        }
        compare(wrong, []);
    }

    function test_lpad_data() {
        return [
            { tag: "7 to four", num: 7, size: 4, result: "0007" },
            { tag: "7777 as it is", num: 7777, size: 4, result: "7777" },
            { tag: "0", num: 0, size: 4, result: "0000" },
            { tag: "longer kept", num: 123456, size: 4, result: "123456" },
            { tag: "kHz 5", num: 5, size: 3, result: "005" },
            { tag: "text", num: "12", size: 3, result: "012" }
        ];
    }
    function test_lpad(data) {
        compare(Utility.lpad(data.num, data.size), data.result);
    }

    function test_frequencyText_data() {
        return [
            { tag: "none", kilohertz: 0, result: "---.---" },
            { tag: "122.800", kilohertz: 122800, result: "122.800" },
            { tag: "118.005", kilohertz: 118005, result: "118.005" },
            { tag: "136.990", kilohertz: 136990, result: "136.990" },
            { tag: "121.5", kilohertz: 121500, result: "121.500" },
            { tag: "kHz below 100", kilohertz: 118025, result: "118.025" }
        ];
    }
    function test_frequencyText(data) {
        compare(Utility.frequencyText(data.kilohertz), data.result);
    }

    function test_validateIPAddress_data() {
        return [
            { tag: "loopback", address: "127.0.0.1", valid: true },
            { tag: "top values", address: "255.255.255.255", valid: true },
            { tag: "leading zeros", address: "010.001.000.009", valid: true },
            { tag: "256", address: "192.168.0.256", valid: false },
            { tag: "three parts", address: "10.0.1", valid: false },
            { tag: "five parts", address: "10.0.0.1.2", valid: false },
            { tag: "four digits", address: "0010.0.0.1", valid: false },
            { tag: "empty part", address: "10..0.1", valid: false },
            { tag: "name", address: "localhost", valid: false },
            { tag: "blank around", address: " 10.0.0.1", valid: false },
            { tag: "sign", address: "+1.0.0.1", valid: false },
            { tag: "line break after", address: "10.0.0.1\n", valid: false },
            { tag: "other digits", address: "\u0661.0.0.1", valid: false },
            { tag: "empty", address: "", valid: false }
        ];
    }
    function test_validateIPAddress(data) {
        compare(Utility.validateIPAddress(data.address), data.valid);
    }
}
