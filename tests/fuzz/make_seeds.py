#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (tests/fuzz/corpus/<target>/) from the golden cases of
the test suites: the UI link's golden payloads and datum tables, the network lines of the session
tests, the files the file-reader tests write, and hand-built voice datagrams in the formats the
fake voice servers send. Run it again after the golden cases change; it replaces the seeds."""

import hashlib
import json
import re
import shutil
import struct
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "fuzz" / "corpus"
seeds = {}


def seed(target, data):
    if isinstance(data, str):
        data = data.encode()
    seeds.setdefault(target, []).append(bytes(data))


def read(path):
    return (ROOT / path).read_text()


def c_string(literal):
    """The bytes of a C string literal's contents (the escapes the tests use)."""
    return literal.encode().decode("unicode_escape").encode("latin-1")


# ---- UI link ---------------------------------------------------------------------------------

def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def text(s):
    b = s.encode() if isinstance(s, str) else s
    return u32(len(b)) + b


def frame(payload):
    return u32(len(payload)) + payload


def golden_payloads():
    """(name, payload) of every row of the codec's golden table."""
    source = read("tests/common/uilink/golden_test.cpp")
    table = source[source.index("GoldenTable()"):source.index("return table;")]
    rows = re.split(r'\n        \{"', table)[1:]
    result = []
    for row in rows:
        name = row[:row.index('"')]
        payload = b""
        for kind, body in re.findall(r'(Hex|Ascii)\(((?:\s*"[^"]*"\s*(?://[^\n]*)?)+)\)', row):
            literal = "".join(re.findall(r'"([^"]*)"', body))
            payload += bytes.fromhex(literal) if kind == "Hex" else c_string(literal)
        result.append((name, payload))
    return result


def desktop_datums():
    """(id, value) rows of the desktop client's datum table."""
    source = read("tests/pilot_ui/link/ExternalInterfaceNetworkClient_test.cpp")
    return [(int(i, 16), c_string(v)) for i, v in re.findall(r'newRow\("[^"]*"\) << (0x[0-9A-Fa-f]+) << "([^"]*)"', source)]


def datum(id_, value):
    return u16(0x3000) + u16(id_) + text(value)


golden = golden_payloads()
assert len(golden) >= 40, len(golden)
to_plugin = [p for _, p in golden if p[1] in (0x10, 0x20) or p[:2] == b"\x00\x30"]
to_desktop = [p for _, p in golden if p[1] == 0x21 or p[1] == 0x22 or p[1] == 0x23 or p[:2] in (b"\x00\x20", b"\x00\x30", b"\x45\x20")]

# The plugin's end: control byte 1 authenticates first; each golden message alone, then all of
# them in one stream; a wrong key; frames before authentication.
for payload in to_plugin:
    seed("uilink_plugin", b"\x01" + frame(payload))
seed("uilink_plugin", b"\x01" + b"".join(frame(p) for p in to_plugin))
seed("uilink_plugin", b"\x00" + frame(u16(0x1000) + text("k3y!")) + frame(u16(0x2044) + b"\x00" + bytes(8)))
seed("uilink_plugin", b"\x00" + frame(u16(0x1000) + text("fuzz-link-key")) + frame(u16(0x2020) + b"\x01" + u32(122800)))
seed("uilink_plugin", b"\x01" + bytes.fromhex("ffffffff0000"))

# The desktop program's end: control byte 1 has the plugin accept first.
for payload in to_desktop:
    seed("uilink_desktop", b"\x01" + frame(payload))
for id_, value in desktop_datums():
    seed("uilink_desktop", b"\x01" + frame(datum(id_, value)))
