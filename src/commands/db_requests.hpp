// The request records of the desktop database commands: connection parameters,
// query, constraint, write, explicit-transaction and streamed-query requests, read
// by the declarative record reader. No defaults are applied to connection
// parameters here; the connection layer applies its own.
// Plain records; their reading declarations are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connect/sql/db_request.hpp"
#include "engine/json/json.hpp"
#include "engine/json/json_value_source.hpp"
#include "engine/json/record_reader.hpp"

namespace kx {

struct DbQueryRequest {
  DbConnectionParams connection;
  std::string query;
  std::optional<std::uint32_t> fetch_size;
  std::optional<std::uint64_t> timeout;
  std::optional<std::size_t> max_rows;
};

struct DbListConstraintsRequest {
  DbConnectionParams connection;
  std::optional<std::string> schema;
  std::string table;
};

struct DbTxBeginRequest {
  std::string tx_id;
  DbConnectionParams connection;
};

struct DbTxFinishRequest {
  std::string tx_id;
};

struct DbTxXaFinishRequest {
  std::string tx_id;
  DbConnectionParams connection;
  std::string action;
};

struct DbStreamRequest {
  DbConnectionParams connection;
  std::string query;
  std::string stream_id;
  std::optional<std::uint64_t> timeout;
};

// `txId` beside the keys of a write, at the top level of one object.
struct DbTxWriteRequest {
  std::string tx_id;
  DbWriteRequest write;
};
// Same shape and reading, its own name in messages.
struct DbTxXaPrepareRequest {
  std::string tx_id;
  DbWriteRequest write;
};

inline const RecordDecl& json_record(Tag<DbConnectionParams>) {
  using P = DbConnectionParams;
  static constexpr FieldDecl fields[] = {
      required<&P::dialect>("dialect"),
      optional<&P::host>("host"),
      optional<&P::port>("port"),
      optional<&P::database>("database"),
      optional<&P::user>("user"),
      optional<&P::password>("password"),
      optional<&P::schema>("schema"),
      optional<&P::service_name>("serviceName"),
      optional<&P::db_server_name>("dbServerName"),
      optional<&P::charset>("charset"),
      optional<&P::ssl>("ssl"),
      optional<&P::connect_timeout>("connectTimeout"),
      optional<&P::odbc_driver>("odbcDriver"),
      optional<&P::dsn>("dsn"),
      optional<&P::connection_string>("connectionString"),
      optional<&P::odbc_params>("odbcParams"),
  };
  static constexpr RecordDecl decl{"DbConnectionParams", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<DbQueryRequest>) {
  using R = DbQueryRequest;
  static constexpr FieldDecl fields[] = {
      required<&R::connection>("connection"),
      required<&R::query>("query"),
      optional<&R::fetch_size>("fetchSize"),
      optional<&R::timeout>("timeout"),
      optional<&R::max_rows, OptionalCodec<UsizeCodec>>("maxRows"),
  };
  static constexpr RecordDecl decl{"DbQueryRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<DbListConstraintsRequest>) {
  using R = DbListConstraintsRequest;
  static constexpr FieldDecl fields[] = {
      required<&R::connection>("connection"),
      optional<&R::schema>("schema"),
      required<&R::table>("table"),
  };
  static constexpr RecordDecl decl{"DbListConstraintsRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<DbColumnFunction>) {
  static constexpr FieldDecl fields[] = {
      required<&DbColumnFunction::column>("column"),
      required<&DbColumnFunction::expr>("expr"),
  };
  static constexpr RecordDecl decl{"DbColumnFunction", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<DbKeyCondition>) {
  static constexpr FieldDecl fields[] = {
      required<&DbKeyCondition::column>("column"),
      defaulted<&DbKeyCondition::op>("op"),
      defaulted<&DbKeyCondition::logic>("logic"),
  };
  static constexpr RecordDecl decl{"DbKeyCondition", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<DbWriteRequest>) {
  using R = DbWriteRequest;
  static constexpr FieldDecl fields[] = {
      required<&R::connection>("connection"),
      required<&R::table>("table"),
      optional<&R::schema>("schema"),
      required<&R::mode>("mode"),
      required<&R::rows>("rows"),
      optional<&R::key_fields>("keyFields"),
      optional<&R::key_conditions>("keyConditions"),
      optional<&R::columns>("columns"),
      optional<&R::exclude_columns>("excludeColumns"),
      optional<&R::column_functions>("columnFunctions"),
      optional<&R::merge_condition>("mergeCondition"),
      optional<&R::pre_sql>("preSql"),
      optional<&R::post_sql>("postSql"),
      required<&R::batch_size, UsizeCodec>("batchSize"),
      required<&R::on_constraint_error>("onConstraintError"),
      optional<&R::dead_letter_table>("deadLetterTable"),
      optional<&R::returning_column>("returningColumn"),
  };
  static constexpr RecordDecl decl{"DbWriteRequest", fields};
  return decl;
}

namespace detail {
// Field I of the write, read into the `write` member of a transaction record. The value
// is read as held-back content, as the members of a merged request are (a record array
// that is too long is "{n} elements in sequence" there).
template <class R, std::size_t I>
bool read_tx_write_field(JsonSource& src, void* record) {
  Json value;
  if (!src.take_held_back(value)) return false;
  JsonValueSource inner(value, true);
  inner.set_outer_nesting(src.nesting());
  if (!json_record(Tag<DbWriteRequest>{}).fields[I].read(inner, &static_cast<R*>(record)->write))
    return src.fail(std::move(inner.error().message));
  return true;
}

// `txId`, then the write's fields with their keys and presence; object form only.
template <class R>
const RecordDecl& tx_write_decl(std::string_view name) {
  static constexpr std::size_t kWriteFields = 17;
  static const auto fields = [] {
    const RecordDecl& write = json_record(Tag<DbWriteRequest>{});
    std::array<FieldDecl, kWriteFields + 1> out{};
    out[0] = required<&R::tx_id>("txId");
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((out[I + 1] = FieldDecl{write.fields[I].key, write.fields[I].presence, &read_tx_write_field<R, I>}), ...);
    }(std::make_index_sequence<kWriteFields>{});
    return out;
  }();
  static const RecordDecl decl{name, fields, true};
  return decl;
}
}  // namespace detail

inline const RecordDecl& json_record(Tag<DbTxWriteRequest>) {
  return detail::tx_write_decl<DbTxWriteRequest>("DbTxWriteRequest");
}

inline const RecordDecl& json_record(Tag<DbTxXaPrepareRequest>) {
  return detail::tx_write_decl<DbTxXaPrepareRequest>("DbTxXaPrepareRequest");
}

inline const RecordDecl& json_record(Tag<DbTxBeginRequest>) {
  static constexpr FieldDecl fields[] = {
      required<&DbTxBeginRequest::tx_id>("txId"),
      required<&DbTxBeginRequest::connection>("connection"),
  };
  static constexpr RecordDecl decl{"DbTxBeginRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<DbTxFinishRequest>) {
  static constexpr FieldDecl fields[] = {
      required<&DbTxFinishRequest::tx_id>("txId"),
  };
  static constexpr RecordDecl decl{"DbTxFinishRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<DbTxXaFinishRequest>) {
  static constexpr FieldDecl fields[] = {
      required<&DbTxXaFinishRequest::tx_id>("txId"),
      required<&DbTxXaFinishRequest::connection>("connection"),
      required<&DbTxXaFinishRequest::action>("action"),
  };
  static constexpr RecordDecl decl{"DbTxXaFinishRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<DbStreamRequest>) {
  static constexpr FieldDecl fields[] = {
      required<&DbStreamRequest::connection>("connection"),
      required<&DbStreamRequest::query>("query"),
      required<&DbStreamRequest::stream_id>("stream_id"),
      optional<&DbStreamRequest::timeout>("timeout"),
  };
  static constexpr RecordDecl decl{"DbStreamRequest", fields};
  return decl;
}

}  // namespace kx
