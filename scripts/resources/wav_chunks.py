#!/usr/bin/python3
"""Rewrites a PCM WAVE file with a chosen chunk layout, keeping its samples:

    wav_chunks.py LAYOUT IN.wav OUT.wav

LAYOUT is one of
    plain        RIFF, "fmt " (16 bytes), data
    fmt18        an 18-byte format chunk (the extension size field, 0)
    list-before  a LIST/INFO chunk between the format and the data chunks
    info-after   a LIST/INFO chunk after the data chunk
    cue-after    a cue chunk with two cue points and a LIST/adtl label list after the data chunk
    bext-after   a broadcast-extension chunk after the data chunk
Chunks of odd size get their pad byte.
"""
import struct
import sys


def chunks(data):
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit("not a RIFF/WAVE file")
    position = 12
    while position + 8 <= len(data):
        tag, size = struct.unpack_from("<4sI", data, position)
        yield tag, data[position + 8:position + 8 + size]
        position += 8 + size + (size & 1)


def chunk(tag, body):
    return struct.pack("<4sI", tag, len(body)) + body + (b"\0" if len(body) & 1 else b"")


def info_list(title):
    entries = [(b"INAM", title), (b"ISFT", b"XELT sound generator"), (b"ICOP", b"XELT")]
    body = b"INFO"
    for tag, text in entries:
        body += chunk(tag, text + b"\0")
    return chunk(b"LIST", body)


def main(layout, source, target):
    with open(source, "rb") as f:
        parts = dict(chunks(f.read()))
    fmt, samples = parts[b"fmt "][:16], parts[b"data"]
    tag, channels, rate, _, align, bits = struct.unpack("<HHIIHH", fmt)
    if tag != 1:
        raise SystemExit("not uncompressed PCM")
    title = target.rsplit("/", 1)[-1].encode()
    frames = len(samples) // align

    if layout == "fmt18":
        body = chunk(b"fmt ", fmt + b"\0\0") + chunk(b"data", samples)
    elif layout == "plain":
        body = chunk(b"fmt ", fmt) + chunk(b"data", samples)
    elif layout == "list-before":
        body = chunk(b"fmt ", fmt) + info_list(title) + chunk(b"data", samples)
    elif layout == "info-after":
        body = chunk(b"fmt ", fmt) + chunk(b"data", samples) + info_list(title)
    elif layout == "cue-after":
        points = [(1, 0), (2, frames // 2)]
        cue = struct.pack("<I", len(points))
        for ident, frame in points:
            cue += struct.pack("<II4sIII", ident, frame, b"data", 0, 0, frame)
        labels = b"adtl"
        for ident, _ in points:
            labels += chunk(b"labl", struct.pack("<I", ident) + b"mark %d\0" % ident)
        body = chunk(b"fmt ", fmt) + chunk(b"data", samples) + chunk(b"cue ", cue) + chunk(b"LIST", labels)
    elif layout == "bext-after":
        bext = title.ljust(256, b"\0") + b"XELT".ljust(32, b"\0") + b"".ljust(32, b"\0")
        bext += b"2024-01-01" + b"00:00:00" + struct.pack("<IIH", 0, 0, 1) + b"\0" * 64 + b"\0" * 190
        body = chunk(b"fmt ", fmt) + chunk(b"data", samples) + chunk(b"bext", bext)
    else:
        raise SystemExit("unknown layout " + layout)
    with open(target, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
