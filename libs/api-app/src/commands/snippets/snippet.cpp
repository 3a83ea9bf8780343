// Code snippets: the request prepared as a send prepares it, then handed to the writers.

#include "api_app/commands/snippet.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../describe/soap.hpp"
#include "../ordered.hpp"
#include "api_core/base64.hpp"
#include "api_core/url.hpp"
#include "api_core/vars/parse.hpp"
#include "api_engine/auth/percent_encode.hpp"
#include "api_format/snippet.hpp"
#include "commands.hpp"

namespace api_app::commands::snippet {

namespace {

namespace h = api_core::http::headers;
using api_core::http::message::Request;
using api_engine::auth::Auth;

// Values that refer to values nest at most this deep; a reference deeper down stays written, so
// that a long chain of variables cannot exhaust the stack.
constexpr std::size_t kMostNesting = 256;

// Expands variables whose values refer to other variables, depth first and under one shared
// budget. left shrinks with each finished expansion, so one object must serve the whole run for
// the budget to hold. After an error, open still holds the names in progress, so the object can't
// be used for another name.
struct Expansion {
  const InlineValues& raw;
  // How many bytes of text may still be produced.
  std::uint64_t left;
  std::vector<std::string_view> open;  // the names being expanded, outermost first

  // name must be a key of raw, because the lookup is dereferenced unchecked. Nested text is
  // charged when the inner call ends and again as part of the outer text. With 100 left, let a be
  // x followed by a reference to b, and b be 12345: expanding a charges 5 for b, then 6 for
  // x12345, and leaves 89.
  std::expected<std::string, api_core::error::Error> expand(std::string_view name) {
    const auto too_large = [&] {
      return std::unexpected(api_core::error::Error(
          api_core::error::VariableTooLarge{std::string(name), kInlineBudget}));
    };
    const std::string& value = raw.find(name)->second;
    open.push_back(name);
    std::string out;
    std::size_t at = 0;
    const auto add = [&](std::string_view piece) {
      // The text built so far is counted along with the new piece, because out is not charged to
      // left until the expansion ends.
      if (out.size() + piece.size() > left) return false;
      out.append(piece);
      return true;
    };
    for (const auto& ref : api_core::vars::parse::find_references(value)) {
      if (!add(std::string_view(value).substr(at, ref.start - at))) return too_large();
      at = ref.end;
      const bool known = raw.contains(ref.name);
      const bool cycle = std::ranges::find(open, ref.name) != open.end();
      // Three references are copied as written: an unknown name, a name already being expanded,
      // and one at the depth limit. If a refers to b and b back to a, expanding a stops at the
      // inner reference to a, which stays in the text.
      if (!known || cycle || open.size() >= kMostNesting) {
        if (!add(std::string_view(value).substr(ref.start, ref.end - ref.start))) return too_large();
        continue;
      }
      // The inner call lowers left, so the add after it measures the outer text against the
      // smaller rest.
      auto inner = expand(ref.name);
      if (!inner) return inner;
      if (!add(*inner)) return too_large();
    }
    // Runs even when the tail is empty: it measures out against left once more, so the subtraction
    // below can't wrap around.
    if (!add(std::string_view(value).substr(at))) return too_large();
    open.pop_back();
    left -= out.size();
    return out;
  }
};

// Null means that values were not asked for and gives an empty set, so the callers can run the
// same code with and without values.
api_format::snippet::Inline writer_values(const InlineValues* values) {
  api_format::snippet::Inline out;
  if (values != nullptr) {
    for (const auto& [name, value] : *values) out.set(name, value);
  }
  return out;
}

// Each piece between references percent-encoded; the references stay as written.
std::string encode_around_references(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  for (const auto& ref : api_core::vars::parse::find_references(text)) {
    out += api_engine::auth::percent_encode(text.substr(at, ref.start - at));
    out.append(text.substr(ref.start, ref.end - ref.start));
    at = ref.end;
  }
  out += api_engine::auth::percent_encode(text.substr(at));
  return out;
}

bool has_reference(std::string_view text) {
  return !api_core::vars::parse::find_references(text).empty();
}

// Returns nothing once the header is set, or a note for the user when it can't be. Values are
// applied to the name here because it has to be a valid header name at this point. The value may
// still hold references; the writer is given the same values later.
std::optional<std::string> set_auth_header(Request& request, std::string_view name,
                                           std::string_view value,
                                           const api_format::snippet::Inline& values) {
  const std::string shown = values.apply(name);
  auto checked_name = h::HeaderName::try_from(shown);
  auto checked_value = h::HeaderValue::try_from(value);
  if (checked_name && checked_value) {
    request.headers.set(std::move(*checked_name), std::move(*checked_value));
    return std::nullopt;
  }
  // A reference left in the name gets a note that points to inlining. Otherwise the name or the
  // value is not valid in a header, whatever values are shown.
  if (has_reference(shown)) {
    return "The auth header's name is a variable, so it shows only with values inlined.";
  }
  return fmt::format("The auth header {} is not a header the snippet can write, so it is left out.",
                     shown);
}

// The pair must already be encoded. With k=v, /p#top becomes /p?k=v#top, /p?a=1 becomes
// /p?a=1&k=v, and /p? becomes /p?k=v.
void add_query_pair(Request& request, std::string_view pair) {
  std::string& url = request.url;
  // The fragment comes off first: the pair has to stand before it, and a question mark inside it
  // must not pass for the start of a query.
  const std::size_t hash = url.find('#');
  std::string fragment;
  if (hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  if (url.find('?') == std::string::npos) {
    url += '?';
  } else if (!url.ends_with('?')) {
    url += '&';
  }
  url.append(pair);
  url += fragment;
}

}  // namespace

// A gRPC request has grpcurl as its one choice. Another protocol, or none, gets the writers'
// targets in the writers' own order.
std::vector<Language> languages(std::optional<ProtocolKind> protocol) {
  if (protocol == ProtocolKind::grpc) return {kGrpcurl};
  std::vector<Language> out;
  for (const auto& t : api_format::snippet::targets()) out.push_back({t.key, t.label});
  return out;
}

// Works in three passes: collect the raw values that can be reached from texts, expand them, then
// charge what they add to the texts. A name that doesn't resolve to a plain text is missing from
// the result, and references to it inside other values stay as written. The budget covers the last
// two passes together.
std::expected<InlineValues, api_core::error::Error> inline_values(
    const api_script::context::Scopes& scopes, const std::vector<std::string>& texts,
    std::uint64_t budget) {
  InlineValues raw;
  std::vector<std::string> looked_up;  // names that did not give a plain text
  // A value found can hold references of its own, so it joins this list as a further text. A name
  // is resolved once, so values that refer to each other don't keep the loop going.
  std::vector<std::string> work = texts;
  while (!work.empty()) {
    const std::string text = std::move(work.back());
    work.pop_back();
    for (const auto& ref : api_core::vars::parse::find_references(text)) {
      if (raw.contains(ref.name) || std::ranges::find(looked_up, ref.name) != looked_up.end()) {
        continue;
      }
      const auto resolved = scopes.resolve(ref.name);
      const auto* plain =
          resolved ? std::get_if<api_core::vars::value::Text>(&resolved->value) : nullptr;
      // The name is remembered, so a later reference to it isn't resolved again.
      if (plain == nullptr) {
        looked_up.emplace_back(ref.name);
        continue;
      }
      raw.emplace(std::string(ref.name), plain->value);
      work.push_back(plain->value);
    }
  }
  // raw must be complete by now: the expansion holds it by reference and takes a name missing from
  // it as unknown.
  Expansion expansion{raw, budget, {}};
  InlineValues out;
  for (const auto& [name, value] : raw) {
    auto expanded = expansion.expand(name);
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    out.emplace(name, std::move(*expanded));
  }
  // What writing the values into the texts adds is charged as well.
  for (const std::string& text : texts) {
    // Counted per use: a value of 10 bytes referred to three times takes 30 from what the
    // expansions left.
    for (const auto& ref : api_core::vars::parse::find_references(text)) {
      const auto it = out.find(ref.name);
      if (it == out.end()) continue;
      // Tested before the subtraction, because left is unsigned and would wrap around.
      if (it->second.size() > expansion.left) {
        return std::unexpected(api_core::error::Error(
            api_core::error::VariableTooLarge{std::string(ref.name), kInlineBudget}));
      }
      expansion.left -= it->second.size();
    }
  }
  return out;
}

// Gives the texts of a scheme that add_auth writes into the request, so that their variables get
// looked up. The two functions must agree: a field written there but missing here could keep its
// references even when values are inlined.
std::vector<std::string> scheme_templates(const Auth& auth) {
  return std::visit(
      [](const auto& a) -> std::vector<std::string> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Auth::Basic>) {
          return {a.username, a.password};
        } else if constexpr (std::is_same_v<T, Auth::Bearer>) {
          return {a.token};
        } else if constexpr (std::is_same_v<T, Auth::ApiKey>) {
          return {a.name, a.value};
        } else if constexpr (std::is_same_v<T, Auth::Raw>) {
          return {a.value};
        } else if constexpr (std::is_same_v<T, Auth::OAuth2>) {
          return {a.token};
        } else {
          // This covers the schemes that add_auth leaves out of the snippet, so there is nothing
          // to look up for them.
          return {};
        }
      },
      static_cast<const Auth::variant&>(auth));
}

