#!/usr/bin/env python3
"""The workbook benchmark's peer: openpyxl (Debian's python3-openpyxl) in its streaming modes.

    openpyxl_sheet.py read IN.xlsx OUT.csv    read-only mode, the first sheet's rows to CSV
    openpyxl_sheet.py write IN.csv OUT.xlsx   write-only mode, the CSV of make_sheet_rows.py
                                              typed as int, text, float, date text, bool, text
"""
import csv
import sys

import openpyxl


def read(source, target):
    workbook = openpyxl.load_workbook(source, read_only=True)
    with open(target, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out)
        for row in workbook.worksheets[0].iter_rows(values_only=True):
            writer.writerow(["" if v is None else v for v in row])
    workbook.close()


def write(source, target):
    workbook = openpyxl.Workbook(write_only=True)
    sheet = workbook.create_sheet("Sheet1")
    with open(source, newline="", encoding="utf-8") as f:
        rows = csv.reader(f)
        sheet.append(next(rows))
        for r in rows:
            sheet.append([int(r[0]), r[1], float(r[2]), r[3], r[4] == "true", r[5] or None])
    workbook.save(target)


if __name__ == "__main__":
    {"read": read, "write": write}[sys.argv[1]](sys.argv[2], sys.argv[3])
