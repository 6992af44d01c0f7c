#!/usr/bin/env python3
"""Writes sinegen-tables.inc, the lookup tables of sinegen.asm, to stdout.

Every table is computed here, except the font, which is drawn below.
"""
import math

SAMPLE_RATE = 40000          # Timer2 interrupts per second
POINTS = 4096                # one period; the top 12 bits of the phase pick the point
SQUARE_HARMONICS = 15        # odd ones up to this: alias-free up to 40000 / 2 / 15 Hz
DB_STEPS = 1001              # attenuation 0.0 to 100.0 dB in 0.1 dB steps

# 5x7 glyphs for ' ' to '~', rows top to bottom.
FONT = """
..... ..... ..... ..... ..... ..... .....
..#.. ..#.. ..#.. ..#.. ..... ..... ..#..
.#.#. .#.#. .#.#. ..... ..... ..... .....
.#.#. ##### .#.#. .#.#. ##### .#.#. .....
..#.. .#### #.#.. .###. ..#.# ####. ..#..
##... ##..# ...#. ..#.. .#... #..## ...##
.##.. #..#. #.#.. .#... #.#.# #..#. .##.#
..#.. ..#.. .#... ..... ..... ..... .....
...#. ..#.. .#... .#... .#... ..#.. ...#.
.#... ..#.. ...#. ...#. ...#. ..#.. .#...
..... ..#.. #.#.# .###. #.#.# ..#.. .....
..... ..#.. ..#.. ##### ..#.. ..#.. .....
..... ..... ..... ..... .##.. ..#.. .#...
..... ..... ..... ##### ..... ..... .....
..... ..... ..... ..... ..... .##.. .##..
..... ....# ...#. ..#.. .#... #.... .....
.###. #...# #..## #.#.# ##..# #...# .###.
..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.
.###. #...# ....# ...#. ..#.. .#... #####
##### ...#. ..#.. ...#. ....# #...# .###.
...#. ..##. .#.#. #..#. ##### ...#. ...#.
##### #.... ####. ....# ....# #...# .###.
..##. .#... #.... ####. #...# #...# .###.
##### ....# ...#. ..#.. .#... .#... .#...
.###. #...# #...# .###. #...# #...# .###.
.###. #...# #...# .#### ....# ...#. .##..
..... .##.. .##.. ..... .##.. .##.. .....
..... .##.. .##.. ..... .##.. ..#.. .#...
...#. ..#.. .#... #.... .#... ..#.. ...#.
..... ..... ##### ..... ##### ..... .....
.#... ..#.. ...#. ....# ...#. ..#.. .#...
.###. #...# ....# ...#. ..#.. ..... ..#..
.###. #...# ....# .##.# #.#.# #.#.# .###.
.###. #...# #...# #...# ##### #...# #...#
####. #...# #...# ####. #...# #...# ####.
.###. #...# #.... #.... #.... #...# .###.
###.. #..#. #...# #...# #...# #..#. ###..
##### #.... #.... ####. #.... #.... #####
##### #.... #.... ####. #.... #.... #....
.###. #...# #.... #.### #...# #...# .####
#...# #...# #...# ##### #...# #...# #...#
.###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.
..### ...#. ...#. ...#. ...#. #..#. .##..
#...# #..#. #.#.. ##... #.#.. #..#. #...#
#.... #.... #.... #.... #.... #.... #####
#...# ##.## #.#.# #.#.# #...# #...# #...#
#...# #...# ##..# #.#.# #..## #...# #...#
.###. #...# #...# #...# #...# #...# .###.
####. #...# #...# ####. #.... #.... #....
.###. #...# #...# #...# #.#.# #..#. .##.#
####. #...# #...# ####. #.#.. #..#. #...#
.#### #.... #.... .###. ....# ....# ####.
##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..
#...# #...# #...# #...# #...# #...# .###.
#...# #...# #...# #...# #...# .#.#. ..#..
#...# #...# #...# #.#.# #.#.# #.#.# .#.#.
#...# #...# .#.#. ..#.. .#.#. #...# #...#
#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..
##### ....# ...#. ..#.. .#... #.... #####
.###. .#... .#... .#... .#... .#... .###.
..... #.... .#... ..#.. ...#. ....# .....
.###. ...#. ...#. ...#. ...#. ...#. .###.
..#.. .#.#. #...# ..... ..... ..... .....
..... ..... ..... ..... ..... ..... #####
.#... ..#.. ...#. ..... ..... ..... .....
..... ..... .###. ....# .#### #...# .####
#.... #.... #.##. ##..# #...# #...# ####.
..... ..... .###. #.... #.... #...# .###.
....# ....# .##.# #..## #...# #...# .####
..... ..... .###. #...# ##### #.... .###.
..##. .#..# .#... ###.. .#... .#... .#...
..... .#### #...# #...# .#### ....# .###.
#.... #.... #.##. ##..# #...# #...# #...#
..#.. ..... .##.. ..#.. ..#.. ..#.. .###.
...#. ..... ..##. ...#. ...#. #..#. .##..
#.... #.... #..#. #.#.. ##... #.#.. #..#.
.##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###.
..... ..... ##.#. #.#.# #.#.# #...# #...#
..... ..... #.##. ##..# #...# #...# #...#
..... ..... .###. #...# #...# #...# .###.
..... ..... ####. #...# ####. #.... #....
..... ..... .##.# #..## .#### ....# ....#
..... ..... #.##. ##..# #.... #.... #....
..... ..... .###. #.... .###. ....# ####.
.#... .#... ###.. .#... .#... .#..# ..##.
..... ..... #...# #...# #...# #..## .##.#
..... ..... #...# #...# #...# .#.#. ..#..
..... ..... #...# #...# #.#.# #.#.# .#.#.
..... ..... #...# .#.#. ..#.. .#.#. #...#
..... ..... #...# #...# .#### ....# .###.
..... ..... ##### ...#. ..#.. .#... #####
...#. ..#.. ..#.. .#... ..#.. ..#.. ...#.
..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#..
.#... ..#.. ..#.. ...#. ..#.. ..#.. .#...
..... ..... .#... #.#.# ...#. ..... .....
"""


