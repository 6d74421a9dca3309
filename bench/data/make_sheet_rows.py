#!/usr/bin/env python3
"""Writes a CSV of ROWS rows of six columns, the kinds a workbook holds: an integer,
a text of its own per row, a float, a date, a boolean and a short text out of a few
(about 60 MB for a million rows). The same seed and row count always give the same bytes.

    make_sheet_rows.py OUT.csv [ROWS=1000000] [SEED=23]
"""
import random
import sys

NAMES = ["Rossi", "Muller", "Dubois", "Novak", "Garcia", "Bianchi", "Schmidt", "Moreau", "Horvat", "Lopez"]
NOTES = ["", "gift wrap", "leave at door", "call first", "express", "back order"]


def main():
    out = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 23
    rnd = random.Random(seed)

    def line(i):
        return (f"{i},{rnd.choice(NAMES)} {rnd.randint(1, 10**9)},{rnd.randint(1, 10**7) / 100},"
                f"2024-{rnd.randint(1, 12):02d}-{rnd.randint(1, 28):02d},"
                f"{'true' if rnd.random() < 0.5 else 'false'},{rnd.choice(NOTES)}\n")

    with open(out, "w", encoding="utf-8", newline="", buffering=1 << 20) as f:
        f.write("id,customer,amount,day,paid,note\n")
        f.writelines(line(i) for i in range(1, rows + 1))


if __name__ == "__main__":
    main()
