#!/usr/bin/env python3
"""Writes the three-column workloads:
  facts   ROWS rows of id,g,v: id 1..ROWS, g a key of 1..1,000, v a number with
          two places from 0.00 to 999.99
  keys    the 1,000 keys of g,name (one row each)
  pivot   PIVOT_ROWS rows of g,c,v for a dynamic pivot: g one of 1,000 identity
          groups, c a text of its own per row (so one column per row), v a small
          integer
The same seed and row counts always give the same bytes.

    make_three_columns.py FACTS.csv KEYS.csv PIVOT.csv [ROWS=2000000] [PIVOT_ROWS=8000] [SEED=31]
"""
import random
import sys

KEYS = 1_000
NAMES = ["north", "south", "east", "west", "centre"]


def write_facts(path, rows, rnd):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("id,g,v\n")
        chunk = []
        for i in range(1, rows + 1):
            cents = rnd.randint(0, 99999)
            chunk.append(f"{i},{rnd.randint(1, KEYS)},{cents // 100}.{cents % 100:02d}\n")
            if len(chunk) == 10000:
                f.write("".join(chunk))
                chunk.clear()
        f.write("".join(chunk))


def write_keys(path, rnd):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("g,name\n")
        f.write("".join(f"{g},{rnd.choice(NAMES)} {g}\n" for g in range(1, KEYS + 1)))


def write_pivot(path, rows, rnd):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("g,c,v\n")
        f.write("".join(f"{rnd.randint(1, KEYS)},c{i:06d},{rnd.randint(1, 99)}\n" for i in range(1, rows + 1)))


def main():
    facts, keys, pivot = sys.argv[1:4]
    rows = int(sys.argv[4]) if len(sys.argv) > 4 else 2_000_000
    pivot_rows = int(sys.argv[5]) if len(sys.argv) > 5 else 8_000
    seed = int(sys.argv[6]) if len(sys.argv) > 6 else 31
    rnd = random.Random(seed)
    write_facts(facts, rows, rnd)
    write_keys(keys, rnd)
    write_pivot(pivot, pivot_rows, rnd)


if __name__ == "__main__":
    main()
