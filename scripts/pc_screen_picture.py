"""PC text screens for ansilove, and the check of what ansilove drew.

ansilove is given a screen as cells, not as the door's own bytes: every row
is exactly 80 cells (colour, then the CP437 byte) with no line ends, so
ansilove's wrap at its column count is the only thing that starts a row.
Cursor moves, an 80-column line followed by CR LF and similar things a
renderer may read differently from a terminal never reach it.

After drawing, the picture is compared with the cells it was made from,
cell by cell (8 x 16 pixels, or a whole multiple for a scaled picture): a blank cell must be all background colour;
any other cell must show its foreground colour and nothing but its two
colours. So a glyph, a frame line or a colour that went missing is found
without knowing the font.

Usage:
  pc_screen_picture.py screen DOOR_BYTES OUTPUT.ans
      the door's bytes (CP437 with ANSI) through pyte's 80 x 25 screen,
      written as cells, trailing blank rows left off
  pc_screen_picture.py check DOOR_BYTES PICTURE.png
      exit 0 when the picture shows pyte's cells, 1 with the differing
      cells listed otherwise
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

COLUMNS = 80
CELL_WIDTH, CELL_HEIGHT = 8, 16

# The glyphs a PC shows for the control bytes 1..31 and 127.
CONTROL_GLYPHS = "\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c" \
                 "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"
ANSI_OF_PC = [0, 4, 2, 6, 1, 5, 3, 7]
# The PC's sixteen text colours as a VGA shows them (PC order: 1 is blue).
PC_RGB = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170), (170, 85, 0),
          (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255), (255, 85, 85),
          (255, 85, 255), (255, 255, 85), (255, 255, 255)]
BLANK_GLYPHS = {"", " ", "\x00", "\u00a0"}


def cp437_byte(glyph):
    table = {CONTROL_GLYPHS[i]: i + 1 for i in range(31)}
    table["\u2302"] = 127
    if glyph in table:
        return table[glyph]
    try:
        return glyph.encode("cp437")[0]
    except (UnicodeEncodeError, IndexError):
        return ord("?")


def pc_text_screen(cells):
    """Rows of (character, foreground, background) as ansilove input:
    each cell its colours then its byte, no line ends."""
    out = bytearray()
    for row in cells:
        assert len(row) == COLUMNS, "a row of %d cells" % len(row)
        for character, foreground, background in row:
            out += b"\x1b[0;%d;%d%sm" % (30 + ANSI_OF_PC[foreground & 7], 40 + ANSI_OF_PC[background & 7],
                                         b";1" if foreground & 8 else b"")
            out.append(cp437_byte(character or " "))
    return bytes(out)


def pyte_cells(door_bytes):
    """The caller's screen as pyte shows the door's bytes, without the
    blank rows below the last one drawn on."""
    from output_terminal_compare import ROWS, pyte_page
    characters, attributes = pyte_page(door_bytes)
    cells = [[(characters[row][column], attributes[row][column] & 15, attributes[row][column] >> 4)
              for column in range(COLUMNS)] for row in range(ROWS)]
    while cells and all(character in BLANK_GLYPHS and background == 0 for character, _, background in cells[-1]):
        cells.pop()
    return cells


# ---- Reading the picture ------------------------------------------------------------------

def unfilter(raw, width, height, bytes_per_pixel, stride):
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - bytes_per_pixel] if i >= bytes_per_pixel else 0
            up = previous[i]
            up_left = previous[i - bytes_per_pixel] if i >= bytes_per_pixel else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                guess = left + up - up_left
                near = min((abs(guess - left), 0, left), (abs(guess - up), 1, up), (abs(guess - up_left), 2, up_left))
                line[i] = (line[i] + near[2]) & 255
        rows.append(line)
        previous = line
    return rows


def read_png(path):
    """The picture as rows of (r, g, b); palette pictures of 1 to 8 bits and
    8-bit RGB (what ansilove writes), nothing interlaced."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is not a PNG picture" % path)
    at, compressed, palette = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            compressed += body
    if interlace != 0 or not ((colour_type == 3 and palette) or (colour_type == 2 and depth == 8)):
        raise ValueError("%s: PNG colour type %d, depth %d, interlace %d is not read here"
                         % (path, colour_type, depth, interlace))
    bits = depth if colour_type == 3 else 24
    stride = (width * bits + 7) // 8
    lines = unfilter(zlib.decompress(compressed), width, height, max(1, bits // 8), stride)
    if colour_type == 2:
        return [[tuple(line[3 * x:3 * x + 3]) for x in range(width)] for line in lines]
    mask = (1 << depth) - 1
    return [[palette[(line[x * depth // 8] >> (8 - depth - x * depth % 8)) & mask] for x in range(width)]
            for line in lines]


def picture_differences(cells, pixels):
    """(column, row, what is wrong) for every cell the picture does not show.
    The picture may be drawn at any whole scale of 8 x 16 pixels a cell."""
    rows = len(cells)
    height, width = len(pixels), len(pixels[0]) if pixels else 0
    scale = width // (COLUMNS * CELL_WIDTH)
    cell_width, cell_height = CELL_WIDTH * scale, CELL_HEIGHT * scale
    if scale == 0 or (width, height) != (COLUMNS * cell_width, rows * cell_height):
        raise ValueError("the picture is %d x %d pixels, not %d x %d cells of %d x %d (or a multiple)"
                         % (width, height, COLUMNS, rows, CELL_WIDTH, CELL_HEIGHT))
    found = []
    for row in range(rows):
        for column in range(COLUMNS):
            colours = {colour for line in pixels[row * cell_height:(row + 1) * cell_height]
                       for colour in line[column * cell_width:(column + 1) * cell_width]}
            wrong = cell_fault(cells[row][column], colours)
            if wrong:
                found.append((column + 1, row + 1, wrong))
    return found


def cell_fault(cell, colours):
    """What is wrong with a cell drawn in `colours`, or None."""
    character, foreground, background = cell
    ink, paper = PC_RGB[foreground], PC_RGB[background]
    if character in BLANK_GLYPHS or ink == paper:
        return None if colours == {paper} else "blank in colour %d, drawn in %s" % (background, sorted(colours))
    if ink not in colours:
        return "%r in colour %d is not drawn (%s)" % (character, foreground, sorted(colours))
    if not colours <= {ink, paper}:
        return "%r drawn in %s, not colours %d on %d" % (character, sorted(colours), foreground, background)
    return None


def main(arguments):
    if len(arguments) != 3 or arguments[0] not in ("screen", "check"):
        sys.stderr.write(__doc__)
        return 2
    command, door_file, target = arguments
    cells = pyte_cells(open(door_file, "rb").read())
    if command == "screen":
        with open(target, "wb") as file:
            file.write(pc_text_screen(cells))
        return 0
    try:
        found = picture_differences(cells, read_png(target))
    except (OSError, ValueError) as error:
        print("%s: %s" % (target, error), file=sys.stderr)
        return 1
    for column, row, wrong in found[:20]:
        print("%s: column %d row %d: %s" % (target, column, row, wrong), file=sys.stderr)
    if found:
        print("%s: %d cells differ from the caller's screen" % (target, len(found)), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        sys.exit(0)
    sys.exit(main(sys.argv[1:]))
