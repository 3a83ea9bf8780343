#pragma once
// Variable resolution of an outgoing request: every `{{name}}` reference in the URL (after its
// path variables are filled in), the body, the header values and the texts of a protocol request
// is replaced by its value from the send's scopes, and every secret value that went in is
// recorded in the context so that redaction can take it out again of whatever is kept.
//
// The substitution itself is `Scopes::substitute_within`; this module decides what is
// substituted, in which order and how strictly, and offers the small operations that other stages
// share (one field, the strict check, JSON-shaped values, the literal secret source).
//
// Guarantees:
// - After a successful `ResolveVariables::before` the URL, a text body and every header value
//   hold no reference to an undefined name, and a file or form body has become bytes.
// - A strict check only reports references the user wrote (in the request or in text variables).
//   Secret values are inserted verbatim and never read as references, so a secret that happens
//   to contain "{{x}}" neither fails the send nor has a piece of it quoted in an error.
// - A header value is substituted on its bytes: bytes outside references that are not UTF-8 go
//   out as they were written.
// - Every secret value is added to the context before anything that could fail after it, so a
//   later failure's text can be scrubbed of it.
//
// Secret sources may block (a keychain, a secret manager) and file and form bodies are read from
// disk: the stage does blocking work, as every synchronous stage may.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/error.hpp"
#include "api_core/http/timeline.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/pipeline.hpp"
#include "api_script/context/scopes.hpp"

namespace api_engine::pipeline {

// "resolve-variables", timed as `variables`; works in `before` only.
class ResolveVariables final : public Stage {
 public:
  // `file_permission`: whether file and form bodies may read files from disk.
  explicit ResolveVariables(bool file_permission) : file_permission_(file_permission) {}

  std::string_view name() const override;
  api_core::http::timeline::PhaseKind phase() const override;
  std::expected<void, api_core::error::Error> before(Context& context) const override;

  bool file_permission() const { return file_permission_; }

 private:
  bool file_permission_;
};

// Substitutes one text in the context's scopes with its secret source and budget and adds every
// secret value used to the context. When `strict`, a reference left to an undefined name fails
// with "{subject} is invalid: the variable {name} is not defined in any scope". A substitution
// failure is returned as it came.
std::expected<std::string, api_core::error::Error> resolve_field(Context& context,
                                                                 std::string_view subject,
                                                                 std::string_view text,
                                                                 bool strict);

// `resolve_field`, always strict, also setting `used_secret` to true when at least one secret
// value went into the result (it is left alone otherwise).
std::expected<std::string, api_core::error::Error> resolve_auth_field(Context& context,
                                                                      std::string_view subject,
                                                                      std::string_view text,
                                                                      bool& used_secret);

// Fails with "{subject} is invalid: the variable {name} is not defined in any scope" for the
// first reference in `text`, when it has one. The text is taken as written: it knows nothing of
// where its parts came from.
std::expected<void, api_core::error::Error> check_unresolved(std::string_view subject,
                                                             std::string_view text);

// Substitutes every string anywhere in `value` (array elements in order, object members in key
// order; keys, numbers, booleans and null untouched), appending each secret value used to
// `secrets` unless it is empty or already there. The first failure stops the walk and is
// returned; strings substituted before it stay substituted. Nesting depth uses no call stack.
std::expected<void, api_core::error::Error> resolve_strings(
    nlohmann::json& value, const api_script::context::Scopes& scopes,
    const api_core::vars::store::SecretSource& source, std::uint64_t& budget,
    std::vector<std::string>& secrets);

// A secret source whose every key is its own value. Used to apply texts that were already
// expanded, where a "secret" read must give back exactly what is there.
class Literal final : public api_core::vars::store::SecretSource {
 public:
  api_core::vars::store::SecretRead read_secret(std::string_view key) const override;
};

}  // namespace api_engine::pipeline
