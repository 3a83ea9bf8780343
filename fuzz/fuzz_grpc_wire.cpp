// Feeds arbitrary bytes, as a gRPC server could send them, to the protobuf decoder as a message
// of a fixed type, and checks what must hold whatever the bytes:
// - decoding ends with a value or an error text, never reading past the input (the sanitizers
//   watch that) and never recursing without bound;
// - the text written straight from the bytes is the decoded value's text, or the same error;
// - the one walk a call makes gives that same value and text, or the same error;
// - a decoded value encodes again, and after one round the value and its encoding are stable.
//
// Input: the message bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "api_protocols/grpc/codec.hpp"
#include "grpc_pool.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace codec = api_protocols::grpc::codec;

QUENLADE_FUZZ_TARGET(fuzz_grpc_wire)(const std::uint8_t* data, std::size_t size) {
  const auto& pool = fuzz_grpc_pool();
  auto value = codec::decode(pool, "fz.M", std::span(data, size));
  auto text = codec::decode_text(pool, "fz.M", std::span(data, size));
  std::string with_text;
  auto both = codec::decode_with_text(pool, "fz.M", std::span(data, size), with_text);
  if (value.has_value() != text.has_value() || value.has_value() != both.has_value()) std::abort();
  if (!value) {
    if (value.error() != text.error() || value.error() != both.error() || !with_text.empty()) std::abort();
    return 0;
  }
  if (value->dump() != *text || *both != *value || with_text != *text) std::abort();
  auto bytes = codec::encode(pool, "fz.M", *value);
  if (!bytes) std::abort();
  // The first decoding shows every field on the wire, defaults and empty packed runs included,
  // which the encoder leaves out: the value is stable from the second round on.
  auto again = codec::decode(pool, "fz.M", *bytes);
  if (!again) std::abort();
  auto rebytes = codec::encode(pool, "fz.M", *again);
  if (!rebytes) std::abort();
  auto stable = codec::decode(pool, "fz.M", *rebytes);
  if (!stable || *stable != *again) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