// Writes the scheme into the request as a header or, for an API key not placed in the header, as a
// query pair. The result is a note for the user, or nothing when there is nothing to tell. With
// null inline_values, references stay as written.
std::optional<std::string> add_auth(Request& request, const Auth& auth,
                                    const InlineValues* inline_values) {
  const auto values = writer_values(inline_values);
  return std::visit(
      [&](const auto& a) -> std::optional<std::string> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Auth::Basic>) {
          // Base64 would hide a reference from the writer, so values go in first and only a text
          // without references is encoded. user and pass join to user:pass and give Basic
          // dXNlcjpwYXNz. If a reference remains, the joined text is shown inside a readable
          // placeholder instead.
          const std::string joined = values.apply(a.username) + ":" + values.apply(a.password);
          if (!has_reference(joined)) {
            return set_auth_header(request, "Authorization",
                                   "Basic " + api_core::base64::encode(joined), values);
          }
          auto note = set_auth_header(request, "Authorization",
                                      fmt::format("Basic <base64 of {}>", joined), values);
          // A note from setting the header means it was not written, so the note about encoding
          // would be out of place.
          if (note) return note;
          return "Basic credentials that use a variable are shown before encoding.";
        } else if constexpr (std::is_same_v<T, Auth::Bearer>) {
          return set_auth_header(request, "Authorization", "Bearer " + a.token, values);
        } else if constexpr (std::is_same_v<T, Auth::ApiKey>) {
          if (a.placement == api_core::model::auth::ApiKeyPlacement::header) {
            return set_auth_header(request, a.name, a.value, values);
          }
          // Values go in before the encoding, so reserved characters inside them are encoded as
          // well. References that remain are left unencoded and can still be recognised in the
          // URL.
          add_query_pair(request, encode_around_references(values.apply(a.name)) + "=" +
                                      encode_around_references(values.apply(a.value)));
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, Auth::Raw>) {
          return set_auth_header(request, "Authorization", a.value, values);
        } else if constexpr (std::is_same_v<T, Auth::OAuth2>) {
          return set_auth_header(request, "Authorization", "Bearer " + a.token, values);
        } else if constexpr (std::is_same_v<T, Auth::Digest> || std::is_same_v<T, Auth::Ntlm> ||
                             std::is_same_v<T, Auth::AwsSigV4>) {
          // Digest and NTLM answer a challenge from the server, and an AWS signature covers the
          // time of the request, so no fixed header could stand for them.
          const std::string_view scheme = std::is_same_v<T, Auth::Digest> ? "Digest"
                                          : std::is_same_v<T, Auth::Ntlm> ? "NTLM"
                                                                          : "AWS Signature Version 4";
          return fmt::format("{} auth is computed for each send, so the snippet leaves it out.",
                             scheme);
        } else {
          return std::nullopt;
        }
      },
      static_cast<const Auth::variant&>(auth));
}

