/*
 * Supplies two helpers to the collection commands: one words a not-found error around a thing's
 * name, the other trims a proposed name and refuses it when nothing is left.
 */
#include "api_app/commands/collections.hpp"

#include <fmt/format.h>

#include "api_core/text.hpp"

namespace api_app::commands::collections {
error::CommandError not_found(std::string_view thing) {
  return error::CommandError(error::CommandErrorKind::not_found,
                             fmt::format("{} does not exist.", thing));
}

// " Users " comes back as "Users", while "   " is refused; callers must store the returned copy,
// since the argument itself stays untrimmed.
std::expected<std::string, error::CommandError> valid_name(std::string_view name) {
  const std::string_view trimmed = api_core::text::trim_white_space(name);
  if (trimmed.empty()) {
    return std::unexpected(
        error::CommandError(error::CommandErrorKind::invalid, "A name cannot be empty."));
  }
  return std::string(trimmed);
}

}  // namespace api_app::commands::collections
