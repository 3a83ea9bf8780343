/*
 * Compiles a schema held in memory into a descriptor pool on the first call and returns a
 * reference to that same pool from then on. Imports are answered by a callback rather than read
 * from disk, and a schema that does not compile aborts the process.
 */
#pragma once
// The fixed pool the gRPC fuzz targets decode and encode with: every scalar, enums, maps,
// oneofs, a self-referencing message and the well-known types.

#include <cstdlib>
#include <string>
#include <string_view>

#include "api_protocols/grpc/proto.hpp"

inline const api_protocols::grpc::proto::Pool& fuzz_grpc_pool() {
  static const api_protocols::grpc::proto::Pool pool = [] {
    // Static storage lets the resolver lambda below use the text without capturing it.
    static constexpr std::string_view text = R"(syntax = "proto3";
package fz;
import "google/protobuf/timestamp.proto";
import "google/protobuf/duration.proto";
import "google/protobuf/struct.proto";
import "google/protobuf/wrappers.proto";
import "google/protobuf/field_mask.proto";
import "google/protobuf/any.proto";
enum E { ZERO = 0; ONE = 1; }
message M {
  double d = 1; float f = 2; int32 i32 = 3; int64 i64 = 4; uint32 u32 = 5; uint64 u64 = 6;
  sint32 s32 = 7; sint64 s64 = 8; fixed32 fx32 = 9; fixed64 fx64 = 10; sfixed32 sf32 = 11;
  sfixed64 sf64 = 12; bool b = 13; string s = 14; bytes by = 15; E e = 16;
  repeated int32 ri = 17; repeated string rs = 18; repeated E re = 19; repeated M rm = 20;
  map<string, M> ms = 21; map<int64, E> me = 22; map<bool, bytes> mb = 23;
  oneof o { string os = 24; M om = 25; }
  M child = 26;
  google.protobuf.Timestamp t = 27; google.protobuf.Duration du = 28;
  google.protobuf.Struct st = 29; google.protobuf.Value v = 30; google.protobuf.ListValue lv = 31;
  google.protobuf.Int64Value w64 = 32; google.protobuf.BytesValue wb = 33;
  google.protobuf.FieldMask fm = 34; google.protobuf.Any any = 35;
  repeated double rd = 36; repeated float rf = 37;
}
)";
    const std::string names[] = {"fz.proto"};
    // The resolver serves fz.proto from the text above and other names from the built-in
    // well-known files. An import that neither provides yields nullopt, so a new import in the
    // schema must be one well_known has.
    auto built = api_protocols::grpc::proto::compile(names, [](std::string_view name) -> std::optional<std::string> {
      if (name == "fz.proto") return std::string(text);
      if (auto known = api_protocols::grpc::proto::well_known(name)) return std::string(*known);
      return std::nullopt;
    });
    if (!built) std::abort();
    return std::move(*built);
  }();
  // The pool is const and lives until the program exits, so callers may keep the reference between
  // inputs.
  return pool;
}
