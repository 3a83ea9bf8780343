#include "api_app/commands/collections.hpp"

#include <fmt/format.h>

#include "api_core/json/unions.hpp"
#include "api_core/text.hpp"

namespace api_app::commands::collections {
namespace {

const api_core::json::Words<ProtocolKind>& protocol_kind_words() {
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

error::CommandError not_found(std::string_view thing) {
  return error::CommandError(error::CommandErrorKind::not_found,
                             fmt::format("{} does not exist.", thing));
}

std::expected<std::string, error::CommandError> valid_name(std::string_view name) {
  const std::string_view trimmed = api_core::text::trim_white_space(name);
  if (trimmed.empty()) {
    return std::unexpected(
        error::CommandError(error::CommandErrorKind::invalid, "A name cannot be empty."));
  }
  return std::string(trimmed);
}

}  // namespace api_app::commands::collections
