#!/usr/bin/env python3
"""Shows the first rows of two strips of a bandix output file next to each other.

    python3 examples/side_by_side.py OUTPUT WIDTH [ROWS]

OUTPUT is a file written by "bandix /W WIDTH /F OUTPUT ..." with the default
form feeds between strips. The rows of strip 0 and strip 1 are printed side by
side, strip 0 padded to WIDTH columns, so that each line of the input can be
read across the gap. The README's picture is this script's output.

Columns are bytes, as bandix counts them: a byte that is not ASCII, such as
each of the two bytes of an e with an acute accent in UTF-8, is shown as its
escape (\\xc3\\xa9), so a row that holds such bytes is wider here than in print.
"""

import sys

GAP = " | "


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip())
    width = int(sys.argv[2])
    rows = int(sys.argv[3]) if len(sys.argv) == 4 else 8
    with open(sys.argv[1], "rb") as output:
        strips = output.read().decode("ascii", errors="backslashreplace").split("\f")
    if len(strips) < 3:  # two strips and what follows the last form feed
        sys.exit(f"{sys.argv[1]}: fewer than two strips")
    left, right = (strip.split("\r\n")[:rows] for strip in strips[:2])
    first = f"columns 1-{width} (strip 0)"
    second = f"columns {width + 1}-{2 * width} (strip 1)"
    print(f"{first:<{width}}{GAP}{second}".rstrip())
    print(f"{'-' * width}{GAP}{'-' * width}")
    for row_left, row_right in zip(left, right):
        print(f"{row_left:<{width}}{GAP}{row_right}".rstrip())


if __name__ == "__main__":
    main()