seed("uilink_desktop", b"\x01" + b"".join(frame(p) for p in to_desktop))
seed("uilink_desktop", b"\x00" + frame(bytes.fromhex("00200109000000") + b"0.0.0.1" + b"\x06"))
seed("uilink_desktop", b"\x00" + frame(bytes.fromhex("00200009000000") + b"1.13.0.32" + b"\x06"))
seed("uilink_desktop", b"\x01" + frame(bytes.fromhex("0022 0500 01000000 41 01000000 00 00000000 00 00000000 00000000".replace(" ", ""))))
seed("uilink_desktop", b"\x01" + bytes.fromhex("10000000 0030".replace(" ", "")))

# ---- network lines ---------------------------------------------------------------------------

source = read("tests/pilot_core/session/random_lines_test.cpp")
templates = [c_string(t) for t in re.findall(r'^    "(.*)",$', source[source.index("kTemplates"):], re.M)]
assert len(templates) >= 20, len(templates)
for line in templates:
    seed("network_lines", b"\x00" + line + b"\n")
seed("network_lines", b"\x10" + b"\r\n".join(templates) + b"\r\n")

# ---- flight plans ----------------------------------------------------------------------------

plan = "DLH4AB:EDDF_DEL:B738:450:EDDF:1200:0:FL360:XX:EGLL:1:10:3:0:EGKK:{}:ANEKI1L ANEKI Y163 NATOR:I:9:X"
for remarks in ["PBN/A1 SEL/AHJM", "SEL/ABCD RMK/TCAS", "SEL/AAAA", "SEL/AB", "SEL/ABCI", "", "RMK/SEL/ABCD SEL/"]:
    seed("flight_plan_plugin", plan.format(remarks))
seed("flight_plan_plugin", "DLH123:*A:I:A320/L:450:EDDF:1200:0:FL350:EGLL:1:30:2:0:EDDM:PBN/A1 SEL/AHJM:DCT")
seed("flight_plan_plugin", "DLH123:*A\nDLH123:*A:I:A320")
seed("flight_plan_desktop", "DLH123:EDDF:I:B738")
seed("flight_plan_desktop", "DLH123::I:H/B744/L:490:EDDF:1130:0:F350:KJFK:8:10:9:30:KBOS:RMK/TCAS SEL/ABCD:DCT GIBSO:S::EGLL")
seed("flight_plan_desktop", "DLH1:X:V:C172:100:EDFE:0:0:FL045:EDDF:0:30:2:0::::")
seed("flight_plan_desktop", "")

# ---- configuration files ---------------------------------------------------------------------

seed("plugin_config", "[General]\nUILinkPort=0\nUILinkKey=Tk9-link\nAircraftLabel=1\n[Audio]\nEffects=1\n"
                      "VolumeCOM1=50\nVolumeCOM2=70\nInput=mic0\nOutput=spk0\nPTT=37\n")
seed("plugin_config", "\xef\xbb\xbf# comment\n; other\n// third\n[general\nmtlvisibilityrange = 80\na=b=c\nx\n"
                      "[Network]\nServerCheckConstant=ABCDEFGHIJ0123456789\nServerCheckClientModuli=3,5,7,11\n"
                      "ServerCheckClientMask=31\nServerCheckServerModuli=1,2,3,65536\nServerCheckTokenBound=0\n"
                      "VoiceServerKey=" + "ab" * 32 + "\n")
seed("plugin_config", "[Audio]\nVolumeCOM1=99999999999999\nVolumeCOM2=-5\nEffects=yes\n[General]\nUILinkPort=70000\n")

seed("mpa_prefs", "# preferences\nlogLvl 2\ndefaultICAO B738\ncarIcaoType ZZZV\nremoteSupport ON\n"
                  "remoteMCGroup 239.255.7.7\nremotePort 5000\nremoteTTL 2\nremoteBufSize 4096\nremoteTxfFrequ 10\n")
seed("mpa_prefs", "logLvl abc\nremotePort 4978x\nremotePort 70000\nremoteTTL 300\nremoteBufSize 100\n"
                  "remoteBufSize 99999999999999999999999\nremoteTxfFrequ 0\nLOGLVL 1\nremoteSupport maybe\n"
                  "one two three\n" + "x" * 300 + " 1\n")

