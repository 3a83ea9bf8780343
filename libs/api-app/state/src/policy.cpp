/*
 * Reads the administrator's settings from a map of names to JSON values into a Policy. A key that
 * is absent leaves the Policy's default, a key of the wrong type or value refuses the whole set
 * with a message, and names not looked up here are ignored. The first problem found is the one
 * reported.
 */
#include "api_app/policy.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/text.hpp"
#include "api_core/url.hpp"

namespace api_app::policy {
namespace {

using Keys = std::map<std::string, nlohmann::json>;

constexpr std::string_view server_url_refusal =
    "ServerUrl must be an https:// address, such as https://quenlade.example.org";

const nlohmann::json* find(const Keys& keys, std::string_view name) {
  auto it = keys.find(std::string(name));
  return it == keys.end() ? nullptr : &it->second;
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

// The organisation server: https anywhere, plain http only on this machine; no credentials,
// query or fragment, which an address to sign in at never carries.
std::optional<std::string> normalised_server(std::string_view text) {
  auto url = api_core::url::Url::parse(api_core::text::trim_white_space(text));
  if (!url) return std::nullopt;
  const bool secure = url->scheme() == "https";
  const bool local = url->scheme() == "http" && is_loopback_host(url->bare_host());
  if (!secure && !local) return std::nullopt;
  if (url->bare_host().empty() || url->has_credentials() || url->query() || url->fragment()) {
    return std::nullopt;
  }
  std::string href = url->href();
  while (!href.empty() && href.back() == '/') href.pop_back();
  return href;
}

// Has three outcomes: an error for a value that is not a boolean, an empty optional for an absent
// key, and the value itself. The number 1 is not taken for true.
std::expected<std::optional<bool>, std::string> switch_key(const Keys& keys,
                                                           std::string_view name) {
  const nlohmann::json* value = find(keys, name);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) {
    return std::unexpected(fmt::format("{} must be true or false (a DWORD in the registry)", name));
  }
  return value->get<bool>();
}

}  // namespace

std::expected<Policy, std::string> Policy::from_keys(const Keys& keys) {
  Policy policy;
  if (const nlohmann::json* value = find(keys, "ServerUrl")) {
    if (!value->is_string()) return std::unexpected(std::string("ServerUrl must be text"));
    auto server = normalised_server(value->get_ref<const std::string&>());
    if (!server) return std::unexpected(std::string(server_url_refusal));
    policy.server_url = std::move(*server);
  }
  if (const nlohmann::json* value = find(keys, "UpdateChannel")) {
    if (!value->is_string()) return std::unexpected(std::string("UpdateChannel must be text"));
    const std::string_view channel =
        api_core::text::trim_white_space(value->get_ref<const std::string&>());
    // White space around the channel is ignored but case is not: Stable is refused.
    if (channel == "stable") {
      policy.update_channel = UpdateChannel::stable;
    } else if (channel == "beta") {
      policy.update_channel = UpdateChannel::beta;
    } else {
      return std::unexpected(std::string("UpdateChannel must be stable or beta"));
    }
  }
  // Each row sets exactly one of the two member pointers. A required switch writes a plain bool; a
  // managed one writes an optional, which stays apart from false when nobody has set it.
  struct Switch {
    std::string_view name;
    bool Policy::*required = nullptr;
    std::optional<bool> Policy::*managed = nullptr;
  };
  static constexpr std::array<Switch, 6> switches{{
      {"RequireSso", &Policy::require_sso, nullptr},
      {"LocalWorkspaces", &Policy::local_workspaces, nullptr},
      {"Export", &Policy::export_allowed, nullptr},
      {"CrashReports", nullptr, &Policy::crash_reports},
      {"UsageReports", nullptr, &Policy::usage_reports},
      {"AutomaticUpdateChecks", nullptr, &Policy::automatic_update_checks},
  }};
  for (const Switch& s : switches) {
    auto value = switch_key(keys, s.name);
    if (!value) return std::unexpected(std::move(value.error()));
    // An absent key must not be written, or it would replace the default.
    if (!*value) continue;
    if (s.required != nullptr) {
      policy.*s.required = **value;
    } else {
      policy.*s.managed = **value;
    }
  }
  return policy;
}

}  // namespace api_app::policy
