#!/usr/bin/env python3
"""Writes the orders workload CSV: a header and ROWS rows of
id,date,customer,email,city,status,qty,price,amount,note (about 89 MB for a million rows).
The same seed and row count always give the same bytes.

    make_orders.py OUT.csv [ROWS=1000000] [SEED=17]
"""
import random
import sys

FIRST = ["Anna", "Marco", "Lucia", "Jonas", "Sofia", "Pierre", "Elena", "Tomas", "Maria", "Luca",
         "Nina", "Oskar", "Clara", "Hugo", "Ines", "Karl", "Lea", "Paul", "Rosa", "Vera"]
LAST = ["Rossi", "Muller", "Dubois", "Novak", "Garcia", "Bianchi", "Schmidt", "Moreau", "Horvat", "Lopez",
        "Ferrari", "Weber", "Laurent", "Kovac", "Santos", "Conti", "Fischer", "Girard", "Maric", "Ortiz"]
CITIES = ["Milano", "Berlin", "Paris", "Praha", "Madrid", "Torino", "Hamburg", "Lyon", "Zagreb", "Sevilla",
          "Roma", "Wien", "Lille", "Brno", "Valencia", "Napoli", "Munchen", "Nantes", "Split", "Bilbao"]
STATUSES = ["paid", "paid", "paid", "shipped", "pending", "cancelled", "refunded"]
NOTES = ["", "", "", "gift wrap", "leave at door", "\"fragile, handle with care\"", "call first",
         "express", "\"no bag, thanks\"", "back order"]


def main():
    out = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 17
    rnd = random.Random(seed)
    chunk = []
    with open(out, "w", encoding="utf-8", newline="") as f:
        f.write("id,date,customer,email,city,status,qty,price,amount,note\n")
        for i in range(1, rows + 1):
            first = rnd.choice(FIRST)
            last = rnd.choice(LAST)
            qty = rnd.randint(1, 20)
            cents = rnd.randint(99, 25000)
            amount = qty * cents
            chunk.append(
                f"{i},2024-{rnd.randint(1, 12):02d}-{rnd.randint(1, 28):02d},{first} {last},"
                f"{first.lower()}.{last.lower()}{rnd.randint(1, 99)}@mail.eu,{rnd.choice(CITIES)},"
                f"{rnd.choice(STATUSES)},{qty},{cents // 100}.{cents % 100:02d},"
                f"{amount // 100}.{amount % 100:02d},{rnd.choice(NOTES)}\n")
            if len(chunk) == 10000:
                f.write("".join(chunk))
                chunk.clear()
        f.write("".join(chunk))


if __name__ == "__main__":
    main()