# ---- reference files -------------------------------------------------------------------------

seed("reference_files", b"\x00; look-alike groups\nA319 A320 A321\nB736   B737\tB738\r\n   \n\n;A320 only a comment\n"
                        b"  E170 A321 E175  \n" + b"Z" * 5000 + b"\nC172 C182\n")
seed("reference_files", b"\x01# manufacturer, model, type, class, wake\nAIRBUS\tA-320\tA320\tL2J\tM\n"
                        b"PIPER\tPA-34 Seneca\tPA34\tL2P\tL\nBEECH\t1900\tB190\tL2T\tL/M\nBOEING\t747-400\tB744\tL4J\tH\n"
                        b"AIRBUS\tA-380-800\tA388\tL4J\tJ\tand whatever follows\nBAD LINE\n\tX\t\t\t\n")
seed("reference_files", b"\x02; left right\nsim/a/one  lib/a/one\n  sim/b/two\tlib/b/two  \n\nsim/only\n")
for index, name in enumerate(["related.txt", "Doc8643.txt", "Obj8DataRefs.txt"]):
    seed("reference_files", bytes([index]) + b"".join((ROOT / "resources" / name).read_bytes().splitlines(True)[:40]))

# ---- CSL package -----------------------------------------------------------------------------

seed("csl_package", "# fuzzed package\nEXPORT_NAME Fuzz\n\nOBJ8_AIRCRAFT A320\n"
                    "OBJ8 SOLID YES Base/objects/jet.obj Base/tex/a.png Base/tex/a_LIT.png\nICAO A320\nVERT_OFFSET 2.5\n"
                    "OBJ8_AIRCRAFT  Pack:Sub/B738\nOBJ8 SOLID YES Base:objects\\jet.obj\nOFFSET 0 0 1.25\nICAO B738\n"
                    "AIRLINE B738 RYR\nAIRLINE B738 KLM\nicao B738\nOBJ8_AIRCRAFT C172\n"
                    "OBJ8 SOLID YES Base/objects/prop.obj plain.png\nMATCHES C172 - D-EABC\nVERT_OFFSET abc\nOBJ8 SOLID YES\n"
                    "OBJ8_AIRCRAFT NOOBJ\nOBJ8 SOLID YES Base/objects/missing.obj\nICAO A320\nOBJ8_AIRCRAFT H1\n"
                    "OBJ8 SOLID YES Base/objects/prop.obj\nICAO R44\nAIRLINE A320 DLH\nEXPORT_NAME Fuzz2\n"
                    "OBJ8_AIRCRAFT TWIN\nOBJ8 SOLID YES Fuzz/ok.obj\nICAO A320\nOBJECT old.obj\nAIRCRAFT 6.0 old.acf\n")
seed("csl_package", "EXPORT_NAME Fleet\nDEPENDENCY Base\nDEPENDENCY Nowhere\nOBJ8_AIRCRAFT A320_DLH\n"
                    "OBJ8 SOLID YES Base/objects/jet.obj Fleet/liveries/dlh.png\nICAO A320\nAIRLINE A320 DLH\n"
                    "LIVERY A320 DLH D-AIPA\nDEPENDENCY\nLIVERY A320 DLH " + "X" * 5000 + "\n")
seed("csl_package", "EXPORT_NAME Evil\nOBJ8_AIRCRAFT TRAVERSE\nOBJ8 SOLID YES Evil/../Base/objects/jet.obj\nICAO A320\n"
                    "OBJ8_AIRCRAFT LINK\nOBJ8 SOLID YES Evil/link.obj\nICAO A320\nOBJ8_AIRCRAFT ABSTEX\n"
                    "OBJ8 SOLID YES Evil/ok.obj /etc/passwd\nICAO A320\nOBJ8_AIRCRAFT MIXED\nOBJ8 SOLID YES Evil/ok.obj\n"
                    "OBJ8 SOLID YES Evil\\..\\..\\outside.obj\nICAO A320\nOBJ8_AIRCRAFT GOOD\nOBJ8 SOLID YES Fuzz/ok.obj\n"
                    "ICAO A320\n")

