#include "api_engine/pipeline/resolve.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "api_core/vars/parse.hpp"
#include "api_engine/files.hpp"

namespace api_engine::pipeline {
namespace {

namespace body = api_core::http::body;
namespace headers = api_core::http::headers;
using api_core::error::Error;
using api_core::protocol::ProtocolRequest;
using api_core::vars::store::SecretRead;
using api_core::vars::store::SecretSource;
using api_script::context::Scopes;

// Stands in for the real source when looking for the references the user wrote: every secret
// reads as the empty text, so no piece of a secret value can be taken for a reference. It never
// asks anyone, so the second pass costs no keychain or network round trip.
class EmptySecrets final : public SecretSource {
 public:
  SecretRead read_secret(std::string_view) const override { return std::string(); }
};

Error undefined_variable(std::string_view subject, std::string_view name) {
  return api_core::error::Invalid{
      std::string(subject),
      fmt::format("the variable {} is not defined in any scope", api_core::text::quoted(name))};
}

std::optional<std::string> first_reference(std::string_view text) {
  const auto references = api_core::vars::parse::find_references(text);
  if (references.empty()) return std::nullopt;
  return std::string(references.front().name);
}

// One text substituted, with what a strict check of it needs to know.
struct Substitution {
  std::string text;
  std::vector<std::string> secrets;
  // The first reference to an undefined name that the user wrote, in the text or in the text
  // variables it expanded into; none when there is none.
  std::optional<std::string> undefined;
};

std::expected<Substitution, Error> substitute(const Scopes& scopes, const SecretSource& source,
                                              std::uint64_t& budget, std::string_view text) {
  // Most texts of a request refer to nothing: they come back as they are, with nothing to check.
  if (api_core::vars::parse::find_references(text).empty())
    return Substitution{std::string(text), {}, std::nullopt};
  auto done = scopes.substitute_within(text, source, budget);
  if (!done) return std::unexpected(std::move(done.error()));
  Substitution out{std::move(done->text), std::move(done->secrets), std::nullopt};
  if (api_core::vars::parse::find_references(out.text).empty()) return out;

  const bool secret_inserted =
      std::ranges::any_of(out.secrets, [](const std::string& s) { return !s.empty(); });
  if (!secret_inserted) {
    out.undefined = first_reference(out.text);
    return out;
  }
  // Secret values are never scanned, so the braces in the result may belong to one of them.
  // The same substitution with every secret empty leaves exactly the references the user wrote,
  // in the same order. Its output is never larger than the one that just succeeded, so a full
  // budget of its own always suffices.
  std::uint64_t shadow_budget = api_script::context::kExpansionLimit;
  auto shadow = scopes.substitute_within(text, EmptySecrets{}, shadow_budget);
  if (!shadow) return std::unexpected(std::move(shadow.error()));
  out.undefined = first_reference(shadow->text);
  return out;
}

std::expected<Substitution, Error> substitute(Context& context, std::string_view text) {
  return substitute(context.scopes, context.secret_source, context.expansion_budget, text);
}

void add_secrets(Context& context, std::vector<std::string>& secrets) {
  for (std::string& value : secrets) context.add_secret(std::move(value));
  secrets.clear();
}

using api_core::text::as_chars;

body::Bytes bytes_of(std::string text) {
  return body::Bytes{{text.begin(), text.end()}};
}

// Step 2: the body's texts. Gives the first undefined reference of a text body for the strict
// check that comes later, once the URL has had its turn.
std::expected<std::optional<std::string>, Error> resolve_body(Context& context) {
  body::Body& current = context.request.body;

  std::optional<std::string> text;
  if (std::holds_alternative<body::Empty>(current)) {
    text.emplace();
  } else if (const auto* bytes = std::get_if<body::Bytes>(&current)) {
    if (api_core::text::is_valid_utf8(as_chars(bytes->bytes))) text.emplace(as_chars(bytes->bytes));
  } else if (std::holds_alternative<body::Spool>(current)) {
    // The whole spooled body, not its preview: resolving the preview alone would send a body
    // cut to its first bytes. A body that is not text stays spooled and is sent whole.
    auto all = current.read_all();
    if (!all) return std::unexpected(std::move(all.error()));
    if (api_core::text::is_valid_utf8(as_chars(*all))) text.emplace(as_chars(*all));
  }
  if (text) {
    auto done = substitute(context, *text);
    if (!done) return std::unexpected(std::move(done.error()));
    add_secrets(context, done->secrets);
    current = bytes_of(std::move(done->text));
    return std::move(done->undefined);
  }

  if (auto* file = std::get_if<body::File>(&current)) {
    auto path = resolve_field(context, "body", file->path, true);
    if (!path) return std::unexpected(std::move(path.error()));
    file->path = std::move(*path);
  } else if (auto* form = std::get_if<body::Multipart>(&current)) {
    for (body::Part& part : form->parts) {
      const std::string subject = fmt::format("form field {}", part.name);
      auto name = resolve_field(context, subject, part.name, true);
      if (!name) return std::unexpected(std::move(name.error()));
      body::PartValue::variant& value = part.value;
      std::string* field = nullptr;
      if (auto* t = std::get_if<body::Text>(&value)) field = &t->text;
      if (auto* f = std::get_if<body::File>(&value)) field = &f->path;
      if (field) {
        auto resolved = resolve_field(context, subject, *field, true);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        *field = std::move(*resolved);
      }
      part.name = std::move(*name);
    }
  }
  // Bytes that are not UTF-8 are sent as they are and never checked.
  return std::nullopt;
}

struct ResolvedHeader {
  headers::Header header;
  std::optional<std::string> undefined;
};

// Step 3: every header value, on its bytes. The list is replaced, and the secrets recorded, only
// when all of them succeeded.
std::expected<std::vector<ResolvedHeader>, Error> resolve_headers(Context& context) {
  std::vector<ResolvedHeader> resolved;
  resolved.reserve(context.request.headers.size());
  std::vector<std::string> secrets;
  for (const headers::Header& header : context.request.headers) {
    // The raw bytes, not their lossy decoding: a value in another encoding keeps its bytes
    // wherever no reference stood.
    auto done = substitute(context, header.value.as_byte_str());
    if (!done) return std::unexpected(std::move(done.error()));
    auto value = headers::HeaderValue::try_from(done->text);
    if (!value) {
      return std::unexpected(api_core::error::InvalidHeaderValue{
          std::string(header.name.as_str()),
          fmt::format("its resolved value is not a header value: {}", value.error().message())});
    }
    for (std::string& secret : done->secrets) secrets.push_back(std::move(secret));
    resolved.push_back(
        {headers::Header{header.name, std::move(*value)}, std::move(done->undefined)});
  }

  add_secrets(context, secrets);
  headers::Headers replaced;
  for (const ResolvedHeader& entry : resolved) {
    replaced.append(entry.header.name, entry.header.value);
  }
  context.request.headers = std::move(replaced);
  return resolved;
}

Error protocol_form_error(const api_core::json::Error& error) {
  return api_core::error::Invalid{"protocol request", error.message()};
}

// Step 4: every text of the protocol request, through its own JSON form.
std::expected<void, Error> resolve_protocol(Context& context) {
  auto value = api_core::json::to_value(*context.protocol);
  if (!value) return std::unexpected(protocol_form_error(value.error()));
  std::vector<std::string> used;
  auto walked = resolve_strings(*value, context.scopes, context.secret_source,
                                context.expansion_budget, used);
  // Recorded even on failure: what went in before it must be scrubbed from what comes out.
  add_secrets(context, used);
  if (!walked) return std::unexpected(std::move(walked.error()));
  auto back = api_core::json::from_value<ProtocolRequest>(*value);
  if (!back) return std::unexpected(protocol_form_error(back.error()));
  *context.protocol = std::move(*back);
  return {};
}

}  // namespace

std::string_view ResolveVariables::name() const {
  return "resolve-variables";
}

api_core::http::timeline::PhaseKind ResolveVariables::phase() const {
  return api_core::http::timeline::PhaseKind::variables;
}

std::expected<void, Error> ResolveVariables::before(Context& context) const {
  // 1. The URL, path variables first so that their values are resolved in the same pass. A URL
  // with neither stays as it is.
  std::optional<std::string> url_undefined;
  if (!context.request.path_variables.empty() ||
      !api_core::vars::parse::find_references(context.request.url).empty()) {
    auto url = substitute(context, context.request.url_with_path_variables());
    if (!url) return std::unexpected(std::move(url.error()));
    add_secrets(context, url->secrets);
    context.request.url = std::move(url->text);
    url_undefined = std::move(url->undefined);
  }

  // 2. The body.
  auto body_undefined = resolve_body(context);
  if (!body_undefined) return std::unexpected(std::move(body_undefined.error()));

  // 3. The headers.
  auto resolved_headers = resolve_headers(context);
  if (!resolved_headers) return std::unexpected(std::move(resolved_headers.error()));

  // 4. The protocol request, never checked strictly.
  if (context.protocol) {
    if (auto done = resolve_protocol(context); !done) return done;
  }

  // 5. What must not go out with a reference still in it, in this order.
  if (url_undefined) return std::unexpected(undefined_variable("url", *url_undefined));
  if (*body_undefined) return std::unexpected(undefined_variable("body", **body_undefined));
  for (const ResolvedHeader& entry : *resolved_headers) {
    if (entry.undefined) {
      return std::unexpected(undefined_variable(
          fmt::format("header {}", entry.header.name.as_str()), *entry.undefined));
    }
  }

  // 6. File and form bodies become the bytes that go on the wire.
  if (std::holds_alternative<body::File>(context.request.body) ||
      std::holds_alternative<body::Multipart>(context.request.body)) {
    // A copy, so that a refused body is still the request's body afterwards.
    auto loaded = files::load_body(file_permission_, context.request.body, context.request.headers);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    context.request.body = std::move(*loaded);
  }
  return {};
}

std::expected<std::string, Error> resolve_field(Context& context, std::string_view subject,
                                                std::string_view text, bool strict) {
  auto done = substitute(context, text);
  if (!done) return std::unexpected(std::move(done.error()));
  add_secrets(context, done->secrets);
  if (strict && done->undefined)
    return std::unexpected(undefined_variable(subject, *done->undefined));
  return std::move(done->text);
}

std::expected<std::string, Error> resolve_auth_field(Context& context, std::string_view subject,
                                                     std::string_view text, bool& used_secret) {
  auto done = substitute(context, text);
  if (!done) return std::unexpected(std::move(done.error()));
  if (std::ranges::any_of(done->secrets, [](const std::string& s) { return !s.empty(); })) {
    used_secret = true;
  }
  add_secrets(context, done->secrets);
  if (done->undefined) return std::unexpected(undefined_variable(subject, *done->undefined));
  return std::move(done->text);
}

std::expected<void, Error> check_unresolved(std::string_view subject, std::string_view text) {
  if (auto name = first_reference(text)) return std::unexpected(undefined_variable(subject, *name));
  return {};
}

std::expected<void, Error> resolve_strings(nlohmann::json& value, const Scopes& scopes,
                                           const SecretSource& source, std::uint64_t& budget,
                                           std::vector<std::string>& secrets) {
  // Depth first, children pushed last to first, so texts are met in document order.
  std::vector<nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    nlohmann::json* node = pending.back();
    pending.pop_back();
    if (node->is_string()) {
      auto& text = node->get_ref<std::string&>();
      auto done = scopes.substitute_within(text, source, budget);
      if (!done) return std::unexpected(std::move(done.error()));
      for (std::string& secret : done->secrets) {
        if (secret.empty() || std::ranges::find(secrets, secret) != secrets.end()) continue;
        secrets.push_back(std::move(secret));
      }
      text = std::move(done->text);
    } else if (node->is_structured()) {
      for (auto child = node->rbegin(); child != node->rend(); ++child) pending.push_back(&*child);
    }
  }
  return {};
}

SecretRead Literal::read_secret(std::string_view key) const {
  return std::string(key);
}

}  // namespace api_engine::pipeline
