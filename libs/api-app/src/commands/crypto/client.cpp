#include "api_app/crypto/client.hpp"

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/crypto/held.hpp"
#include "api_core/base64.hpp"

namespace api_app::crypto::client {

namespace {

namespace account = commands::account;
using error::CommandErrorKind;

constexpr std::string_view kPublishDescription = "did not take that key";
constexpr std::string_view kKeysDescription = "a list of wrapped keys";
constexpr std::string_view kHolderDescription = "did not take that key";
constexpr std::string_view kValuesDescription = "the workspace's shared secrets";
constexpr std::string_view kPutDescription = "did not take those shared secrets";
constexpr std::string_view kApprovalsDescription = "a list of approvals";
constexpr std::string_view kApproveDescription = "did not approve that device";
constexpr std::string_view kRotationsDescription = "the rotation work waiting";

std::string shared_route(const RemoteWorkspace& where, std::string_view tail) {
  return fmt::format("api/v1/organisations/{}/shared-secrets/{}", where.organisation.to_string(),
                     tail);
}
std::string workspace_route(const RemoteWorkspace& where, std::string_view last) {
  return shared_route(where, fmt::format("{}/{}", where.remote.to_string(), last));
}

std::string base64_of(const api_crypto::Bytes& bytes) {
  return api_core::base64::encode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The server's detail as a sentence: its first character upper-cased, a full stop at the end.
std::string detail_sentence(std::string_view detail) {
  std::string out;
  if (!detail.empty()) {
    std::int32_t at = 0;
    UChar32 first = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(detail.data()), at,
            static_cast<std::int32_t>(detail.size()), first);
    if (first >= 0) {
      icu::UnicodeString(first).toUpper().toUTF8String(out);
      out.append(detail.substr(static_cast<std::size_t>(at)));
    } else {
      out.assign(detail);
    }
  }
  if (!out.ends_with('.')) out.push_back('.');
  return out;
}

// The answer of one call, or the call's own failure unchanged.
std::expected<account::Reply, CommandError> reply_of(account::Outcome outcome) {
  if (auto* reply = std::get_if<account::Reply>(&outcome)) return std::move(*reply);
  return std::unexpected(*account::outcome_error(outcome));
}

api_runtime::Future<std::expected<account::Reply, CommandError>> called(
    const App& app, std::string method, std::string route, std::optional<nlohmann::json> body) {
  if (body) {
    auto calling = account::call_server(app, std::move(method), std::move(route), std::move(*body));
    auto outcome = co_await std::move(calling);
    co_return reply_of(std::move(outcome));
  }
  auto calling = account::call_server(app, std::move(method), std::move(route));
  auto outcome = co_await std::move(calling);
  co_return reply_of(std::move(outcome));
}

std::span<const std::uint8_t> bytes_of(const std::string& body) {
  return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
}

CommandError unreadable_answer(std::string_view description, const api_core::json::Error& e) {
  return CommandError(CommandErrorKind::engine,
                      fmt::format("The server sent {} the app can't read: {}.", description,
                                  e.message()));
}

// One reading call: GET the route, 200 only, the whole body read by `read`.
template <class T, class Read>
api_runtime::Future<std::expected<T, CommandError>> read_call(const App& app, std::string route,
                                                              std::string_view description,
                                                              Read read) {
  auto calling = called(app, "GET", std::move(route), std::nullopt);
  auto reply = co_await std::move(calling);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->status != 200) co_return std::unexpected(refused(reply->status, reply->body, description, false));
  auto read_answer = read(bytes_of(reply->body));
  if (!read_answer) co_return std::unexpected(unreadable_answer(description, read_answer.error()));
  co_return std::move(*read_answer);
}

nlohmann::json values_body(const std::vector<SealedValue>& values) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& v : values) {
    out.push_back({{"environment", v.environment.to_string()},
                   {"name", v.name},
                   {"ciphertext", v.ciphertext ? nlohmann::json(base64_of(*v.ciphertext))
                                               : nlohmann::json(nullptr)}});
  }
  return out;
}

}  // namespace

Outcome<RemoteWorkspace> remote_workspace(const App& app) {
  const Uuid current = app.store.workspace();
  auto finding = app.store.workspace_remote(current);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(CommandError::from_store(found.error()));
  if (!*found) co_return std::unexpected(CommandError(CommandErrorKind::invalid, std::string(kNotServerWorkspace)));
  co_return std::move(**found);
}

Outcome<Keys> keys(const App& app, RemoteWorkspace where) {
  auto reading = read_call<Keys>(app, shared_route(where, "keys"), kKeysDescription,
                                 [](auto bytes) { return json::read_keys_answer(bytes); });
  auto read = co_await std::move(reading);
  co_return read;
}

Outcome<Values> values(const App& app, RemoteWorkspace where) {
  auto reading = read_call<Values>(app, workspace_route(where, "values"), kValuesDescription,
                                   [](auto bytes) { return json::read_values_answer(bytes); });
  auto read = co_await std::move(reading);
  co_return read;
}

Outcome<std::vector<Approval>> approvals(const App& app, RemoteWorkspace where) {
  auto reading = read_call<std::vector<Approval>>(
      app, shared_route(where, "approvals"), kApprovalsDescription,
      [](auto bytes) { return json::read_approvals_answer(bytes); });
  auto read = co_await std::move(reading);
  co_return read;
}

