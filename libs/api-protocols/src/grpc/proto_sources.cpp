// The texts this client compiles without a file: the well-known imports and the reduced
// descriptor schema it reads descriptor sets and reflection answers with.

#include <array>
#include <string>
#include <utility>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "api_protocols/grpc/proto.hpp"
#include "proto_internal.hpp"

namespace api_protocols::grpc::proto {

namespace sources_detail {

constexpr std::string_view ANY = R"(syntax = "proto3";
package google.protobuf;
message Any {
  string type_url = 1;
  bytes value = 2;
}
)";

constexpr std::string_view EMPTY = R"(syntax = "proto3";
package google.protobuf;
message Empty {}
)";

constexpr std::string_view STRUCT = R"(syntax = "proto3";
package google.protobuf;
message Struct {
  map<string, Value> fields = 1;
}
message Value {
  oneof kind {
    NullValue null_value = 1;
    double number_value = 2;
    string string_value = 3;
    bool bool_value = 4;
    Struct struct_value = 5;
    ListValue list_value = 6;
  }
}
enum NullValue {
  NULL_VALUE = 0;
}
message ListValue {
  repeated Value values = 1;
}
)";

constexpr std::string_view DURATION = R"(syntax = "proto3";
package google.protobuf;
message Duration {
  int64 seconds = 1;
  int32 nanos = 2;
}
)";

constexpr std::string_view WRAPPERS = R"(syntax = "proto3";
package google.protobuf;
message DoubleValue { double value = 1; }
message FloatValue { float value = 1; }
message Int64Value { int64 value = 1; }
message UInt64Value { uint64 value = 1; }
message Int32Value { int32 value = 1; }
message UInt32Value { uint32 value = 1; }
message BoolValue { bool value = 1; }
message StringValue { string value = 1; }
message BytesValue { bytes value = 1; }
)";

constexpr std::string_view TIMESTAMP = R"(syntax = "proto3";
package google.protobuf;
message Timestamp {
  int64 seconds = 1;
  int32 nanos = 2;
}
)";

constexpr std::string_view FIELD_MASK = R"(syntax = "proto3";
package google.protobuf;
message FieldMask {
  repeated string paths = 1;
}
)";

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> WELL_KNOWN = {{
    {"google/protobuf/any.proto", ANY},
    {"google/protobuf/empty.proto", EMPTY},
    {"google/protobuf/struct.proto", STRUCT},
    {"google/protobuf/duration.proto", DURATION},
    {"google/protobuf/wrappers.proto", WRAPPERS},
    {"google/protobuf/timestamp.proto", TIMESTAMP},
    {"google/protobuf/field_mask.proto", FIELD_MASK},
}};

// Labels and types are plain numbers here, so decoded descriptors show them as numbers; every
// field a real descriptor has beyond these is skipped as unknown.
constexpr std::string_view DESCRIPTOR_SCHEMA = R"(syntax = "proto2";
package google.protobuf;
message FileDescriptorSet {
  repeated FileDescriptorProto file = 1;
}
message FileDescriptorProto {
  optional string name = 1;
  optional string package = 2;
  repeated string dependency = 3;
  repeated DescriptorProto message_type = 4;
  repeated EnumDescriptorProto enum_type = 5;
  repeated ServiceDescriptorProto service = 6;
  optional FileOptions options = 8;
  optional string syntax = 12;
}
message FileOptions {
  optional FeatureSet features = 50;
}
message FeatureSet {
  optional int32 repeated_field_encoding = 3;
}
message DescriptorProto {
  optional string name = 1;
  repeated FieldDescriptorProto field = 2;
  repeated DescriptorProto nested_type = 3;
  repeated EnumDescriptorProto enum_type = 4;
  optional MessageOptions options = 7;
  repeated OneofDescriptorProto oneof_decl = 8;
}
message MessageOptions {
  optional bool map_entry = 7;
}
message FieldDescriptorProto {
  optional string name = 1;
  optional int32 number = 3;
  optional int32 label = 4;
  optional int32 type = 5;
  optional string type_name = 6;
  optional FieldOptions options = 8;
  optional int32 oneof_index = 9;
  optional string json_name = 10;
  optional bool proto3_optional = 17;
}
message FieldOptions {
  optional bool packed = 2;
  optional FeatureSet features = 21;
}
message OneofDescriptorProto {
  optional string name = 1;
}
message EnumDescriptorProto {
  optional string name = 1;
  repeated EnumValueDescriptorProto value = 2;
}
message EnumValueDescriptorProto {
  optional string name = 1;
  optional int32 number = 2;
}
message ServiceDescriptorProto {
  optional string name = 1;
  repeated MethodDescriptorProto method = 2;
}
message MethodDescriptorProto {
  optional string name = 1;
  optional string input_type = 2;
  optional string output_type = 3;
  optional bool client_streaming = 5;
  optional bool server_streaming = 6;
}
)";

}  // namespace sources_detail

namespace {

// descriptor.proto is what every file with custom options imports (google/api/annotations.proto,
// for one, which HTTP-annotated services import). Its text is the one the linked protobuf library
// was built from, printed back from the library's own compiled descriptor, so it always matches
// the compiler that reads it.
std::string_view descriptor_proto_text() {
  static const std::string text = google::protobuf::FileDescriptorProto::descriptor()->file()->DebugString();
  return text;
}

}  // namespace

std::optional<std::string_view> well_known(std::string_view import_path) {
  for (const auto& [path, text] : sources_detail::WELL_KNOWN)
    if (path == import_path) return text;
  if (import_path == "google/protobuf/descriptor.proto") return descriptor_proto_text();
  return std::nullopt;
}

std::string_view descriptor_schema_text() { return sources_detail::DESCRIPTOR_SCHEMA; }

std::expected<PoolRef, std::string> schema_pool() {
  // The schema is a constant of this program, so one compiled pool serves every caller.
  static const std::expected<PoolRef, std::string> built = []() -> std::expected<PoolRef, std::string> {
    const std::string names[] = {"descriptor.proto"};
    auto pool = compile(names, [](std::string_view name) -> std::optional<std::string> {
      if (name == "descriptor.proto") return std::string(sources_detail::DESCRIPTOR_SCHEMA);
      return std::nullopt;
    });
    if (!pool) return std::unexpected(pool.error());
    return std::make_shared<const Pool>(std::move(*pool));
  }();
  return built;
}

}  // namespace api_protocols::grpc::proto
