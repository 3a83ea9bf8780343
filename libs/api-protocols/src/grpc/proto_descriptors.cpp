// Serialised descriptors into a pool. They are read with this client's own codec over the
// reduced descriptor schema, so a descriptor set and a reflection answer go through the same
// decoder that every reply does.

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_protocols/grpc/codec.hpp"
#include "api_protocols/grpc/proto.hpp"

namespace api_protocols::grpc::proto {

namespace descriptors_detail {

using nlohmann::json;

// The message type name that the functions below pass to the codec whenever a single file
// descriptor is decoded or encoded.
constexpr std::string_view FILE_TYPE = "google.protobuf.FileDescriptorProto";

// An absent member and one of another type both read as an empty string, so callers cannot tell a
// missing name from an empty one.
std::string text_member(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON boolean true counts; an absent member, a number or a string reads as false.
bool true_member(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Returns null when the member is absent or not an array, so callers skip the loop. The result
// points into `object` and is valid only while that value lives unchanged.
const json* array_member(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

// An empty scope, as in a file without a package, adds no leading dot: "" and "Ping" give "Ping",
// while "demo" and "Ping" give "demo.Ping".
std::string scoped(std::string_view scope, std::string_view name) {
  if (scope.empty()) return std::string(name);
  return fmt::format("{}.{}", scope, name);
}

// Follows nested member names, so {"options", "mapEntry"} reaches object.options.mapEntry. Any
// missing step, or a non-object on the way, gives null. The value found may be of any JSON type,
// so callers check it before reading, and it still belongs to `object`.
const json* pointer(const json& object, std::initializer_list<const char*> path) {
  const json* at = &object;
  for (const char* step : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(step);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// Values keep their declared order. An enum with a full name already in `raw` replaces the earlier
// one.
void read_enum(const json& e, std::string_view scope, Raw& raw) {
  EnumDef def;
  def.full_name = scoped(scope, text_member(e, "name"));
  if (const json* values = array_member(e, "value"))
    for (const json& v : *values) {
      if (!v.is_object()) continue;
      auto number = v.find("number");
      // A value without an integer number is kept as 0 rather than dropped.
      const std::int32_t n = number != v.end() && number->is_number_integer() ? number->get<std::int32_t>() : 0;
      def.values.push_back({text_member(v, "name"), n});
    }
  raw.enums.insert_or_assign(def.full_name, std::move(def));
}

// Adds the message and, by recursion, everything nested in it to `raw` under full names. On an
// error `raw` may already hold some of the nested types, so the caller has to discard it.
std::expected<void, std::string> read_message(const json& m, std::string_view scope, bool packed_default, Raw& raw) {
  const std::string full_name = scoped(scope, text_member(m, "name"));
  std::vector<std::string> oneofs;
  // A malformed entry still takes a place as an empty name, because fields refer to oneofs by
  // position and dropping one would shift every later index.
  if (const json* decls = array_member(m, "oneofDecl"))
    for (const json& o : *decls) oneofs.push_back(o.is_object() ? text_member(o, "name") : std::string());
  RawMessage message;
  message.packed_default = packed_default;
  if (const json* fields = array_member(m, "field"))
    for (const json& f : *fields) {
      if (!f.is_object()) continue;
      RawField field;
      field.name = text_member(f, "name");
      auto type = f.find("type");
      const std::int64_t type_number = type != f.end() && type->is_number_integer() ? type->get<std::int64_t>() : 0;
      // Indexed by the descriptor's field type number: 5 gives "int32" and 9 gives "string". The
      // empty entries at 10, 11 and 14 are group, message and enum, which have no scalar name.
      static constexpr std::string_view by_number[] = {
          "",      "double", "float",  "int64",  "uint64",   "int32",    "fixed64", "fixed32", "bool", "string",
          "",      "",       "bytes",  "uint32", "",         "sfixed32", "sfixed64", "sint32", "sint64",
      };
      // Groups are refused before the table lookup; otherwise the empty entry at 10 would let them
      // pass as ordinary named types.
      if (type_number == 10)
        return std::unexpected(fmt::format("{}.{}: proto2 groups are not supported", full_name, field.name));
      // The range test must come before the lookup, since the table ends at 18. Type 11 or 14, a
      // missing type and an unknown number all fall through to the type name the descriptor gives.
      if (type_number > 0 && type_number < 19 && !by_number[type_number].empty())
        field.type = std::string(by_number[type_number]);
      else
        field.type = text_member(f, "typeName");
      if (auto j = f.find("jsonName"); j != f.end() && j->is_string()) field.json_name = j->get<std::string>();
      auto oneof = f.find("oneofIndex");
      // A proto3 `optional` field sits in a synthetic oneof that exists only to track presence, so
      // it is not recorded as a member of a oneof.
      if (oneof != f.end() && oneof->is_number_integer() && !true_member(f, "proto3Optional")) {
        const auto index = oneof->get<std::int64_t>();
        // An index outside the declared list leaves the field without a oneof instead of reading
        // past the end.
        if (index >= 0 && static_cast<std::size_t>(index) < oneofs.size())
          field.oneof = oneofs[static_cast<std::size_t>(index)];
      }
      // An explicit `packed` option wins over the editions feature, where 1 means packed and any
      // other number means not packed. With neither present the field's own setting is left
      // untouched, and the message's `packed_default` is there to cover it.
      if (auto options = f.find("options"); options != f.end() && options->is_object()) {
        if (auto packed = options->find("packed"); packed != options->end() && packed->is_boolean())
          field.packed = packed->get<bool>();
        else if (const json* encoding = pointer(*options, {"features", "repeatedFieldEncoding"});
                 encoding != nullptr && encoding->is_number())
          field.packed = encoding->is_number_integer() && encoding->get<std::int64_t>() == 1;
      }
      auto number = f.find("number");
      // A missing, non-integer or negative number becomes 0, which is not a valid protobuf field
      // number.
      field.number = number != f.end() && number->is_number_integer() && number->get<std::int64_t>() >= 0
                         ? number->get<std::int32_t>()
                         : 0;
      auto label = f.find("label");
      // Label 3 is LABEL_REPEATED; optional (1), required (2) and a missing label all read as not
      // repeated.
      field.repeated = label != f.end() && label->is_number_integer() && label->get<std::int64_t>() == 3;
      message.fields.push_back(std::move(field));
    }
  if (const json* nested = array_member(m, "nestedType"))
    for (const json& n : *nested)
      if (n.is_object()) {
        // The message's full name becomes the scope of its children, so Inner inside demo.Outer is
        // stored as demo.Outer.Inner. The file's packing default is handed down unchanged.
        auto done = read_message(n, full_name, packed_default, raw);
        if (!done) return done;
      }
  if (const json* enums = array_member(m, "enumType"))
    for (const json& e : *enums)
      if (e.is_object()) read_enum(e, full_name, raw);
  // Protobuf describes a map field as a repeated nested message whose options carry this flag, so
  // the flag is what tells such an entry from an ordinary message.
  const json* map_entry = pointer(m, {"options", "mapEntry"});
  message.map_entry = map_entry != nullptr && map_entry->is_boolean() && map_entry->get<bool>();
  raw.messages.insert_or_assign(full_name, std::move(message));
  return {};
}

std::vector<RawMethod> read_methods(const json& service) {
  std::vector<RawMethod> methods;
  if (const json* list = array_member(service, "method"))
    for (const json& m : *list) {
      if (!m.is_object()) continue;
      methods.push_back({text_member(m, "name"), text_member(m, "inputType"), text_member(m, "outputType"),
                         true_member(m, "clientStreaming"), true_member(m, "serverStreaming")});
    }
  return methods;
}

// Whether repeated fields of the file are packed when they do not say so themselves. A missing or
// "proto2" syntax means no and "proto3" means yes. Any other syntax, such as "editions", means yes
// unless the file's feature is 2, the expanded encoding.
bool packed_by_default(const json& file) {
  auto syntax = file.find("syntax");
  if (syntax == file.end() || !syntax->is_string()) return false;
  const auto& s = syntax->get_ref<const std::string&>();
  if (s.empty() || s == "proto2") return false;
  if (s == "proto3") return true;
  const json* encoding = pointer(file, {"options", "features", "repeatedFieldEncoding"});
  return !(encoding != nullptr && encoding->is_number_integer() && encoding->get<std::int64_t>() == 2);
}

}  // namespace descriptors_detail

// Reads just the file's name and its direct imports, without building a pool or checking that the
// imports can be found.
std::expected<std::pair<std::string, std::vector<std::string>>, std::string> Pool::describe_file(
    std::span<const std::uint8_t> bytes) {
  namespace d = descriptors_detail;
  auto schema = schema_pool();
  if (!schema) return std::unexpected(schema.error());
  auto file = codec::decode(**schema, d::FILE_TYPE, bytes);
  if (!file) return std::unexpected(file.error());
  std::vector<std::string> dependencies;
  if (const auto* list = d::array_member(*file, "dependency"))
    for (const auto& dep : *list)
      if (dep.is_string()) dependencies.push_back(dep.get<std::string>());
  return std::pair{d::text_member(*file, "name"), std::move(dependencies)};
}

std::expected<Pool, std::string> Pool::from_descriptor_set(std::span<const std::uint8_t> bytes) {
  namespace d = descriptors_detail;
  auto schema = schema_pool();
  if (!schema) return std::unexpected(schema.error());
  auto set = codec::decode(**schema, "google.protobuf.FileDescriptorSet", bytes);
  if (!set) return std::unexpected(fmt::format("the descriptor set does not decode: {}", set.error()));
  std::vector<std::vector<std::uint8_t>> files;
  if (const auto* list = d::array_member(*set, "file"))
    for (const auto& file : *list) {
      // Each file is turned back into bytes so that a set takes the same path as separately
      // supplied descriptors, at the cost of decoding every file twice.
      auto encoded = codec::encode(**schema, d::FILE_TYPE, file);
      if (!encoded) return std::unexpected(encoded.error());
      files.push_back(std::move(*encoded));
    }
  return from_file_descriptors(files);
}

// Works in three steps: gather the raw types of every file, fill in well-known imports that were
// left out, then resolve names once everything is present.
std::expected<Pool, std::string> Pool::from_file_descriptors(std::span<const std::vector<std::uint8_t>> descriptors) {
  namespace d = descriptors_detail;
  auto schema = schema_pool();
  if (!schema) return std::unexpected(schema.error());
  Raw raw;
  std::vector<std::string> names;
  std::vector<std::string> dependencies;
  for (const auto& bytes : descriptors) {
    auto file = codec::decode(**schema, d::FILE_TYPE, bytes);
    if (!file) return std::unexpected(fmt::format("a file descriptor does not decode: {}", file.error()));
    std::string name = d::text_member(*file, "name");
    // The first file of a given name wins. The check comes before anything is read into `raw`, so
    // a repeated file adds no types and no imports.
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    const std::string scope = d::text_member(*file, "package");
    const bool packed = d::packed_by_default(*file);
    if (const auto* list = d::array_member(*file, "messageType"))
      for (const auto& m : *list)
        if (m.is_object()) {
          auto done = d::read_message(m, scope, packed, raw);
          if (!done) return std::unexpected(done.error());
        }
    if (const auto* list = d::array_member(*file, "enumType"))
      for (const auto& e : *list)
        if (e.is_object()) d::read_enum(e, scope, raw);
    if (const auto* list = d::array_member(*file, "service"))
      for (const auto& s : *list)
        if (s.is_object()) {
          RawService service{d::read_methods(s), scope};
          raw.services.insert_or_assign(d::scoped(scope, d::text_member(s, "name")), std::move(service));
        }
    if (const auto* list = d::array_member(*file, "dependency"))
      for (const auto& dep : *list)
        if (dep.is_string()) dependencies.push_back(dep.get<std::string>());
    names.push_back(std::move(name));
  }
  std::vector<std::string> missing_well_known;
  // Imports are checked only after all files are read, so a file may come before the ones it
  // imports.
  for (const auto& dep : dependencies) {
    if (std::find(names.begin(), names.end(), dep) != names.end()) continue;
    if (!well_known(dep)) return std::unexpected(fmt::format("the descriptors import {} and do not include it", dep));
    // Recording the name here also stops a second import of the same file from adding it to the
    // compile list again.
    names.push_back(dep);
    missing_well_known.push_back(dep);
  }
  // A set or a server that leaves out a well-known import still means the standard types: take
  // them from the built-in texts, so fields of those types resolve instead of failing.
  if (!missing_well_known.empty()) {
    // The source offers nothing but the built-in texts, so this compilation never looks at the
    // disk.
    auto builtin = compile(missing_well_known, [](std::string_view name) -> std::optional<std::string> {
      if (auto text = well_known(name)) return std::string(*text);
      return std::nullopt;
    });
    if (!builtin) return std::unexpected(builtin.error());
    for (const auto& [full_name, def] : builtin->messages) {
      // Types the descriptors already define take precedence over the built-in ones; the same
      // holds for the enums below.
      if (raw.messages.contains(full_name)) continue;
      RawMessage message;
      message.map_entry = def.map_entry;
      for (const Field& f : def.fields) {
        RawField field;
        field.name = f.name;
        field.json_name = f.json_name;
        field.oneof = f.oneof;
        field.number = f.number;
        field.repeated = f.repeated;
        field.packed = f.packed;
        // The built-in pool is already resolved, so each kind is turned back into the type name a
        // raw field holds. Messages and enums get the leading dot that descriptors use for a fully
        // qualified name, such as ".google.protobuf.Timestamp".
        if (const auto* s = std::get_if<Scalar>(&f.kind))
          field.type = std::string(scalar_name(*s));
        else if (const auto* m = std::get_if<MessageType>(&f.kind))
          field.type = "." + m->full_name;
        else
          field.type = "." + std::get<EnumType>(f.kind).full_name;
        message.fields.push_back(std::move(field));
      }
      raw.messages.emplace(full_name, std::move(message));
    }
    for (const auto& [full_name, def] : builtin->enums)
      if (!raw.enums.contains(full_name)) raw.enums.emplace(full_name, def);
  }
  // Has to follow the filling above, because fields may refer to types from any file, including
  // the built-in ones.
  auto pool = raw.resolve();
  if (!pool) return std::unexpected(pool.error());
  // Lists the supplied files in the order they were read, followed by the well-known imports that
  // were filled in.
  pool->files = std::move(names);
  return pool;
}

}  // namespace api_protocols::grpc::proto
