#pragma once
// The protocol of a request node being created, as the collection commands and the protocol
// forms name it. It sits with the JSON forms, below the commands, so that the forms can read it
// without reaching up into a command's header.

#include <cstdint>

#include "api_core/json/reader.hpp"
#include "api_core/json/writer.hpp"

namespace api_app {

// None creates an HTTP request. The words are "graphql", "web-socket", "sse", "grpc", "mqtt",
// "tcp", "udp", "soap", in this order, which is not the order of the protocol request's own tags.
enum class ProtocolKind : std::uint8_t { graphql, web_socket, sse, grpc, mqtt, tcp, udp, soap };

bool read_form(api_core::json::Reader& r, ProtocolKind& out);
void write_form(api_core::json::Writer& w, ProtocolKind v);

}  // namespace api_app
