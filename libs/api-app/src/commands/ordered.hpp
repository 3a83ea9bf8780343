#pragma once
// Answers whose member order is fixed: built as ordered JSON, members in the order their record
// declares, and handed out with that text, so the order survives to the caller. A JSON value
// (`nlohmann::json`) keeps its members in name order, so no fixed-order answer is built as one.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "api_app/error.hpp"
#include "api_app/pending.hpp"
#include "api_core/json/error.hpp"

namespace api_app::commands {

using Ordered = nlohmann::ordered_json;

// A record's text, as its writer wrote it, read back as an ordered value with the writer's member
// order; the writer's failure is "The result could not be encoded: {}.".
std::expected<Ordered, error::CommandError> ordered_from_text(
    const std::expected<std::string, api_core::json::Error>& text);
// The same for a JSON value (its members in name order), for parts whose order nothing fixes.
Ordered ordered_from_value(const nlohmann::json& value);
// The answer of an ordered value; text that is not UTF-8 is "The result could not be encoded: {}.".
CommandOutcome ordered_answer(const Ordered& value);

}  // namespace api_app::commands
