// Feeds arbitrary JSON text, as a user could write a request message, to the protobuf encoder
// for a fixed type, and checks what must hold whatever the text:
// - encoding ends with bytes or an error text, with nesting bounded;
// - bytes it gives decode, and the decoded value encodes to bytes that decode to it again (the
//   JSON mapping is stable after one round);
// - the text written straight from those bytes is the decoded value's text, and the one walk a
//   call makes gives that value and text.
//
// Input: a JSON text; texts that do not parse are passed over.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "api_protocols/grpc/codec.hpp"
#include "grpc_pool.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace codec = api_protocols::grpc::codec;

QUENLADE_FUZZ_TARGET(fuzz_grpc_json)(const std::uint8_t* data, std::size_t size) {
  const auto& pool = fuzz_grpc_pool();
  const auto value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  auto bytes = codec::encode(pool, "fz.M", value);
  if (!bytes) return 0;
  auto decoded = codec::decode(pool, "fz.M", *bytes);
  if (!decoded) std::abort();
  auto text = codec::decode_text(pool, "fz.M", *bytes);
  if (!text || *text != decoded->dump()) std::abort();
  std::string with_text;
  auto both = codec::decode_with_text(pool, "fz.M", *bytes, with_text);
  if (!both || *both != *decoded || with_text != *text) std::abort();
  auto again = codec::encode(pool, "fz.M", *decoded);
  if (!again) std::abort();
  auto stable = codec::decode(pool, "fz.M", *again);
  if (!stable || *stable != *decoded) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
