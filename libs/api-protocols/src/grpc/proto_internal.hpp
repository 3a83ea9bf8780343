#pragma once
// What the pool's builders share inside the library.

#include <string_view>

namespace api_protocols::grpc::proto {

// The reduced proto2 descriptor schema compiled as "descriptor.proto".
std::string_view descriptor_schema_text();

// The deepest brace nesting of a text outside quoted runs and comments.
int brace_depth(std::string_view text);

}  // namespace api_protocols::grpc::proto
