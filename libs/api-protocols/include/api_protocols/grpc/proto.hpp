#pragma once
// The protobuf descriptor pool: the resolved, read-only description of the messages, enums and
// services one gRPC request, session or describe call works with.
//
// Every builder (the `.proto` compiler, a descriptor set, server reflection) first gathers an
// unresolved `Raw`; `Raw::resolve` turns its type references into full names, fixes JSON names
// and packed flags, and gives the `Pool`. Guarantees:
// - a pool never changes once built, so any number of tasks read one at once without locks; it
//   is shared as `PoolRef` and freed with its last holder;
// - names are full names (package and enclosing messages joined by ".", no leading dot) and every
//   map iterates in ascending bytewise order of that name, which callers may rely on;
// - every field's kind names a message or enum of the same pool, and every method's input and
//   output a message of it;
// - builders fail with one lower-case text and keep nothing of a failed build.
//
// The protobuf schema compiler stays behind the builders: nothing of it shows in this header.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace api_protocols::grpc::proto {

// The most that is read of one file from an include directory.
inline constexpr std::uint64_t MAX_PROTO_BYTES = 16u * 1024u * 1024u;
// The deepest brace nesting a compiled text may have; deeper texts never reach the compiler.
inline constexpr int MAX_NESTING = 100;

// The fifteen scalar types, in the order of their names' table.
enum class Scalar : std::uint8_t {
  double_, float_, int32, int64, uint32, uint64, sint32, sint64,
  fixed32, fixed64, sfixed32, sfixed64, bool_, string, bytes,
};
// "double", "float", "int32", ... as protobuf writes them.
std::string_view scalar_name(Scalar s);
std::optional<Scalar> scalar_named(std::string_view name);

struct MessageType {
  std::string full_name;
  friend bool operator==(const MessageType&, const MessageType&) = default;
};
struct EnumType {
  std::string full_name;
  friend bool operator==(const EnumType&, const EnumType&) = default;
};
using Kind = std::variant<Scalar, MessageType, EnumType>;

struct Field {
  std::string name;       // as declared
  std::string json_name;  // the member name the JSON codec writes
  std::optional<std::string> oneof;
  Kind kind;
  std::int32_t number = 0;
  bool repeated = false;
  bool packed = false;  // only ever true for repeated enum and numeric fields
  friend bool operator==(const Field&, const Field&) = default;
};

struct MessageDef {
  std::string full_name;
  std::vector<Field> fields;  // declaration order
  // The entry of a map field: key field first, value field second.
  bool map_entry = false;

  // The field with this number, or null. Looked up once per tag on the wire.
  const Field* field_numbered(std::int32_t number) const;
  friend bool operator==(const MessageDef&, const MessageDef&) = default;
};

struct EnumValue {
  std::string name;
  std::int32_t number = 0;
  friend bool operator==(const EnumValue&, const EnumValue&) = default;
};

struct EnumDef {
  std::string full_name;
  std::vector<EnumValue> values;  // declaration order; the first is the default
  friend bool operator==(const EnumDef&, const EnumDef&) = default;
};

struct MethodDef {
  std::string service;  // full name
  std::string name;
  std::string input;   // full name of the request message
  std::string output;  // full name of the reply message
  bool client_streaming = false;
  bool server_streaming = false;
  friend bool operator==(const MethodDef&, const MethodDef&) = default;
};

struct ServiceDef {
  std::string full_name;
  std::vector<MethodDef> methods;  // declaration order
  friend bool operator==(const ServiceDef&, const ServiceDef&) = default;
};

class Pool;
using PoolRef = std::shared_ptr<const Pool>;

class Pool {
 public:
  std::vector<std::string> files;  // each once, in the order the builder took them
  std::map<std::string, MessageDef, std::less<>> messages;
  std::map<std::string, EnumDef, std::less<>> enums;
  std::map<std::string, ServiceDef, std::less<>> services;

  // The shared pool without files or types.
  static PoolRef empty();