Outcome<std::vector<Rotation>> rotations(const App& app, RemoteWorkspace where) {
  auto reading = read_call<std::vector<Rotation>>(
      app, shared_route(where, "rotations"), kRotationsDescription,
      [](auto bytes) { return json::read_rotations_answer(bytes); });
  auto read = co_await std::move(reading);
  if (read && app.held) app.held->asked(where.remote);
  co_return read;
}

Outcome<std::monostate> publish_keys(const App& app, RemoteWorkspace where, std::int64_t version,
                                     std::vector<HolderWrap> wraps, std::vector<SealedValue> values) {
  nlohmann::json wrap_list = nlohmann::json::array();
  for (const auto& w : wraps) {
    wrap_list.push_back({{"holder", w.holder.to_string()}, {"wrapped", base64_of(w.wrapped)}});
  }
  nlohmann::json body{{"values", values_body(values)}, {"version", version}, {"wraps", std::move(wrap_list)}};
  auto calling = called(app, "POST", workspace_route(where, "keys"), std::move(body));
  auto reply = co_await std::move(calling);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->status != 201) co_return std::unexpected(refused(reply->status, reply->body, kPublishDescription, true));
  co_return std::monostate{};
}

Outcome<Uuid> add_holder(const App& app, RemoteWorkspace where, api_crypto::Key32 public_key,
                         bool recovery) {
  nlohmann::json body{
      {"publicKey", api_core::base64::encode(std::string_view(
                        reinterpret_cast<const char*>(public_key.data()), public_key.size()))},
      {"recovery", recovery}};
  auto calling = called(app, "POST", shared_route(where, "holders"), std::move(body));
  auto reply = co_await std::move(calling);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->status != 200 && reply->status != 201)
    co_return std::unexpected(refused(reply->status, reply->body, kHolderDescription, true));
  const auto value = nlohmann::json::parse(reply->body, nullptr, false);
  if (value.is_object()) {
    const auto found = value.find("holder");
    if (found != value.end() && found->is_string()) {
      if (auto id = Uuid::parse(found->get_ref<const std::string&>())) co_return *id;
    }
  }
  co_return std::unexpected(
      CommandError(CommandErrorKind::engine, "The server sent a key holder the app can't read."));
}

Outcome<std::monostate> put_values(const App& app, RemoteWorkspace where,
                                   std::vector<SealedValue> values) {
  if (values.empty()) co_return std::monostate{};
  nlohmann::json body{{"values", values_body(values)}};
  auto calling = called(app, "PUT", workspace_route(where, "values"), std::move(body));
  auto reply = co_await std::move(calling);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->status != 204) co_return std::unexpected(refused(reply->status, reply->body, kPutDescription, true));
  co_return std::monostate{};
}

Outcome<std::uint64_t> approve(const App& app, RemoteWorkspace where, Uuid holder,
                               std::vector<WorkspaceWrap> wraps) {
  if (wraps.empty()) co_return std::uint64_t{0};
  nlohmann::json wrap_list = nlohmann::json::array();
  for (const auto& w : wraps) {
    wrap_list.push_back({{"version", w.version},
                         {"workspace", w.workspace.to_string()},
                         {"wrapped", base64_of(w.wrapped)}});
  }
  nlohmann::json body{{"holder", holder.to_string()}, {"wraps", std::move(wrap_list)}};
  auto calling = called(app, "POST", shared_route(where, "approvals"), std::move(body));
  auto reply = co_await std::move(calling);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->status != 200) co_return std::unexpected(refused(reply->status, reply->body, kApproveDescription, true));
  const auto value = nlohmann::json::parse(reply->body, nullptr, false);
  if (value.is_object()) {
    const auto found = value.find("approved");
    if (found != value.end()) {
      if (found->is_number_unsigned()) co_return found->get<std::uint64_t>();
      if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        co_return static_cast<std::uint64_t>(found->get<std::int64_t>());
    }
  }
  co_return std::uint64_t{0};
}

CommandError refused(std::uint16_t status, std::string_view body, std::string_view description,
                     bool writing) {
  CommandErrorKind kind = CommandErrorKind::engine;
  switch (status) {
    case 400:
    case 403:
    case 422: kind = CommandErrorKind::invalid; break;
    case 404: kind = CommandErrorKind::not_found; break;
    case 409: kind = CommandErrorKind::conflict; break;
    default: break;
  }
  const auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_object()) {
    const auto detail = value.find("detail");
    if (detail != value.end() && detail->is_string())
      return CommandError(kind, detail_sentence(detail->get_ref<const std::string&>()));
  }
  if (writing)
    return CommandError(kind, fmt::format("The server {} and answered with status {}.", description, status));
  return CommandError(kind, fmt::format("The server did not send {} and answered with status {}.",
                                        description, status));
}

std::expected<api_crypto::Key32, CommandError> holder_key(const Holder& holder) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  std::string_view text = holder.public_key;
  const auto first = text.find_first_not_of(kSpace);
  text = first == std::string_view::npos ? std::string_view() : text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  auto decoded = api_core::base64::decode(text);
  if (!decoded || decoded->size() != 32)
    return std::unexpected(CommandError(CommandErrorKind::engine, "The server sent a key the app can't read."));
  api_crypto::Key32 key{};
  std::memcpy(key.data(), decoded->data(), 32);
  return key;
}

}  // namespace api_app::crypto::client
