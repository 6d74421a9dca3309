#!/usr/bin/env python3
"""The XML workload through lxml's iterparse: each <record> of IN.xml as one CSV row
of OUT.csv (id, name, price, date, active, note), each element cleared once read.
Prints the seconds taken.

    lxml_records.py IN.xml OUT.csv
"""
import csv
import sys
import time

from lxml import etree


def main():
    source, target = sys.argv[1], sys.argv[2]
    start = time.perf_counter()
    fields = ["name", "price", "date", "active", "note"]
    with open(target, "w", encoding="utf-8", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(["id"] + fields)
        for _, record in etree.iterparse(source, events=("end",), tag="record"):
            writer.writerow([record.get("id")] + [record.findtext(f) for f in fields])
            record.clear()
            while record.getprevious() is not None:
                del record.getparent()[0]
    print(f"{time.perf_counter() - start:.3f}")


if __name__ == "__main__":
    main()
