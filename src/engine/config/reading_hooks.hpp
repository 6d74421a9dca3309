// Forward declarations through which each configuration record's header names its
// reading hook (json_record / json_enum, found by argument-dependent lookup) without
// pulling the record-reading machinery into every includer. Declarations only.
#pragma once

namespace kx {

class JsonSource;
struct RecordDecl;
struct EnumDecl;
template <class T>
struct Tag;
template <class T>
struct JsonCodec;

}  // namespace kx
