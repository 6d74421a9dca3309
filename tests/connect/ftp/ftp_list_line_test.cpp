// FTP listing lines: Unix and DOS LIST lines, MLSD facts, and the lines that give
// no entry (a LIST reply's total line and banners; failing facts).
#include <gtest/gtest.h>

#include "connect/ftp/ftp_list_line.hpp"

namespace kx {
namespace ftp_list_line_test {

// Feeds single listing lines to parse_ftp_list_line and compares the entry, or its absence, with a
// table row. The row says which format the line is in and what time counts as now, so the results
// do not depend on the clock. Two such times are needed, because a LIST line with an hour has no
// year and the parser must work it out.
constexpr std::int64_t kJun2024 = 1718445600;  // 2024-06-15T10:00:00Z
constexpr std::int64_t kJan2025 = 1736503200;  // 2025-01-10T10:00:00Z
// The time given to an MLSD entry that has no modify fact.
constexpr const char* kEpoch = "1970-01-01T00:00:00+00:00";

TEST(FtpListLine, Lines) {
  struct Case {
    const char* line;
    // Chooses MLSD facts over LIST lines; the format is told to the parser, not detected.
    bool mlsd;
    // "Mar 15 10:30" seen in June 2024 is 2024, but "Dec 10 10:30" seen in January 2025 would lie
    // ahead, so it becomes 2024. "Feb 29" seen in January 2025 gives no entry.
    std::int64_t now;
    // When false, the fields below are placeholders and are not compared.
    bool entry;
    // A link's name ends before " -> ", and double blanks inside a name are kept.
    std::string name;
    // Grouping commas are dropped: "1,234,567" reads as 1234567. A negative size, or one too large
    // for 64 bits, rejects the whole line.
    std::uint64_t size;
    // Set for "d" lines, <DIR>, and the types dir in any case, cdir and pdir; a link is not a
    // folder.
    bool is_dir;
    // Two-digit years turn at 70: "70" is 1970 and "69" is 2069. 12:00AM is midnight, and
    // fractions keep their digits, as in ".250".
    std::string modified;
  } cases[] = {
      {"drwxr-xr-x 2 ftp ftp 4096 Mar 15 2023 archive", false, kJun2024, true, "archive", 4096, true,
       "2023-03-15T00:00:00+00:00"},
      {"-rw-r--r-- 1 ftp ftp 1234 Mar 15 10:30 report.csv", false, kJun2024, true, "report.csv", 1234, false,
       "2024-03-15T10:30:00+00:00"},
      {"-rw-r--r-- 1 ftp ftp 1234 Dec 10 10:30 late.csv", false, kJan2025, true, "late.csv", 1234, false,
       "2024-12-10T10:30:00+00:00"},
      {"lrwxrwxrwx 1 ftp ftp 11 Jan 02 2024 latest -> data/current.csv", false, kJun2024, true, "latest", 11, false,
       "2024-01-02T00:00:00+00:00"},
      {"-rw-r--r-- 1 ftp ftp 5 Jan  2 08:00 a.txt", false, kJun2024, true, "a.txt", 5, false,
       "2024-01-02T08:00:00+00:00"},
      {"-rw-r--r-- 1 ftp ftp 5 Feb 29 08:00 leap.txt", false, kJan2025, false, "", 0, false, ""},
      {"03-15-24  10:30AM       <DIR>          Archive", false, kJun2024, true, "Archive", 0, true,
       "2024-03-15T10:30:00+00:00"},
      {"03-15-24  02:05PM            1,234,567 big.zip", false, kJun2024, true, "big.zip", 1234567, false,
       "2024-03-15T14:05:00+00:00"},
      {"03-15-70  09:00AM 10 old.txt", false, kJun2024, true, "old.txt", 10, false, "1970-03-15T09:00:00+00:00"},
      {"03-15-69  12:00AM 10 new.txt", false, kJun2024, true, "new.txt", 10, false, "2069-03-15T00:00:00+00:00"},
      {"03-15-24  10:30 PM       20 spaced.txt", false, kJun2024, true, "spaced.txt", 20, false,
       "2024-03-15T22:30:00+00:00"},
      {"03-15-24  10:30AM          nosize.txt", false, kJun2024, false, "", 0, false, ""},
      {"lrwxrwxrwx 1 ftp ftp 4 Jan 02 2024 dangling", false, kJun2024, true, "dangling", 4, false,
       "2024-01-02T00:00:00+00:00"},
      {"-rw-r--r-- 1 ftp ftp 5 Mar 15 2023 two  blanks.txt", false, kJun2024, true, "two  blanks.txt", 5, false,
       "2023-03-15T00:00:00+00:00"},
      {"total 12", false, kJun2024, false, "", 0, false, ""},
      {"total 24", false, kJun2024, false, "", 0, false, ""},
      {"220-Banner: welcome; enjoy", false, kJun2024, false, "", 0, false, ""},
      {"Welcome to the server", false, kJun2024, false, "", 0, false, ""},
      {"type=file;size=1024;modify=20240315103000.250; my file.txt", true, kJun2024, true, "my file.txt", 1024,
       false, "2024-03-15T10:30:00.250+00:00"},
      {"type=file;size=7;modify=20240315103000.000001; f", true, kJun2024, true, "f", 7, false,
       "2024-03-15T10:30:00.000001+00:00"},
      {"Type=DIR;Modify=20240101000000; sub", true, kJun2024, true, "sub", 0, true, "2024-01-01T00:00:00+00:00"},
      {"type=cdir; /pub", true, kJun2024, true, "/pub", 0, true, kEpoch},
      {"type=pdir; ..", true, kJun2024, true, "..", 0, true, kEpoch},
      {"type=OS.unix=slink:/x; link", true, kJun2024, false, "", 0, false, ""},
      {"size=-5; f", true, kJun2024, false, "", 0, false, ""},
      {"size=99999999999999999999; f", true, kJun2024, false, "", 0, false, ""},
      {"type=file;modify=2024; f", true, kJun2024, false, "", 0, false, ""},
      {"type=file;unix.mode=0644;unix.uid=x; f", true, kJun2024, true, "f", 0, false, kEpoch},
      {"type=file;unix.mode=rw; f", true, kJun2024, false, "", 0, false, ""},
      {" only-a-name", true, kJun2024, true, "only-a-name", 0, false, kEpoch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto entry = parse_ftp_list_line(c.line, c.mlsd, c.now);
    // A mismatch here ends the whole test, so later rows are not run; the trace names the line
    // that failed.
    ASSERT_EQ(entry.has_value(), c.entry);
    if (!entry) continue;
    EXPECT_EQ(entry->name, c.name);
    EXPECT_EQ(entry->size, c.size);
    EXPECT_EQ(entry->is_dir, c.is_dir);
    EXPECT_EQ(entry->modified, c.modified);
  }
}

}  // namespace ftp_list_line_test
}  // namespace kx
