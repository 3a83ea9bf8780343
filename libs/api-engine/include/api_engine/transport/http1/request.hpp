#pragma once
// The bytes of an HTTP/1.1 request: request line, headers and body in one buffer, ready to be
// written to a connection.
//
// Nothing that could split a line reaches the wire: before a byte is produced, the method must be
// a token, the request-target must be free of spaces and control line breaks, and every header
// must have a token name and a value without NUL, CR or LF. Anything else is refused with an
// error, so a request that fails here has sent nothing.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "api_core/error.hpp"
#include "api_engine/transport.hpp"

namespace api_engine::transport::http1 {

// Whether `text` is a non-empty token: ASCII letters, digits and "!#$%&'*+-.^_`|~".
bool is_token(std::string_view text);

// Request line with `Outbound::request_target`, a Host line from `Outbound::authority` unless a
// header named host (any case) is present, the headers in order and as given, a Content-Length
// line for a non-empty body that has none, the blank line, then the body. An empty body gets no
// Content-Length whatever the method.
//
// A request whose own Transfer-Encoding header (any case) lists chunked has its body sent in
// chunk framing (one chunk, then the last chunk; an empty body is the last chunk alone) and no
// Content-Length at all, its own included: a message framed both ways would be read one way by
// one server and the other way by the next.
std::expected<std::vector<std::uint8_t>, api_core::error::Error> write_request(
    const Outbound& outbound);

// The refusals of `write_request` alone, without building the bytes: a request refused here can
// never be sent, however often it is tried.
std::expected<void, api_core::error::Error> check_request(const Outbound& outbound);

}  // namespace api_engine::transport::http1
