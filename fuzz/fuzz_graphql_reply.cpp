// Feeds arbitrary bytes, as a server could answer a GraphQL request, through the JSON reader,
// `Reply::from_json` and `reply_body`, and checks what must hold whatever the bytes:
// - reading fails only with a "the response is not usable: " text;
// - the reported body is an object with "data", and its "errors" (present exactly when the
//   reply has errors) are the error objects handed back, each with a text "message", an array
//   "path" and an "extensions" member;
// - a reported body read back as a response gives the same reported body.
//
// Input: two bytes of HTTP status (big-endian), then the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_core/json/document.hpp"
#include "api_protocols/graphql/request.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace gql = api_protocols::graphql;

QUENLADE_FUZZ_TARGET(fuzz_graphql_reply)(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto status = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  auto value = api_core::json::parse_value(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  if (!value) return 0;
  auto reply = gql::Reply::from_json(status, *value);
  if (!reply) {
    if (!reply.error().message().starts_with("the response is not usable: ")) std::abort();
    return 0;
  }
  const auto [body, errors] = api_protocols::dispatch::reply_body(*reply);
  if (!body.is_object() || !body.contains("data")) std::abort();
  if (body.contains("errors") != !reply->errors.empty()) std::abort();
  if (!reply->errors.empty() && body["errors"] != nlohmann::json(errors)) std::abort();
  for (const auto& e : errors) {
    if (!e["message"].is_string() || !e["path"].is_array() || !e.contains("extensions")) std::abort();
  }
  auto again = gql::Reply::from_json(status, body);
  if (!again || api_protocols::dispatch::reply_body(*again).first != body) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