# ---- aircraft lists --------------------------------------------------------------------------

source = read("tests/pilot_ui/models/MTLAircraftList_test.cpp")
for xml in re.findall(r'writeUserList\(R"\((.*?)\)"', source, re.S):
    seed("mtl_xml", xml)
for xml in re.findall(r'newRow\("[^"]*"\) << QByteArray\("((?:[^"\\]|\\.)*)"\)', source):
    seed("mtl_xml", c_string(xml))
for document in re.findall(r'fromJson\(R"\((.*?)\)"\)', source, re.S):
    seed("mtl_json", document)
builtin = json.loads(read("src/pilot_ui/qml/data/mtlList.json"))
seed("mtl_json", json.dumps(builtin[:3], indent=1))
seed("mtl_json", "[]")

# ---- web API replies -------------------------------------------------------------------------

fixtures = ROOT / "tests/pilot_ui/api/fixtures"
token = json.dumps({"access_token": "abc.def", "expires_in": 3600, "refresh_token": "r-1", "scope": "api",
                    "token_type": "Bearer", "extra": 5})
versions = json.dumps([{"id": 1, "name": "Corvanta", "versionSuffix": "", "version": "1.13.0.32", "valid": True,
                        "changeLog": "Fixes"},
                       {"id": 2, "name": "Corvanta beta", "versionSuffix": "b", "version": "1.14.0.1", "valid": True,
                        "changeLog": ""}])
atis = json.dumps([{"position": "ATIS", "airportId": "EDDF", "frequency": 118.025},
                   {"position": "TWR", "airportId": "EDDF", "frequency": 119.9},
                   {"position": "ATIS", "airportId": "EGLL", "frequency": 1e300}])
servers = json.dumps([{"name": "EUROPE", "ip": "127.0.0.1", "users": 10, "maxUsers": 100}])
replies = [(0, token), (0, '{"error": "invalid_grant", "error_description": "Invalid user credentials"}'),
           (1, token), (2, (fixtures / "profile.json").read_text()), (2, (fixtures / "profile_pilot.json").read_text()),
           (3, (fixtures / "permissions.json").read_text()), (4, servers), (5, versions), (6, "[]"), (7, atis),
           (4, '{"error": "server", "message": "down"}')]
for kind, body in replies:
    seed("web_api", bytes([kind, 0]) + body.encode())
seed("web_api", bytes([0, 1]) + token.encode())
seed("web_api", bytes([5, 4 * 2]) + versions.encode())

# ---- voice: TeamSpeak 2 ----------------------------------------------------------------------

def datagrams(*items):
    return b"".join(u16(len(d)) + d for d in items)


session1, session2 = 0x11223344, 0x55667788
server_info = bytearray(b"\xF4\xBE\x04\x00" + bytes(176))
server_info[8:12] = u32(session1)
server_info[172:176] = u32(session2)


def control(type_, payload, flags=0, counter=1):
    return b"\xF0\xBE" + u16(type_) + u32(session2) + u32(session1) + u32(counter) + u16(0) + u16(flags) + u32(0) + payload


def ts2_text(s):
    return s.encode() + b"\x00"


channels = u32(2)
for cid, name in [(1, "EDDF_TWR"), (2, "Lobby")]:
    channels += u32(cid) + bytes(12) + ts2_text(name) + ts2_text("topic") + ts2_text("description")
update = bytes(4) + u32(3) + bytes(12) + ts2_text("EGLL_APP")
change = bytes(8) + u32(1) + bytes(4)
voice = b"\xF3\xBE\x00\x0C" + u32(session2) + u32(session1) + u16(0) + u16(0) + u32(42) + b"\x00\x00\x05" + bytes(range(60))
refused = bytearray(server_info)
refused[89:92] = b"\xFF\xFF\xFF"
seed("voice_ts2", b"\x00" + datagrams(bytes(server_info), control(0x0006, channels), control(0x006E, update),
                                       control(0x0067, change), voice))
