#include "engine/rows/csv_quote.hpp"

#include "engine/text/utf8.hpp"

namespace kx {

CsvQuoting csv_quoting(char32_t delimiter, char32_t quote) {
  CsvQuoting q;
  utf8_append(q.delimiter, delimiter);
  utf8_append(q.quote, quote);
  q.single_bytes = q.delimiter.size() == 1 && q.quote.size() == 1;
  if (q.single_bytes) {
    for (char c : {q.delimiter[0], q.quote[0], '\r', '\n'}) q.special[static_cast<unsigned char>(c)] = true;
  }
  return q;
}

bool csv_needs_quotes(std::string_view text, const CsvQuoting& quoting) {
  if (quoting.single_bytes) {
    for (char c : text) {
      if (quoting.special[static_cast<unsigned char>(c)]) return true;
    }
    return false;
  }
  return text.find(quoting.delimiter) != std::string_view::npos || text.find(quoting.quote) != std::string_view::npos ||
         text.find_first_of("\r\n") != std::string_view::npos;
}

void csv_append_field(std::string& out, std::string_view text, const CsvQuoting& quoting) {
  if (!csv_needs_quotes(text, quoting)) {
    out.append(text);
    return;
  }
  const std::string& q = quoting.quote;
  out.append(q);
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(q, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start)).append(q).append(q);
    start = at + q.size();
  }
  out.append(text.substr(start)).append(q);
}

std::string csv_quote(std::string_view text, char32_t delimiter, char32_t quote) {
  std::string out;
  csv_append_field(out, text, csv_quoting(delimiter, quote));
  return out;
}

}  // namespace kx