def glyphs():
    rows = [line.split() for line in FONT.strip().splitlines()]
    assert len(rows) == 95 and all(len(r) == 7 and all(len(c) == 5 for c in r) for r in rows)
    return rows


def font_columns(rows):
    """Five column bytes, bit 0 the top row: an LCD page is a column of 8 pixels."""
    return [sum(1 << y for y in range(7) if rows[y][x] == "#") for x in range(5)]


def big_font_columns(rows):
    """The glyph doubled to 10x14: ten 16-bit columns, bit 0 the top row."""
    columns = []
    for x in range(5):
        word = sum(3 << (2 * y) for y in range(7) if rows[y][x] == "#")
        columns += [word, word]
    return columns


def crc16_table():
    table = []
    for byte in range(256):
        crc = byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
        table.append(crc & 0xFFFF)
    return table


def crc32_table():
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
        table.append(crc)
    return table


def sine_table():
    return [round(32767 * math.sin(2 * math.pi * i / POINTS)) & 0xFFFF for i in range(POINTS)]


def square_table():
    """A band-limited square wave, its peak (the overshoot) at full scale."""
    wave = [sum(math.sin(2 * math.pi * k * i / POINTS) / k
                for k in range(1, SQUARE_HARMONICS + 1, 2)) for i in range(POINTS)]
    peak = max(abs(v) for v in wave)
    return [round(32767 * v / peak) & 0xFFFF for v in wave]


def gain_table():
    """Q15 gain for each 0.1 dB of attenuation."""
    return [min(32767, round(32768 * 10 ** (-step / 200))) for step in range(DB_STEPS)]


def note_table():
    """32-bit phase steps for MIDI notes 0-127, A4 (69) = 440 Hz."""
    steps = []
    for note in range(128):
        hertz = 440 * 2 ** ((note - 69) / 12)
        steps.append(round(hertz * 2 ** 32 / SAMPLE_RATE))
    return steps


def emit(label, comment, values, width, per_line):
    directive = {1: "db", 2: "dw"}.get(width, "dw")
    out = [f"; {comment}", f"{label}:"]
    if width == 4:  # little-endian 32-bit values as pairs of words
        values = [half for v in values for half in (v & 0xFFFF, v >> 16)]
        width = 2
    digits = 2 * width
    for i in range(0, len(values), per_line):
        chunk = ", ".join(f"0x{v:0{digits}X}" for v in values[i:i + per_line])
        out.append(f"        {directive}      {chunk}")
    return "\n".join(out) + "\n"


def main():
    rows = glyphs()
    small = [b for g in rows for b in font_columns(g)]
    big = [w for g in rows for w in big_font_columns(g)]
    parts = [
        "; Made by make_sinegen_tables.py: do not edit.\n",
        "        org     0x2000\n",
        emit("sine_table", f"Sine, {POINTS} points of one period, signed Q15",
             sine_table(), 2, 8),
        "        org     0x4000\n",
        emit("crc16_table", "CRC-16/CCITT (0x1021), MSB first", crc16_table(), 2, 8),
        emit("crc32_table", "CRC-32 (0xEDB88320, reflected), little-endian", crc32_table(), 4, 4),
        emit("note_table", f"Phase steps per sample at {SAMPLE_RATE} Hz, MIDI notes 0-127",
             note_table(), 4, 4),
        emit("gain_table", "Q15 gain for 0.0 to 100.0 dB of attenuation in 0.1 dB steps",
             gain_table(), 2, 8),
        "        org     0x5400\n",
        emit("font5x7", "5x7 font, ' ' to '~', five columns a glyph, bit 0 at the top",
             small, 1, 10),
        emit("font10x14", "10x14 font (5x7 doubled), ten 16-bit columns a glyph",
             big, 2, 10),
        "        org     0x6000\n",
        emit("square_table",
             f"Square, {POINTS} points, odd harmonics up to the {SQUARE_HARMONICS}th, signed Q15",
             square_table(), 2, 8),
    ]
    print("\n".join(parts), end="")


if __name__ == "__main__":
    main()