  // Compiles `.proto` files (absolute paths) and their imports, found along `includes` in order
  // and then among the built-in well-known sources.
  static std::expected<Pool, std::string> load(std::span<const std::string> files,
                                               std::span<const std::filesystem::path> includes);
  // `load`, shared: the same files along the same directories give the pool compiled before for
  // as long as every file the compilation read, and every path it found empty, is as it was then
  // (identity, size, modification and change times); anything else compiles afresh. A
  // compilation that read a file modified in the last seconds is not kept.
  static std::expected<PoolRef, std::string> load_shared(std::span<const std::string> files,
                                                         std::span<const std::filesystem::path> includes);
  // A serialised google.protobuf.FileDescriptorSet.
  static std::expected<Pool, std::string> from_descriptor_set(std::span<const std::uint8_t> bytes);
  // Serialised google.protobuf.FileDescriptorProtos; the first of a file name wins.
  static std::expected<Pool, std::string> from_file_descriptors(
      std::span<const std::vector<std::uint8_t>> descriptors);
  // The name and the imports of one serialised FileDescriptorProto.
  static std::expected<std::pair<std::string, std::vector<std::string>>, std::string> describe_file(
      std::span<const std::uint8_t> bytes);

  // The method of a service named by full name, or by short name when only one service has it.
  std::expected<const MethodDef*, std::string> method(std::string_view service,
                                                      std::string_view method) const;

  const MessageDef* message(std::string_view full_name) const;
  const EnumDef* enum_(std::string_view full_name) const;
};

struct RawField {
  std::string name;
  std::string type;  // a scalar type name, or a type reference as written
  std::optional<std::string> json_name;
  std::optional<std::string> oneof;
  std::int32_t number = 0;
  bool repeated = false;
  std::optional<bool> packed;  // only when the descriptor states it
};

struct RawMessage {
  std::vector<RawField> fields;
  bool map_entry = false;
  // Repeated numeric fields are packed unless the field says otherwise.
  bool packed_default = false;
};

struct RawMethod {
  std::string name;
  std::string input;
  std::string output;
  bool client_streaming = false;
  bool server_streaming = false;
};

struct RawService {
  std::vector<RawMethod> methods;
  std::string package;  // of the declaring file; method types resolve in it
};

// What a builder gathered before type references are resolved.
struct Raw {
  std::map<std::string, RawMessage, std::less<>> messages;
  std::map<std::string, EnumDef, std::less<>> enums;
  std::map<std::string, RawService, std::less<>> services;

  // The pool (files left empty for the builder to fill), or the first unresolvable reference.
  std::expected<Pool, std::string> resolve() const;
};

// foo_bar gives fooBar: an underscore is dropped and upper-cases the next character.
std::string json_name(std::string_view field_name);

// A reference beginning with "." is looked up as it is; any other is tried in `scope`, then in
// each enclosing scope out to the top.
std::optional<std::string> resolve_reference(std::string_view reference, std::string_view scope,
                                             const std::function<bool(std::string_view)>& exists);

// The built-in text of one of the well-known imports: the seven proto3 ones
// (google/protobuf/any.proto, empty, struct, duration, wrappers, timestamp, field_mask) and
// google/protobuf/descriptor.proto, which files with custom options import; or none.
std::optional<std::string_view> well_known(std::string_view import_path);

// Where an import's text comes from for one compilation.
using Source = std::function<std::optional<std::string>(std::string_view name)>;

// The first refusal the import resolver recorded, else the compiler's own text.
std::string named(std::span<const std::string> refusals, std::string_view compiler_text);

// Searches the include directories in order for `name`, then the well-known texts.
Source search_includes(std::vector<std::filesystem::path> includes);

// Compiles the named texts with `source` resolving every name (top-level and imports) and gives
// the pool of everything compiled; `load`, the descriptor schema and the reflection schema all
// come through here.
std::expected<Pool, std::string> compile(std::span<const std::string> names, Source source);

// The pool of the built-in descriptor schema (package google.protobuf, file "descriptor.proto").
std::expected<PoolRef, std::string> schema_pool();

}  // namespace api_protocols::grpc::proto
