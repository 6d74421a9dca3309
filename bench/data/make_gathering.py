#!/usr/bin/env python3
"""Writes the gathering workload: ROWS orders of
order_id,customer_id,order_date,month,city,status,qty,price,amount,note
(customer ids 1..10,000, so 10,000 groups) and 100,000 customers of
customer_id,name,email,segment,country (ids 5,001..105,000, so about half of the
orders find their customer). With --narrow the orders have five columns:
order_id,customer_id,order_date,status,amount (same ids, dates and amounts).
The same seed and row count always give the same bytes.

    make_gathering.py ORDERS.csv CUSTOMERS.csv [ROWS=1000000] [SEED=29] [--narrow]
"""
import random
import sys

FIRST = ["Anna", "Marco", "Lucia", "Jonas", "Sofia", "Pierre", "Elena", "Tomas", "Maria", "Luca"]
LAST = ["Rossi", "Muller", "Dubois", "Novak", "Garcia", "Bianchi", "Schmidt", "Moreau", "Horvat", "Lopez"]
CITIES = ["Milano", "Berlin", "Paris", "Praha", "Madrid", "Torino", "Hamburg", "Lyon", "Zagreb", "Sevilla"]
STATUSES = ["paid", "paid", "paid", "shipped", "pending", "cancelled", "refunded"]
NOTES = ["", "", "", "gift wrap", "leave at door", "\"fragile, handle with care\"", "call first", "express"]
SEGMENTS = ["retail", "wholesale", "online", "partner"]
COUNTRIES = ["IT", "DE", "FR", "CZ", "ES", "HR", "AT", "NL"]
GROUPS = 10_000
CUSTOMERS = 100_000
FIRST_CUSTOMER = 5_001


def write_orders(path, rows, rnd, narrow):
    chunk = []
    with open(path, "w", encoding="utf-8", newline="") as f:
        if narrow:
            f.write("order_id,customer_id,order_date,status,amount\n")
        else:
            f.write("order_id,customer_id,order_date,month,city,status,qty,price,amount,note\n")
        for i in range(1, rows + 1):
            month = rnd.randint(1, 12)
            qty = rnd.randint(1, 20)
            cents = rnd.randint(99, 25000)
            amount = qty * cents
            customer, day, city, status = rnd.randint(1, GROUPS), rnd.randint(1, 28), rnd.choice(CITIES), rnd.choice(STATUSES)
            note = rnd.choice(NOTES)
            if narrow:
                chunk.append(f"{i},{customer},2024-{month:02d}-{day:02d},{status},{amount // 100}.{amount % 100:02d}\n")
            else:
                chunk.append(
                    f"{i},{customer},2024-{month:02d}-{day:02d},m{month:02d},{city},{status},{qty},"
                    f"{cents // 100}.{cents % 100:02d},{amount // 100}.{amount % 100:02d},{note}\n")
            if len(chunk) == 10000:
                f.write("".join(chunk))
                chunk.clear()
        f.write("".join(chunk))


def write_customers(path, rnd):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("customer_id,name,email,segment,country\n")
        lines = []
        for i in range(FIRST_CUSTOMER, FIRST_CUSTOMER + CUSTOMERS):
            first, last = rnd.choice(FIRST), rnd.choice(LAST)
            lines.append(f"{i},{first} {last},{first.lower()}.{last.lower()}{i}@mail.eu,"
                         f"{rnd.choice(SEGMENTS)},{rnd.choice(COUNTRIES)}\n")
        f.write("".join(lines))


def main():
    narrow = "--narrow" in sys.argv
    args = [a for a in sys.argv[1:] if a != "--narrow"]
    orders, customers = args[0], args[1]
    rows = int(args[2]) if len(args) > 2 else 1_000_000
    seed = int(args[3]) if len(args) > 3 else 29
    rnd = random.Random(seed)
    write_orders(orders, rows, rnd, narrow)
    write_customers(customers, rnd)


if __name__ == "__main__":
    main()
