/*
 * Reads and writes a ProtocolKind as one of eight words, using one table for both directions so
 * that they cannot drift apart.
 */
#include "api_app/protocol_kind.hpp"

#include "api_core/json/unions.hpp"

namespace api_app {
namespace {

const api_core::json::Words<ProtocolKind>& protocol_kind_words() {
  // Built once, on first use.
  static const api_core::json::Words<ProtocolKind> words{
      "graphql", "web-socket", "sse", "grpc", "mqtt", "tcp", "udp", "soap"};
  return words;
}

}  // namespace

bool read_form(api_core::json::Reader& r, ProtocolKind& out) {
  return protocol_kind_words().read(r, out);
}
void write_form(api_core::json::Writer& w, ProtocolKind v) {
  protocol_kind_words().write(w, v);
}

}  // namespace api_app
