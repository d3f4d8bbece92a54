#!/usr/bin/env python3
"""Golden vectors for the network server check, worked out here independently of the C++ code.

The check hashes a text with a rolling 32-bit hash. Four shift amounts come from a seed:
shift i = (seed mod moduli[i]) AND mask, used as (right, left) for characters at even positions
and (right, left) for characters at odd positions. Each character counts as a signed byte widened
to 32 bits, so bytes of 0x80 and above set the upper 24 bits:

    even i: h = (h >> r1) ^ (h << l1) ^ h ^ c
    odd i:  h = ~((h >> r2) ^ (h << l2) ^ h ^ c)

(all modulo 2**32). The client answer is the hash of the check constant seeded with the server's
challenge (client moduli and mask), low 31 bits; the expected server answer is the hash of the
network id seeded with token + client answer (server moduli and mask), low 31 bits.

Run it to print the table rows that server_check_test.cpp holds.
"""

MASK32 = 0xFFFFFFFF

CONSTANT = "bOY00iBB9XkUYi73TQm5"
CLIENT_MODULI = (23, 19, 29, 17)
CLIENT_MASK = 31
SERVER_MODULI = (27, 13, 31, 11)
SERVER_MASK = 31


def check_hash(data: bytes, seed: int, moduli, mask: int) -> int:
    r1, l1, r2, l2 = ((seed % m) & mask for m in moduli)
    h = 0
    for i, byte in enumerate(data):
        c = byte if byte < 0x80 else (byte - 0x100) & MASK32
        mixed = (h >> r1 if i % 2 == 0 else h >> r2) ^ ((h << (l1 if i % 2 == 0 else l2)) & MASK32) ^ h ^ c
        h = mixed & MASK32 if i % 2 == 0 else (~mixed) & MASK32
    return h


def c_string(data: bytes) -> str:
    """A C++ string literal; hexadecimal escapes are closed so that a following digit stays apart."""
    text, escaped = "", False
    for b in data:
        if 0x20 <= b < 0x7F and chr(b) not in '"\\':
            text += ('" "' if escaped else "") + chr(b)
            escaped = False
        else:
            text += "\\x%02X" % b
            escaped = True
    return '"' + text + '"'


CASES = [
    # (text, seed, moduli, mask)
    (b"", 12345, CLIENT_MODULI, CLIENT_MASK),
    (b"A", 0, CLIENT_MODULI, CLIENT_MASK),
    (b"AB", 1, CLIENT_MODULI, CLIENT_MASK),
    (CONSTANT.encode(), 0, CLIENT_MODULI, CLIENT_MASK),
    (CONSTANT.encode(), 1, CLIENT_MODULI, CLIENT_MASK),
    (CONSTANT.encode(), 987654321, CLIENT_MODULI, CLIENT_MASK),
    (CONSTANT.encode(), 4294967295, CLIENT_MODULI, CLIENT_MASK),
    (b"1234567", 1000000000 + 12345, SERVER_MODULI, SERVER_MASK),
    (b"1234567", 18446744073709551615, SERVER_MODULI, SERVER_MASK),
    (b"\x80", 7, SERVER_MODULI, SERVER_MASK),
    (b"\xff\xfe\x80\x7f", 123456789, SERVER_MODULI, SERVER_MASK),
    (b"Gr\xc3\xbc\xc3\x9fe", 42, CLIENT_MODULI, CLIENT_MASK),
    # A mask that keeps only the low bits, and moduli of 1 (every shift 0).
    (b"abcdef", 1000, (7, 5, 3, 2), 3),
    (b"abcdef", 1000, (1, 1, 1, 1), 31),
]

if __name__ == "__main__":
    for text, seed, moduli, mask in CASES:
        print("    {%s, %dull, {%d, %d, %d, %d}, %d, 0x%08Xu}," % (c_string(text), seed, *moduli, mask,
                                                          check_hash(text, seed, moduli, mask)))
    # A whole login: challenge, client answer, token, expected server answer.
    challenge, token, vid = 305419896, 987654321, b"1234567"
    answer = check_hash(CONSTANT.encode(), challenge, CLIENT_MODULI, CLIENT_MASK) & 0x7FFFFFFF
    server = check_hash(vid, token + answer, SERVER_MODULI, SERVER_MASK) & 0x7FFFFFFF
    print("    // login: challenge %d -> client answer %d; token %d, vid %s -> server answer %d"
          % (challenge, answer, token, vid.decode(), server))
