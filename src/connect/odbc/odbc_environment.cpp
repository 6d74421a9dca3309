/*
 * Holds what the ODBC calls share: the environment handle, the thread's character type during
 * set-up, text conversion and error texts. odbc_environment creates the handle under a once flag,
 * inside an OdbcUtf8Scope, and keeps either the handle or the error for later callers.
 * odbc_diag_text collects the records of a handle and converts them to UTF-8; odbc_statement_error
 * adds a context to them.
 */
#include "connect/odbc/odbc_environment.hpp"

#include <mutex>

#include <fmt/format.h>
#include <unicode/utf16.h>

#include "connect/odbc/odbc_connection_string.hpp"
#include "engine/text/utf8.hpp"

namespace kx {

OdbcUtf8Scope::OdbcUtf8Scope() {
  // Made once: the character type of C.UTF-8 over the process's other categories.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", duplocale(LC_GLOBAL_LOCALE));
  // If the locale cannot be made, previous_ stays zero, the thread keeps its locale and the
  // destructor restores nothing.
  if (utf8 != static_cast<locale_t>(0)) previous_ = uselocale(utf8);
}

OdbcUtf8Scope::~OdbcUtf8Scope() {
  if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char c = utf8_next(s, i);
    i += c.length;
    // Code points above U+FFFF need two units: U+1F600 becomes D83D DE00. The reserved size is
    // enough, as UTF-16 never takes more units than UTF-8 takes bytes.
    if (c.code > 0xFFFF) {
      out += static_cast<char16_t>(U16_LEAD(c.code));
      out += static_cast<char16_t>(U16_TRAIL(c.code));
    } else {
      out += static_cast<char16_t>(c.code);
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // Advances i by one unit, or by two for a surrogate pair.
    U16_NEXT(s.data(), i, n, c);
    utf8_append(out, static_cast<char32_t>(c));
  }
  return out;
}

std::string odbc_diag_text(std::string_view function, SQLSMALLINT type, SQLHANDLE handle) {
  std::string out(function);
  // Records are numbered from 1 and read until the driver has no more. A null handle skips the
  // loop, which leaves only the function's name.
  for (SQLSMALLINT rec = 1; handle; ++rec) {
    std::u16string state(6, u'\0'), msg(1024, u'\0');
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, rec, sqlw(state), &native, sqlw(msg),
                                  static_cast<SQLSMALLINT>(msg.size()), &len);
    if (!SQL_SUCCEEDED(rc)) break;
    // The reported length is that of the full message, which may exceed the buffer. It is held
    // between 0 and 1023, the buffer without its terminator.
    msg.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(len, 0)), msg.size() - 1));
    state.resize(5);
    out += fmt::format("{} [{}] ({}) {}", rec == 1 ? ":" : ";", utf16_to_utf8(state), native, utf16_to_utf8(msg));
  }
  return out;
}

std::expected<SQLHENV, std::string> odbc_environment() {
  static std::once_flag once;
  static SQLHENV env = SQL_NULL_HENV;
  static std::string error;
  // Concurrent first callers wait here until one of them has finished. env and error are written
  // only inside, so they can be read afterwards without a lock.
  std::call_once(once, [] {
    OdbcUtf8Scope utf8;
    SQLHENV h = SQL_NULL_HENV;
    // Without a handle there are no diagnostics to read, so this text is fixed.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) {
      error = "cannot initialise the ODBC driver manager: SQLAllocHandle(SQL_HANDLE_ENV) failed";
      return;
    }
    // The version must be declared before a connection handle can be allocated from the
    // environment. env is set only after this succeeds, so a half-prepared handle is not given
    // out.
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(380), 0))) {
      error = "cannot initialise the ODBC driver manager: " + odbc_diag_text("SQLSetEnvAttr", SQL_HANDLE_ENV, h);
      SQLFreeHandle(SQL_HANDLE_ENV, h);
      return;
    }
    env = h;
  });
  if (env == SQL_NULL_HENV) return std::unexpected(error);
  return env;
}

std::string odbc_statement_error(std::string_view context, std::string_view function, SQLHSTMT statement) {
  return odbc_error_message(context, odbc_diag_text(function, SQL_HANDLE_STMT, statement));
}

}  // namespace kx
