#!/usr/bin/env python3
"""Writes the document workload: ROWS records of six fields (an integer, a text, a
float, a date, a boolean, a text) as one JSON array or one XML document. The same
seed and row count always give the same bytes.

    make_documents.py json|xml OUT [ROWS=1000000] [SEED=17]
"""
import random
import sys

WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa",
         "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon"]


def records(rows, seed):
    rnd = random.Random(seed)
    for i in range(1, rows + 1):
        name = f"{rnd.choice(WORDS)} {rnd.choice(WORDS)}"
        price = f"{rnd.randint(0, 99999) / 100:.2f}"
        date = f"2024-{rnd.randint(1, 12):02d}-{rnd.randint(1, 28):02d}"
        flag = "true" if rnd.random() < 0.5 else "false"
        note = " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(1, 4)))
        yield i, name, price, date, flag, note


def main():
    kind, out = sys.argv[1], sys.argv[2]
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 1_000_000
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 17
    with open(out, "w", encoding="utf-8") as f:
        if kind == "json":
            f.write("[\n")
            for n, (i, name, price, date, flag, note) in enumerate(records(rows, seed)):
                f.write(("," if n else "") + f'{{"id":{i},"name":"{name}","price":{price},"date":"{date}",'
                        f'"active":{flag},"note":"{note}"}}\n')
            f.write("]\n")
        else:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<records>\n')
            for i, name, price, date, flag, note in records(rows, seed):
                f.write(f'  <record id="{i}"><name>{name}</name><price>{price}</price><date>{date}</date>'
                        f'<active>{flag}</active><note>{note}</note></record>\n')
            f.write("</records>\n")


if __name__ == "__main__":
    main()
