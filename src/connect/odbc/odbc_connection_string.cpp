/*
 * Builds the connection string for a resource and words the errors of the ODBC calls.
 * odbc_connection_string starts from the first source given, in the order full connection string,
 * DSN, driver with its parameters; it then adds the credentials and last the extra parameters.
 * Each part ends with a semicolon, so the next can simply be appended. The error functions put a
 * context before the driver's text and a hint after it when the text is recognised.
 */
#include "connect/odbc/odbc_connection_string.hpp"

#include <fmt/format.h>

#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

// Runs once the main part stands in out, so that credentials already written there win: with
// "DSN=x;uid=app;" a given user adds no second UID. An empty user or password adds nothing, and
// user and password are decided separately.
void append_credentials(std::string& out, const OdbcConnectionSettings& s) {
  if (!s.user.empty() && !odbc_conn_string_has_key(out, "UID")) out += "UID=" + odbc_quote_attr_value(s.user) + ";";
  if (!s.password.empty() && !odbc_conn_string_has_key(out, "PWD"))
    out += "PWD=" + odbc_quote_attr_value(s.password) + ";";
}

void end_with_semicolon(std::string& out) {
  if (out.empty() || out.back() != ';') out += ';';
}

}  // namespace

std::string odbc_quote_attr_value(std::string_view value) {
  // Without braces a semicolon would end the value early, and white space at the edges could be
  // lost. The value a;b}c becomes {a;b}}c}.
  bool braces = value.find_first_of(";={}") != std::string_view::npos ||
                (!value.empty() && (is_space(value.front()) || is_space(value.back())));
  if (!braces) return std::string(value);
  return "{" + replace_all(value, "}", "}}") + "}";
}

bool odbc_conn_string_has_key(std::string_view conn, std::string_view key) {
  std::size_t start = 0;
  // After a trailing semicolon start equals the size, which substr accepts and answers with an
  // empty piece. The loop ends when no further semicolon is found.
  while (start <= conn.size()) {
    std::size_t end = conn.find(';', start);
    std::string_view piece = conn.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view k = trim(piece.substr(0, piece.find('=')));
    if (k.size() == key.size() && ascii_iequals(k, key)) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

std::expected<std::string, std::string> odbc_connection_string(const OdbcConnectionSettings& s) {
  std::string out;
  std::string_view cs = trim(s.connectionString);
  std::string_view dsn = trim(s.dsn);
  if (!cs.empty()) {
    out = std::string(cs);
    end_with_semicolon(out);
  } else if (!dsn.empty()) {
    out = "DSN=" + odbc_quote_attr_value(dsn) + ";";
  } else {
    std::string driver(trim(s.odbcDriver));
    if (driver.empty()) {
      // Only Informix has a default driver name; without a driver the other dialects end in an
      // error here.
      if (s.dialect == "oracle")
        return std::unexpected(
            "Oracle via ODBC: specify the ODBC driver \u2014 the name registered in odbcinst.ini (e.g. \"Oracle 23 ODBC "
            "driver\") or the path of the library (libsqora.so) \u2014 or a DSN");
      if (s.dialect != "informix")
        return std::unexpected("generic ODBC: specify a DSN, a connection string, or a driver with its parameters");
      driver = "IBM INFORMIX ODBC DRIVER";
    }
    // The driver name is put in braces even when it has no special character, so its own closing
    // braces are doubled here.
    out = "Driver={" + replace_all(driver, "}", "}}") + "};";
    // A driver of another dialect gets no host, port or database from the settings; these have to
    // come through odbcParams.
    if (s.dialect == "informix") {
      if (!s.host.empty()) out += "Host=" + odbc_quote_attr_value(s.host) + ";";
      out += fmt::format("Service={};", s.port.value_or(9088));
      if (!s.dbServerName.empty()) out += "Server=" + odbc_quote_attr_value(s.dbServerName) + ";";
      if (!s.database.empty()) out += "Database=" + odbc_quote_attr_value(s.database) + ";";
      out += "Protocol=onsoctcp;";
    } else if (s.dialect == "oracle") {
      // The host "db1" with the service "sales" and no port gives db1:1521/sales. The database
      // name is used when no service name is given.
      std::string dbq = fmt::format("{}:{}/{}", s.host.empty() ? "localhost" : s.host, s.port.value_or(1521),
                                    s.serviceName.empty() ? s.database : s.serviceName);
      out += "DBQ=" + odbc_quote_attr_value(dbq) + ";";
    }
  }
  append_credentials(out, s);
  // Appended as given, without quoting, because the text may hold several attributes.
  std::string_view params = trim(s.odbcParams);
  if (!params.empty()) {
    out += params;
    end_with_semicolon(out);
  }
  return out;
}

std::string odbc_error_hint(std::string_view text) {
  if (text.find("Can't open lib") != std::string_view::npos || text.find("file not found") != std::string_view::npos)
    return " \u2014 the ODBC driver library cannot be loaded: check that the vendor driver is installed and, if you "
           "give its NAME, that odbcinst.ini points to the full path of the library (or give the path directly)";
  // IM002 is the SQLSTATE of this error, which odbc_diag_text puts in brackets, so the hint is
  // found even when a driver manager words the message differently.
  if (text.find("Data source name not found") != std::string_view::npos || text.find("IM002") != std::string_view::npos)
    return " \u2014 driver or DSN not found: check the name in odbcinst.ini / odbc.ini (odbcinst -q -d lists the "
           "drivers)";
  return {};
}

std::string odbc_error_message(std::string_view context, std::string_view error_text) {
  return fmt::format("{}: {}{}", context, error_text, odbc_error_hint(error_text));
}

std::string odbc_fetch_message(std::string_view error_text) { return odbc_error_message("ODBC fetch", error_text); }

}  // namespace kx