seed("voice_ts2", b"\x00" + datagrams(bytes(refused)))
seed("voice_ts2", b"\x01" + datagrams(control(0x0006, channels, flags=1), control(0x0006, channels), voice))
seed("voice_ts2", b"\x01" + datagrams(voice, b"\xF4\xBE\x02\x00" + bytes(16)))

# ---- voice: the network's own service --------------------------------------------------------

def mp_uint(v):
    if v < 0x80:
        return bytes([v])
    if v < 0x100:
        return b"\xcc" + bytes([v])
    if v < 0x10000:
        return b"\xcd" + struct.pack(">H", v)
    return b"\xce" + struct.pack(">I", v)


def mp_array(*items):
    return bytes([0x90 | len(items)]) + b"".join(items)


def mp_bin(b):
    return b"\xc4" + bytes([len(b)]) + b


def mp_str(s):
    b = s.encode()
    return bytes([0xa0 | len(b)]) + b


def mp_f64(v):
    return b"\xcb" + struct.pack(">d", v)


def mp_bool(v):
    return b"\xc3" if v else b"\xc2"


def plain(type_, payload, nonce=7):
    return b"\x00" + mp_array(mp_uint(type_), mp_uint(nonce), mp_bin(payload))


def sealed(type_, payload):
    return b"\x01" + u16(type_) + payload


def sealed_at(type_, nonce, payload):
    return b"\x02" + u16(type_) + u32(nonce) + payload


opus_silence = bytes([0xF8, 0xFF, 0xFE])
radio_rx = mp_array(mp_array(mp_array(mp_bin(opus_silence)), mp_array(mp_bin(opus_silence))), mp_bool(False),
                    mp_array(mp_array(mp_uint(0), mp_f64(-50.0), mp_f64(0.0), mp_f64(0.0))), mp_str("DLH1"))
call = mp_array(mp_uint(1), mp_str("EDDF_TWR"), mp_str(""), mp_str("call-1"))
seed("voice_xelt", datagrams(sealed(3, mp_array())))
seed("voice_xelt", datagrams(sealed(4, radio_rx), sealed(4, radio_rx.replace(mp_bool(False), mp_bool(True)))))
seed("voice_xelt", datagrams(sealed(21, call), sealed_at(21, 2**31, call), sealed_at(21, 2**31, call)))
seed("voice_xelt", datagrams(sealed(2, mp_array(mp_bool(True), mp_str("Welcome")))))
seed("voice_xelt", datagrams(sealed(2, mp_array(mp_bool(False), mp_str("Bad token")))))
seed("voice_xelt", datagrams(plain(0, mp_array(mp_bin(bytes(16)))), b"\x03" + mp_array(mp_bin(bytes(32)), mp_bin(bytes(24)))))
seed("voice_xelt", datagrams(plain(1, bytes(100)), plain(4, bytes(40)), b"\x00\x93\x01"))
seed("voice_xelt", datagrams(sealed(999, mp_array())))

# ---- replacement sounds ----------------------------------------------------------------------

def chunk(tag, body):
    return tag + u32(len(body)) + body + (b"\0" if len(body) & 1 else b"")


def wave(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + u32(len(body)) + body


def fmt(channels, rate, bits, tag=1, extra=b""):
    align = channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits) + extra)


samples16 = b"".join(struct.pack("<h", (i * 2000) % 30000 - 15000) for i in range(64))
seed("sound_wave", wave(fmt(1, 44100, 16), chunk(b"data", samples16)))
seed("sound_wave", wave(fmt(2, 44100, 16, extra=b"\0\0"), chunk(b"LIST", b"INFOISFT\x05\0\0\0test\0\0"),
                        chunk(b"data", samples16)))
