/*
 * Builds two command errors: an invalid one that names the secret still lacking a value, and an
 * engine one that carries the engine error's message unchanged.
 */
#include "api_app/conversions.hpp"

#include <fmt/format.h>

#include "api_core/error.hpp"

namespace api_app::conversions {

using error::CommandError;
using error::CommandErrorKind;

CommandError secret_without_value(std::string_view name) {
  return CommandError(CommandErrorKind::invalid,
                      fmt::format("Enter a value for the secret {}.", name));
}

CommandError engine_failure(const api_core::error::Error& e) {
  return CommandError(CommandErrorKind::engine, e.message());
}

}  // namespace api_app::conversions
