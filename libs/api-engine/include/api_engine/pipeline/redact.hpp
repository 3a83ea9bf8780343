#pragma once
// Removing a send's secret values from everything that is kept or shown: the redact stage, which
// runs last on the response side, and the rewrites it and other keepers of results use. Every
// rewrite here goes through `scrub` (longest secret first, each occurrence becoming "********").
//
// A secret leaves the system in more than one form: as typed, percent-encoded in a query or a
// form, encoded as the URL writer encodes the component it sits in, and (for Basic credentials)
// inside the Base64 of "user:password". Redaction removes all of these forms everywhere; the
// Base64 of a Basic credential is itself registered as a secret value by the send, so it is
// removed like any other value.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/http/timeline.hpp"
#include "api_core/run.hpp"
#include "api_engine/auth.hpp"
#include "api_engine/pipeline.hpp"

namespace api_engine::pipeline {

// For each non-empty value, in order: the value, its percent-encoded form, then the forms the URL
// writer gives it in the userinfo, the path, the query (of a special URL, then of any other) and
// the fragment, each of the value as typed and of the value without its tabs and line breaks (as
// the URL parser reads it); a form already in the list is not added again.
std::vector<std::string> secret_forms(std::span<const std::string> secrets);

// The form in which a credential goes on the wire, when it differs from the values themselves:
// for Basic the standard Base64 (padded) of "{username}:{password}"; for an API key placed in the
// query its percent-encoded value; none otherwise.
std::optional<std::string> encoded_credential(const auth::Auth& auth);

// Each header's value as text (invalid UTF-8 replaced), scrubbed; a header whose scrubbed value
// holds CR, LF or NUL is left out. Order kept.
api_core::http::headers::Headers scrub_headers(const api_core::http::headers::Headers& headers,
                                               std::span<const std::string> secrets);

// A request body: its text scrubbed; when that changed anything the body becomes bytes holding
// the scrubbed text, otherwise it stays as it was, kind included.
void scrub_body(api_core::http::body::Body& body, std::span<const std::string> secrets);

// A response body: a spooled body keeps its file and length and gets its preview scrubbed (the
// file is not rewritten); any other body becomes bytes holding its scrubbed text.
void scrub_response_body(api_core::http::body::Body& body, std::span<const std::string> secrets);

// Every string in the value, at any depth; object keys are kept.
void scrub_value(nlohmann::json& value, std::span<const std::string> secrets);

// Every text fact of every phase, children included.
void scrub_timeline(api_core::http::timeline::Timeline& timeline,
                    std::span<const std::string> secrets);

// Rewrites a finished run result in place with the secret forms of `secrets`.
void redact_result(api_core::run::RunResult& result, std::span<const std::string> secrets);

// "redact": rewrites the context's request, response, results, console, script error and
// protocol value with the secret forms of the context's secrets. Never fails.
class Redact final : public Stage {
 public:
  std::string_view name() const override { return "redact"; }
  api_core::http::timeline::PhaseKind phase() const override {
    return api_core::http::timeline::PhaseKind::redaction;
  }
  std::expected<void, api_core::error::Error> after(Context& context) const override;
};

}  // namespace api_engine::pipeline