seed("sound_wave", wave(fmt(1, 11025, 8), chunk(b"data", bytes(range(0, 255, 8)))))  # odd: padded
seed("sound_wave", wave(chunk(b"data", samples16), fmt(1, 44100, 16)))
seed("sound_wave", wave(fmt(1, 44100, 32, tag=3), chunk(b"data", samples16)))
seed("sound_wave", wave(fmt(1, 44100, 16), b"data" + u32(1000) + samples16))
seed("sound_wave", b"RIFF\x10\0\0\0WAVEnot a sound at all")

# ---- aircraft sounds ------------------------------------------------------------------------

floats32 = b"".join(struct.pack("<f", v) for v in (0.5, -0.5, 1.0, -1.0, 1.5, -2.0, float("nan"), 0.25))
floats64 = b"".join(struct.pack("<d", v) for v in (0.1, -0.999, 1e300))
info = chunk(b"LIST", b"INFOISFT" + u32(5) + b"sox\0\0")  # odd: padded
seed("aircraft_wav", wave(fmt(1, 22050, 16), chunk(b"data", samples16)))
seed("aircraft_wav", wave(fmt(1, 11025, 8), chunk(b"data", b"\x00\x80\xff\x01\x7f")))
seed("aircraft_wav", wave(fmt(2, 48000, 32, tag=3), chunk(b"data", floats32)))
seed("aircraft_wav", wave(fmt(1, 44100, 64, tag=3), chunk(b"data", floats64)))
seed("aircraft_wav", wave(info, fmt(1, 8000, 16, extra=b"\0\0"), chunk(b"fact", u32(2)),
                          chunk(b"data", samples16[:8]), chunk(b"cue ", b"x"), chunk(b"data", samples16[8:16]), info))
seed("aircraft_wav", wave(fmt(2, 8000, 16), chunk(b"data", samples16[:6])) + b"garbage!" + u32(0xFFFFFFF0))
seed("aircraft_wav", b"RIFF" + u32(0xFFFFFFFF) + b"WAVE" + fmt(1, 8000, 16) + b"data" + u32(1000) + samples16)
seed("aircraft_wav", wave(fmt(7, 8000, 8), chunk(b"data", bytes(16))))

# ---- remote feed ---------------------------------------------------------------------------

SETTINGS, DETAIL, POSITION, ANIM, REMOVE = 2, 3, 4, 5, 6


def rmt_header(type_, version):
    return bytes([type_ | version << 4, 0, 7, 0, 0, 0, 0, 0])


def rmt_records(type_, version, size, n, first=1):
    return rmt_header(type_, version) + b"".join(u32(first + i) + bytes(size - 4) for i in range(n))


def rmt_anim(records):
    return rmt_header(ANIM, 0) + b"".join(u32(id_) + bytes([len(pairs), 0]) + b"".join(bytes(p) for p in pairs)
                                          for id_, pairs in records)


for flags, datagram in [(0, rmt_records(DETAIL, 3, 288, 2)), (0, rmt_records(DETAIL, 1, 288, 1)),
                        (0, rmt_records(DETAIL, 0, 136, 2)), (0, rmt_records(POSITION, 0, 20, 3)),
                        (0, rmt_anim([(5, [(13, 255), (0, 1)]), (6, [(41, 0)])])), (0, rmt_records(REMOVE, 0, 4, 3)),
                        (2, rmt_records(SETTINGS, 0, 32, 1)), (1, rmt_records(DETAIL, 3, 288, 1)),
                        (0, rmt_records(POSITION, 0, 20, 2, 0xFFFFFF)), (0, rmt_header(0, 0))]:
    seed("remote_feed", bytes([flags]) + datagram)

# ---- write -----------------------------------------------------------------------------------

for target in sorted(p.stem[:-5] for p in (ROOT / "tests/fuzz").glob("*_fuzz.cpp")):
    folder = CORPUS / target
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    for data in seeds.get(target, []):
        (folder / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)
    print(f"{target}: {len(seeds.get(target, []))} seeds")
