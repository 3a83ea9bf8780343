#include "ordered.hpp"

namespace api_app::commands {

std::expected<Ordered, error::CommandError> ordered_from_text(
    const std::expected<std::string, api_core::json::Error>& text) {
  if (!text) return std::unexpected(error::result_not_encoded(text.error().message()));
  // The writers' own text: well formed, so only a depth beyond the parser's could refuse it.
  Ordered value = Ordered::parse(*text, nullptr, false);
  if (value.is_discarded()) {
    return std::unexpected(error::result_not_encoded("the record's text could not be read back"));
  }
  return value;
}

Ordered ordered_from_value(const nlohmann::json& value) {
  return Ordered(value);
}

CommandOutcome ordered_answer(const Ordered& value) {
  auto answer = Answer::in_order(value);
  if (!answer) return std::unexpected(error::result_not_encoded(answer.error()));
  return std::move(*answer);
}

}  // namespace api_app::commands
