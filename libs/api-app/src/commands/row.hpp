#pragma once
// One command's row: everything the table knows of a command, declared once in its area's header
// beside the declaration of its body. The table (table.cpp) gathers the area's row lists and puts
// them in the one fixed order of names, checking at compile time that every name has exactly one
// row. A row holds:
//   - the name;
//   - the decoder: it reads the arguments into the command's record and gives the PendingCommand
//     over the body, or one already complete with the argument error. Commands whose body is not
//     part of this build decode all the same and then answer "The command {} is not available in
//     this build of Quenlade.";
//   - whether a paired browser may call it;
//   - the policy gate it is behind, if any;
//   - the members of its record that carry secrets, by name: their values never show in a failure
//     text. Their places in the array form come from the record's member table.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/table.hpp"
#include "api_app/error.hpp"
#include "api_app/pending.hpp"
#include "api_core/json/document.hpp"
#include "api_core/json/record.hpp"

namespace api_app::commands::bodies {
using Body = api_runtime::Future<CommandOutcome>;
}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

struct Row;
using Decoder = PendingCommand (*)(const App& app, const Row& row, nlohmann::json args);

struct Row {
  std::string_view name;
  Decoder decode = nullptr;
  bool paired_browser = false;
  Gate gate = Gate::none;
  // Unused places are empty.
  SecretNames secrets{};

  constexpr bool has_secrets() const { return !secrets.front().empty(); }
};

// --- keeping secrets out of failure texts ----------------------------------------------------

// A member whose values are secrets, with its place in the array form; none when the record's
// member table does not have it, and then every value of an array form counts as secret.
struct SecretMember {
  std::string_view name;
  std::optional<std::size_t> position;
};

// The failure text with every value the secret members hold shown as "[redacted]".
std::string redact(std::span<const SecretMember> secrets, const nlohmann::json& args,
                   std::string text);

// The row's secret members with their places in T's array form.
template <class T>
std::array<SecretMember, kMostSecretMembers> secret_members(const Row& row) {
  std::array<SecretMember, kMostSecretMembers> out{};
  for (std::size_t i = 0; i < kMostSecretMembers && !row.secrets[i].empty(); ++i) {
    out[i].name = row.secrets[i];
    if constexpr (requires { members_of(static_cast<const T*>(nullptr)); }) {
      const int at = members_of(static_cast<const T*>(nullptr)).find(row.secrets[i]);
      if (at >= 0) out[i].position = static_cast<std::size_t>(at);
    }
  }
  return out;
}

// The record, or the command's argument failure.
template <class T>
std::expected<T, error::CommandError> parse(const Row& row, const nlohmann::json& args) {
  auto record = api_core::json::from_value<T>(args);
  if (!record) {
    std::string text = record.error().message();
    if (row.has_secrets()) {
      const auto secrets = secret_members<T>(row);
      std::size_t count = 0;
      while (count < secrets.size() && !secrets[count].name.empty()) ++count;
      text = redact(std::span(secrets.data(), count), args, std::move(text));
    }
    return std::unexpected(error::arguments_not_valid(row.name, text));
  }
  return std::move(*record);
}

// --- decoders ----------------------------------------------------------------------------------

namespace decoder {

// Parameters are copied into the coroutine frame, so the body outlives the call that made it.
// `Body` gives a JSON value, or a CommandOutcome for an answer written in member order.
template <auto Body>
api_runtime::Future<CommandOutcome> run_inline(const App* app) {
  co_return Body(*app);
}

// A command without arguments answered at once: its value is released unread.
template <auto Body>
PendingCommand inline_no_args(const App& app, const Row&, nlohmann::json) {
  const App* held = &app;
  return PendingCommand::of([held] { return run_inline<Body>(held); });
}

// A command whose body runs as its own task with the decoded record.
template <class T, bodies::Body (*Body)(const App&, T)>
PendingCommand with_body(const App& app, const Row& row, nlohmann::json args) {
  auto record = parse<T>(row, args);
  if (!record) return PendingCommand::ready(std::unexpected(std::move(record.error())));
  const App* held = &app;
  return PendingCommand::of(
      [held, taken = std::move(*record)]() mutable { return Body(*held, std::move(taken)); });
}

// A command without arguments whose body runs as its own task.
template <bodies::Body (*Body)(const App&)>
PendingCommand task_no_args(const App& app, const Row&, nlohmann::json) {
  const App* held = &app;
  return PendingCommand::of([held] { return Body(*held); });
}

}  // namespace decoder

}  // namespace api_app::commands::table
