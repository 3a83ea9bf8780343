#pragma once
// Code snippets of a request: the request located and assembled as a send does it, its
// variables' values written in when asked (plain text only: a secret stays a `{{name}}`
// reference in every snippet), its authentication written the way a snippet can show it, and
// notes on what the snippet cannot reproduce. The writers of each language own the text itself.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_app/protocol_kind.hpp"
#include "api_core/error.hpp"
#include "api_core/http/message.hpp"
#include "api_core/protocol/request.hpp"
#include "api_engine/auth.hpp"
#include "api_script/context/scopes.hpp"

namespace api_app::commands::snippet {

struct Language {
  std::string_view id;
  std::string_view label;
};

// The one target of a gRPC request.
inline constexpr Language kGrpcurl{"grpcurl", "grpcurl (shell)"};

// The targets for a request of that protocol (none: plain HTTP): grpcurl alone for gRPC, the
// fourteen languages otherwise, in the writers' order.
std::vector<Language> languages(std::optional<ProtocolKind> protocol);

// The whole expansion of one snippet is held to this many bytes.
inline constexpr std::uint64_t kInlineBudget = 268435456;

// Variable name to its fully expanded text, by name.
using InlineValues = std::map<std::string, std::string, std::less<>>;

// Every plain-text variable that the texts reference, directly or through the values of others,
// expanded (a reference back into a name being expanded stays written). Fails with the
// variable-expansion error when the budget runs out.
std::expected<InlineValues, api_core::error::Error> inline_values(
    const api_script::context::Scopes& scopes, const std::vector<std::string>& texts,
    std::uint64_t budget = kInlineBudget);

// The texts of the authentication that variables may appear in.
std::vector<std::string> scheme_templates(const api_engine::auth::Auth& auth);

// Writes the authentication into the request as far as a snippet can show it; the note says
// what is shown otherwise or left out. `inline_values` is none when nothing is inlined.
std::optional<std::string> add_auth(api_core::http::message::Request& request,
                                    const api_engine::auth::Auth& auth,
                                    const InlineValues* inline_values);

std::vector<std::string> graphql_notes(const api_core::protocol::ProtocolRequest& protocol);

}  // namespace api_app::commands::snippet
