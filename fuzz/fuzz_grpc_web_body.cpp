// Feeds arbitrary bytes, as a gRPC-Web server could send them, to the body decoders, and checks
// what must hold whatever the bytes:
// - the text form decodes or fails with its one text, and what it decodes to comes back the same
//   from its own standard base64;
// - a trailer block gives pairs whose names are lower-case and trimmed, and whose values are
//   trimmed, never reading past the input (the sanitizers watch that).
//
// Input: a response body.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "api_core/base64.hpp"
#include "api_protocols/grpc/web.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace web = api_protocols::grpc::web;

QUENLADE_FUZZ_TARGET(fuzz_grpc_web_body)(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  if (auto decoded = web::decode_text(body)) {
    const std::string text = api_core::base64::encode(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
    auto again = web::decode_text(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!again || *again != *decoded) std::abort();
  } else if (decoded.error() != "the response is not valid base64") {
    std::abort();
  }
  for (const auto& [name, value] : web::parse_trailers(body)) {
    for (const char c : name)
      if (c >= 'A' && c <= 'Z') std::abort();
    const auto space = [](const std::string& s) {
      return !s.empty() && (std::isspace(static_cast<unsigned char>(s.front())) || std::isspace(static_cast<unsigned char>(s.back())));
    };
    if (space(name) || space(value)) std::abort();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
