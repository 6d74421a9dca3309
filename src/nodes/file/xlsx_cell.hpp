// ExcelCell: one cell of a workbook sheet as the workbook reader gives it, typed
// by what it holds and how its style shows a number. A plain record.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

enum class CellKind : std::uint8_t {
  Empty,
  Int,
  Float,
  String,
  Bool,
  DateTimeSerial,  // a number under a date (or date and time) format
  TimeSerial,      // a number under a time-of-day format (h:mm:ss)
  DurationSerial,  // a number under an elapsed-time format ([h]:mm:ss)
  IsoDateTime,
  IsoDuration,
  Error
};

struct ExcelCell {
  CellKind kind = CellKind::Empty;
  std::int64_t int_value = 0;
  double number = 0;   // Float and the serials
  std::string text;    // String, IsoDateTime, IsoDuration, Error
  bool flag = false;   // Bool
};

}  // namespace kx
