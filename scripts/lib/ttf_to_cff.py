#!/usr/bin/python3
"""Rewrites a TrueType-outline font as an OpenType font with CFF outlines.

    ttf_to_cff.py IN.ttf OUT.otf

Glyph order, character map, metrics and every name stay as they are; each quadratic outline is
drawn into a Type 2 charstring (the quadratic curves become cubic ones).
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.ttLib import TTFont


def main(source_path, target_path):
    source = TTFont(source_path)
    glyph_order = source.getGlyphOrder()
    glyphs = source.getGlyphSet()
    metrics = source["hmtx"].metrics

    char_strings = {}
    for name in glyph_order:
        pen = T2CharStringPen(metrics[name][0], glyphs)
        glyphs[name].draw(pen)
        char_strings[name] = pen.getCharString()

    names = source["name"]
    ps_name = names.getDebugName(6) or "Font"
    builder = FontBuilder(source["head"].unitsPerEm, isTTF=False)
    builder.setupGlyphOrder(glyph_order)
    builder.setupCharacterMap(source.getBestCmap())
    builder.setupCFF(
        ps_name,
        {
            "FullName": names.getDebugName(4) or ps_name,
            "FamilyName": names.getDebugName(1) or ps_name,
            "Weight": names.getDebugName(2) or "Regular",
            "version": "%.3f" % source["head"].fontRevision,
        },
        char_strings,
        {},
    )
    builder.setupHorizontalMetrics(dict(metrics))
    hhea = source["hhea"]
    builder.setupHorizontalHeader(ascent=hhea.ascent, descent=hhea.descent)
    builder.setupMaxp()
    builder.setupPost(keepGlyphNames=False)
    # The source's own tables for everything that describes the font rather than its outlines.
    for tag in ("name", "OS/2"):
        builder.font[tag] = source[tag]
    head = builder.font["head"]
    for field in ("fontRevision", "created", "modified", "macStyle", "flags"):
        setattr(head, field, getattr(source["head"], field))
    builder.save(target_path)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
