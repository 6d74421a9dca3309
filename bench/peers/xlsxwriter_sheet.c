/* The six-column CSV of make_sheet_rows.py (int, text, float, date, bool, text; no quoting)
   written to a workbook by libxlsxwriter in its constant-memory mode: numbers as numbers, the
   date as a date cell, the boolean as a boolean, the texts as strings.

       xlsxwriter_sheet IN.csv OUT.xlsx */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xlsxwriter.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: xlsxwriter_sheet IN.csv OUT.xlsx\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "r");
  if (!in) return 1;
  lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL};
  lxw_workbook* book = workbook_new_opt(argv[2], &options);
  lxw_worksheet* sheet = workbook_add_worksheet(book, "Sheet1");
  lxw_format* date = workbook_add_format(book);
  format_set_num_format(date, "yyyy-mm-dd");
  char line[4096];
  lxw_row_t row = 0;
  while (fgets(line, sizeof line, in)) {
    line[strcspn(line, "\r\n")] = '\0';
    char* fields[6] = {0};
    char* cursor = line;
    for (int i = 0; i < 6; ++i) {
      fields[i] = cursor;
      char* comma = cursor ? strchr(cursor, ',') : NULL;
      if (comma) *comma = '\0';
      cursor = comma ? comma + 1 : NULL;
    }
    if (row == 0) {
      for (int i = 0; i < 6; ++i) worksheet_write_string(sheet, row, (lxw_col_t)i, fields[i] ? fields[i] : "", NULL);
    } else {
      worksheet_write_number(sheet, row, 0, strtod(fields[0], NULL), NULL);
      worksheet_write_string(sheet, row, 1, fields[1], NULL);
      worksheet_write_number(sheet, row, 2, strtod(fields[2], NULL), NULL);
      lxw_datetime day = {0};
      sscanf(fields[3], "%d-%d-%d", &day.year, &day.month, &day.day);
      worksheet_write_datetime(sheet, row, 3, &day, date);
      worksheet_write_boolean(sheet, row, 4, strcmp(fields[4], "true") == 0, NULL);
      if (fields[5] && *fields[5]) worksheet_write_string(sheet, row, 5, fields[5], NULL);
    }
    ++row;
  }
  fclose(in);
  return workbook_close(book) == LXW_NO_ERROR ? 0 : 1;
}
