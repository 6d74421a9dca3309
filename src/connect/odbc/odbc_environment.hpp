// The process-wide ODBC environment (ODBC 3.80), created once on first use; a failed
// creation is kept and answered to every later caller. Also UTF-8 <-> UTF-16 for the
// wide ODBC calls (SQLWCHAR is 16 bits here, handled as char16_t) and the diagnostic text
// of a handle. Safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <locale.h>
#include <sql.h>
#include <sqlext.h>

namespace kx {

std::expected<SQLHENV, std::string> odbc_environment();

// While alive, the calling thread has UTF-8's character type; the one before comes back after.
// The driver manager picks the character set in which it converts the wide texts of an ANSI
// driver (SQLite's among them) when the environment and each connection are made, from the
// calling thread's locale: "C" in a program that never set one, where every letter outside
// ASCII was lost. The environment and every connection are made inside one.
class OdbcUtf8Scope {
 public:
  OdbcUtf8Scope();
  ~OdbcUtf8Scope();
  OdbcUtf8Scope(const OdbcUtf8Scope&) = delete;
  OdbcUtf8Scope& operator=(const OdbcUtf8Scope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
inline SQLWCHAR* sqlw(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

// "{function}: [SQLSTATE] (native) message; ..." from the handle's diagnostic records.
std::string odbc_diag_text(std::string_view function, SQLSMALLINT handle_type, SQLHANDLE handle);
// The message of a failed statement call: the context, then the statement handle's diagnostics.
std::string odbc_statement_error(std::string_view context, std::string_view function, SQLHSTMT statement);

}  // namespace kx