// The three notes don't depend on each other and can appear together. A protocol other than
// GraphQL gives an empty list.
std::vector<std::string> graphql_notes(const api_core::protocol::ProtocolRequest& protocol) {
  const auto* graphql = std::get_if<api_core::protocol::ProtocolRequest::GraphQl>(&protocol);
  if (graphql == nullptr) return {};
  std::vector<std::string> out;
  if (graphql->persisted) {
    out.emplace_back(
        "The snippet sends the query in full, where a send offers its hash first as a persisted "
        "query.");
  }
  if (graphql->batch) {
    out.emplace_back(
        "The snippet sends the document as one operation, where a send batches every operation in "
        "it.");
  }
  if (!graphql->uploads.empty()) {
    out.emplace_back("The snippet leaves out the files, which a send adds as a multipart request.");
  }
  return out;
}

}  // namespace api_app::commands::snippet

namespace api_app::commands::bodies {

namespace {

using error::CommandError;
using error::CommandErrorKind;
namespace hbody = api_core::http::body;

CommandError snippet_invalid(std::string message) {
  return CommandError(CommandErrorKind::invalid, std::move(message));
}

// The texts of the request that may hold references, in the order the snippet reads them.
std::vector<std::string> referencing_texts(const api_core::http::message::Request& request,
                                           const api_core::protocol::ProtocolRequest* grpc,
                                           const std::optional<api_engine::assemble::AuthState>& auth) {
  // Names are looked up from these texts and from the values they lead to, so a text left out here
  // could show its variables without values. The URL must already contain its path variables,
  // which is why the caller fills them in first.
  std::vector<std::string> out{request.url};
  // Bodies held as bytes or in a spool are searched as text. A file body gives just its path, and
  // a multipart body gives its part names and text parts, not the contents of files.
  if (std::holds_alternative<hbody::Bytes>(request.body) ||
      std::holds_alternative<hbody::Spool>(request.body)) {
    out.push_back(request.body.to_text());
  }
  for (const auto& header : request.headers) out.push_back(header.value.to_text());
  if (const auto* file = std::get_if<hbody::File>(&request.body)) out.push_back(file->path);
  if (const auto* multipart = std::get_if<hbody::Multipart>(&request.body)) {
    for (const auto& part : multipart->parts) {
      out.push_back(part.name);
      if (const auto* text = std::get_if<hbody::Text>(&part.value)) out.push_back(text->text);
    }
  }
  // When grpc is given it must hold the Grpc alternative, since std::get throws otherwise. The
  // caller passes it only after testing for that.
  if (grpc != nullptr) {
    const auto& g = std::get<api_core::protocol::ProtocolRequest::Grpc>(*grpc);
    out.push_back(g.message);
    for (const auto& [name, value] : g.metadata) {
      out.push_back(name);
      out.push_back(value);
    }
    out.insert(out.end(), g.proto_files.begin(), g.proto_files.end());
    out.insert(out.end(), g.include_paths.begin(), g.include_paths.end());
    if (g.descriptor_set) {
      out.push_back(g.descriptor_set->filename);
      out.push_back(g.descriptor_set->data);
    }
  }
  // The auth texts are collected separately because add_auth runs later, once the values are
  // known; the request doesn't contain them yet.
  if (auth) {
    auto templates = snippet::scheme_templates(auth->auth);
    out.insert(out.end(), std::make_move_iterator(templates.begin()),
               std::make_move_iterator(templates.end()));
  }
  return out;
}

// notes is written even when there are none, as an empty array.
CommandOutcome encode_snippet(const std::string& text, const std::vector<std::string>& notes) {
  Ordered out{{"text", text}, {"notes", notes}};
  return ordered_answer(out);
}

}  // namespace

Body snippet_languages(const App&, snippet::LanguagesArgs args) {
  Ordered out = Ordered::array();
  for (const auto& l : snippet::languages(args.protocol)) {
    out.push_back(Ordered{{"id", l.id}, {"label", l.label}});
  }
  co_return ordered_answer(out);
}

Body snippet(const App& app, snippet::SnippetArgs args) {
  // 1. The language, before anything is read.
  const bool grpcurl = args.language == snippet::kGrpcurl.id;
  // This may be empty when grpcurl was asked for, so language may be dereferenced only where
  // grpcurl is false.
  const auto language = api_format::snippet::language_of(args.language);
  if (!grpcurl && !language) {
    co_return std::unexpected(
        snippet_invalid(fmt::format("There is no snippet language {}.", args.language)));
  }
  // 2-3. Located and assembled as a send is.
  send::SendArgs send_args;
  // The request, auth and protocol are moved out of args here. After this step only
  // args.inline_values is still read.
  send_args.collection_id = args.collection_id;
  send_args.request_id = args.request_id;
  send_args.request = std::move(args.request);
  send_args.auth = std::move(args.auth);
  send_args.protocol = std::move(args.protocol);
  auto assembling = soap::locate_and_assemble(app, std::move(send_args));
  auto assembled = co_await std::move(assembling);
  if (!assembled) co_return std::unexpected(std::move(assembled.error()));

  // 4. Which writer the protocol takes.
  using api_core::protocol::ProtocolRequest;
  const auto& protocol = assembled->protocol;
  // Once the two checks below have passed, is_grpc and grpcurl are equal, so the grpcurl writer
  // can count on protocol being present.
  const bool is_grpc = protocol && std::holds_alternative<ProtocolRequest::Grpc>(*protocol);
  if (is_grpc && !grpcurl) {
    co_return std::unexpected(snippet_invalid("A gRPC request's snippet is a grpcurl command."));
  }
  if (!is_grpc && grpcurl) {
    co_return std::unexpected(snippet_invalid("Only a gRPC request has a grpcurl snippet."));
  }
  // A copy, because the steps below change the request while other parts of assembled are still
  // read.
  api_core::http::message::Request request = assembled->request;
  if (protocol && std::holds_alternative<ProtocolRequest::GraphQl>(*protocol)) {
    // When no posted form comes back, the request stays as it was assembled.
    if (auto posted = api_format::snippet::graphql_request(request, *protocol)) request = std::move(*posted);
  }
  // 5. The path variables filled in; they are done with then.
  request.url = request.url_with_path_variables();
  request.path_variables.clear();

  // 6. The values, only when asked for.
  std::optional<snippet::InlineValues> values;
  if (args.inline_values) {
    // The values are made before authentication is added, because add_auth needs them to encode
    // Basic credentials and query keys.
    auto made = snippet::inline_values(
        assembled->scopes, referencing_texts(request, is_grpc ? &*protocol : nullptr, assembled->auth));
    // Running over the budget refuses the whole snippet; it is not shown with some values missing.
    if (!made) {
      co_return std::unexpected(snippet_invalid(
          fmt::format("The snippet could not be built: {}.", made.error().message())));
    }
    values = std::move(*made);
  }
  // Null stands for values that were not asked for. The map itself belongs to values, which must
  // outlive the uses of this pointer.
  const snippet::InlineValues* shown_values = values ? &*values : nullptr;

  // 7. Authentication and the notes, in the order the user reads them.
  std::vector<std::string> notes;
  if (!assembled->pre_request_scripts.texts.empty()) {
    notes.emplace_back(
        "Pre-request scripts run only on a send; the snippet shows the request before them.");
  }
  if (assembled->auth) {
    if (auto note = snippet::add_auth(request, assembled->auth->auth, shown_values)) {
      notes.push_back(std::move(*note));
    }
  }
  if (!grpcurl) {
    // The Language value doubles as the index into targets(), so the enum and that list must keep
    // the same order.
    const auto index = static_cast<std::size_t>(*language);
    const bool file_body = std::holds_alternative<hbody::File>(request.body) && index > 4;
    // Three writers carry a multipart body: cURL, HTTPie and Python. The others get the note
    // below.
    const bool multipart = std::holds_alternative<hbody::Multipart>(request.body) &&
                           *language != api_format::snippet::Language::curl &&
                           *language != api_format::snippet::Language::httpie &&
                           *language != api_format::snippet::Language::python;
    if (file_body || multipart) {
      notes.push_back(fmt::format(
          "The {} snippet leaves out the body, which is read from files; the cURL, HTTPie and "
          "Python requests snippets carry it.",
          api_format::snippet::targets()[index].label));
    }
  }
  if (protocol) {
    auto more = snippet::graphql_notes(*protocol);
    notes.insert(notes.end(), more.begin(), more.end());
  }

  // 8. The writers. A URL that is whole once its values are in is written as a send puts it on
  // the wire (its serialised form), so the snippet asks for the same target.
  const auto inline_map = snippet::writer_values(shown_values);
  // applied serves the test and the parse. While references remain, or if the URL doesn't parse,
  // request.url keeps its written form and the writer receives the values through inline_map.
  if (std::string applied = inline_map.apply(request.url);
      api_core::vars::parse::find_references(applied).empty()) {
    if (auto url = api_core::url::Url::parse(applied)) request.url = url->href();
  }
  if (grpcurl) {
    auto command = api_format::snippet::grpcurl(request, *protocol, inline_map);
    if (!command) co_return std::unexpected(snippet_invalid("The request is not a gRPC request."));
    // The writer's own notes come after those about the request.
    notes.insert(notes.end(), command->notes.begin(), command->notes.end());
    co_return encode_snippet(command->text, notes);
  }
  co_return encode_snippet(api_format::snippet::generate(*language, request, inline_map), notes);
}

}  // namespace api_app::commands::bodies
