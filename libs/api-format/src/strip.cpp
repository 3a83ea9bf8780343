// Stripping and restoring of a whole collection.

#include <string>
#include <unordered_map>
#include <variant>

#include <fmt/core.h>

#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "api_format/credentials.hpp"
#include "api_format/quenlade_json.hpp"

namespace api_format::quenlade_json {

namespace tree = api_core::model::tree;
namespace msg = api_core::http::message;
namespace h = api_core::http::headers;
namespace vv = api_core::vars::value;
namespace settings = api_core::model::settings;
using credentials::mask_secret;
using credentials::kRedacted;

namespace {

// Names, when asked to, every value that stripping left masked or empty: the user sets each of
// them again after the collection comes back without them. A value already "[redacted]" when it
// arrived counts too, so a file that was stripped when written names what it lacks when read.
struct Masked {
  // Null turns all naming off. The overload of strip_collection without a report relies on this,
  // and so do the restore helpers, which strip copies only to compare them.
  report::Report* notes = nullptr;
  // Folder names and the request's name, joined by "/"; empty for the collection itself.
  std::string path;

  bool on() const { return notes != nullptr; }
  // Each level of the tree gets its own copy with a longer path, so nothing has to be undone when
  // the walk returns. From the collection, "Users" gives the path "Users", and "List" below that
  // gives "Users/List". With naming off the result is an empty Masked and no string is built.
  Masked below(std::string_view name) const {
    if (!on()) return {};
    return Masked{notes, path.empty() ? std::string(name) : fmt::format("{}/{}", path, name)};
  }
  void name(std::string_view what) const {
    if (!on()) return;
    report::note(*notes, fmt::format("{}: {}", path.empty() ? std::string("collection") : path, what),
                 "needs setting again", report::Outcome::Lost);
  }
  // Finds the mark anywhere in the value, so a value that keeps other text around it is named as
  // well. An empty value holds no mark and is not named here.
  void if_masked(std::string_view value, std::string_view what) const {
    if (value.find(kRedacted) != std::string_view::npos) name(what);
  }
};

// Has to run after masking, because the mark in the fields is how it knows what was lost. Auth
// types without a branch name nothing, so a new type that holds a secret needs a branch here too.
void name_masked_auth(const api_core::model::auth::AuthConfig& config, const Masked& masked) {
  namespace auth = api_core::model::auth;
  if (!masked.on()) return;
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, auth::Basic> || std::is_same_v<T, auth::Digest> ||
                      std::is_same_v<T, auth::Ntlm>) {
          masked.if_masked(a.password, "the authentication's password");
        } else if constexpr (std::is_same_v<T, auth::Bearer>) {
          masked.if_masked(a.token, "the authentication's token");
        } else if constexpr (std::is_same_v<T, auth::ApiKey> || std::is_same_v<T, auth::Raw>) {
          masked.if_masked(a.value, "the authentication's value");
        } else if constexpr (std::is_same_v<T, auth::AwsSigV4>) {
          masked.if_masked(a.secret_key, "the authentication's secret key");
          masked.if_masked(a.session_token, "the authentication's session token");
        } else if constexpr (std::is_same_v<T, auth::OAuth2>) {
          masked.if_masked(a.client_secret, "the authentication's client secret");
          masked.if_masked(a.token, "the authentication's token");
          // The grant is a variant inside the OAuth2 settings, so its own secrets are looked up
          // apart from the client secret and the token. A grant of another kind adds no note.
          if (const auto* p = std::get_if<auth::Password>(&a.grant))
            masked.if_masked(p->password, "the authentication's password");
          if (const auto* r = std::get_if<auth::Refresh>(&a.grant))
            masked.if_masked(r->refresh_token, "the authentication's refresh token");
        }
      },
      static_cast<const auth::AuthConfig::variant&>(config));
}

// Masks first and names second: in the other order a secret would still be in its field and go
// unnamed.
void mask_auth(api_core::model::auth::AuthConfig& config, const Masked& masked) {
  credentials::mask_auth(config);
  name_masked_auth(config, masked);
}

// `owner` names whose headers they are ("the " or "the response's ") after the example's prefix.
void name_masked_headers(const h::Headers& headers, const Masked& masked, std::string_view prefix = {},
                         std::string_view owner = "the ") {
  // Leaves before the loop, so no text is formatted for each header when there is no report to
  // write to.
  if (!masked.on()) return;
  for (const auto& entry : headers)
    if (h::is_credential(entry.name.as_str()))
      masked.if_masked(entry.value.as_byte_str(), fmt::format("{}{}{} header", prefix, owner, entry.name.as_str()));
}

// Changes only RequestSettings that carry a proxy; any other alternative passes through untouched.
// The default argument lets restore_settings strip a copy without reporting anything.
void strip_settings(settings::TransportConfig& config, const Masked& masked = {}) {
  if (auto* custom = std::get_if<settings::RequestSettings>(&config); custom && custom->proxy) {
    custom->proxy = credentials::strip_proxy(*custom->proxy);
    masked.if_masked(*custom->proxy, "the proxy's user and password");
  }
}

// A row that is switched off still holds its value, so credential headers among these rows are
// masked like active ones. Rows of other kinds keep their values.
void mask_disabled(std::vector<msg::Disabled>& rows, const Masked& masked = {}) {
  for (auto& row : rows)
    if (row.kind == msg::DisabledKind::header && h::is_credential(row.name)) {
      row.value = mask_secret(row.value);
      masked.if_masked(row.value, fmt::format("the disabled {} header", row.name));
    }
}

void strip_request(msg::Request& request, const Masked& masked, std::string_view prefix = {}) {
  request.headers = credentials::strip_headers(request.headers);
  name_masked_headers(request.headers, masked, prefix);
  mask_disabled(request.disabled, masked);
  // The URL is compared with its earlier text instead of being searched for the mark, so one that
  // arrived without a user and password is not named. The copy is made only when a report needs
  // it.
  const std::string before = masked.on() ? request.url : std::string();
  credentials::strip_userinfo(request);
  if (masked.on() && before != request.url) masked.name(fmt::format("{}the user and password of the URL", prefix));
}

// gRPC metadata travels as headers do, so credential entries are masked like credential headers.
void strip_protocol(std::optional<api_core::protocol::ProtocolRequest>& protocol, const Masked& masked = {}) {
  if (!protocol) return;
  // Other protocols pass through unchanged; the metadata of gRPC is the one part handled here.
  if (auto* grpc = std::get_if<api_core::protocol::protocol_request::Grpc>(&*protocol))
    for (auto& [name, value] : grpc->metadata)
      if (h::is_credential(name)) {
        value = mask_secret(value);
        masked.if_masked(value, fmt::format("the {} metadata", name));
      }
}

// Covers each place a request can hold a credential: auth, proxy, headers, disabled rows, URL,
// protocol metadata and saved examples. What is masked here needs a matching step in restore_node,
// or it will not come back.
void strip_node(tree::RequestNode& node, const Masked& parent) {
  const Masked masked = parent.below(node.name);
  mask_auth(node.auth, masked);
  strip_settings(node.settings, masked);
  strip_request(node.request, masked);
  strip_protocol(node.protocol, masked);
  for (std::size_t i = 0; i < node.examples.size(); ++i) {
    auto& example = node.examples[i];
    // An example without a name is called by its position, counted from 1. For the first one in
    // "Users/List" a masked header is reported as "Users/List: example 1: the Authorization
    // header".
    const std::string prefix =
        !masked.on() ? std::string()
                     : fmt::format("example {}: ", example.name.empty() ? std::to_string(i + 1) : example.name);
    strip_request(example.request, masked, prefix);
    example.response.headers = credentials::strip_headers(example.response.headers);
    name_masked_headers(example.response.headers, masked, prefix, "the response's ");
  }
}

void strip_variables(tree::Variables& variables, const Masked& masked) {
  for (auto& [name, value] : variables)
    if (auto* secret = std::get_if<vv::Secret>(&value)) {
      // The variable itself stays, with its name and its secret kind, because restore_variables
      // finds the way back by exactly these two. It is reported even when the key was already
      // empty.
      secret->key.clear();
      masked.name(fmt::format("the secret variable {}", name));
    }
}

// Serves both the collection and its folders, which share these members. The collection passes a
// Masked with an empty path, and each folder extends it for its own subtree.
template <typename Scope>
void strip_scope(Scope& scope, const Masked& masked) {
  strip_variables(scope.variables, masked);
  mask_auth(scope.auth, masked);
  strip_settings(scope.settings, masked);
  for (auto& folder : scope.folders) strip_scope(folder, masked.below(folder.name));
  for (auto& node : scope.requests) strip_node(node, masked);
}

// --- restoring --------------------------------------------------------------------------------

struct UuidHash {
  // Folds the bytes of the id into one number in base 131; bytes 1 and 2 alone would give 1 * 131
  // + 2 = 133. The arithmetic is unsigned, so overflow wraps around and is well defined.
  std::size_t operator()(const api_core::uuid::Uuid& id) const noexcept {
    std::size_t h = 0;
    for (const auto b : id.bytes()) h = h * 131 + b;
    return h;
  }
};

// What decides whether a request's credentials may go back: the scheme and host it is sent to.
// A URL that does not parse (a `{{base}}` prefix, say) is compared by the text of its authority,
// without user information and port, so that an unchanged template still matches itself.
std::string destination(std::string_view url_text) {
  // A URL that parses is reduced to scheme and host, so a changed path, query or port still counts
  // as the same destination. A URL without a host gets "?" in its place.
  if (auto url = api_core::url::Url::parse(url_text)) {
    const auto host = url->host();
    return url->scheme() + "://" + std::string(host ? *host : std::string_view("?"));
  }
  // From here on the text is cut by hand. "{{base}}/users?x=1" has no scheme and ends at the first
  // slash, which gives "://{{base}}".
  std::string_view rest = api_core::text::trim_white_space(url_text);
  std::string scheme;
  if (const auto sep = rest.find("://"); sep != std::string_view::npos) {
    scheme = api_core::text::ascii_lower(rest.substr(0, sep));
    rest.remove_prefix(sep + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Takes the last "@", so one inside the user information does not leave part of it in the host.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // A colon with "]" after it lies inside an IPv6 address and is no port separator: "[::1]" stays
  // whole, while "[::1]:80" loses ":80".
  if (const auto colon = rest.rfind(':');
      colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos)
    rest = rest.substr(0, colon);
  return scheme + "://" + api_core::text::ascii_lower(rest);
}

bool same_destination(const msg::Request& incoming, const msg::Request& local) {
  return destination(incoming.url) == destination(local.url);
}

// Pairs secrets by name, in order. With two secrets called "k" on both sides, the first takes the
// first local key and the second takes the second, because `taken` lets each local entry serve
// once. A local variable of that name that is not a secret is passed over, and a secret without a
// partner keeps what it came with.
void restore_variables(tree::Variables& incoming, const tree::Variables& local) {
  std::vector<bool> taken(local.size(), false);
  for (auto& [name, value] : incoming) {
    auto* secret = std::get_if<vv::Secret>(&value);
    if (!secret) continue;
    for (std::size_t i = 0; i < local.size(); ++i) {
      if (taken[i] || local[i].first != name) continue;
      const auto* local_secret = std::get_if<vv::Secret>(&local[i].second);
      if (!local_secret) continue;
      taken[i] = true;
      secret->key = local_secret->key;
      break;
    }
  }
}

// Masks a copy of the local auth and compares it with what came back. Equality means the auth is
// as it was when it left, so the local one, secrets included, takes its place. If a field was
// edited or a new secret filled in, the two differ and the incoming auth stays.
void restore_auth(api_core::model::auth::AuthConfig& incoming,
                  const api_core::model::auth::AuthConfig& local) {
  auto masked = local;
  credentials::mask_auth(masked);
  // Equal after masking implies the same type and, for oauth2, the same grant.
  if (masked == incoming) incoming = local;
}

// Same comparison as restore_auth, here for the proxy's user and password: one changed setting is
// enough to keep the incoming settings as they are.
void restore_settings(settings::TransportConfig& incoming, const settings::TransportConfig& local) {
  auto stripped = local;
  strip_settings(stripped);
  if (stripped == incoming) incoming = local;
}

template <typename Scope>
void restore_scope(Scope& incoming, const Scope& local) {
  restore_variables(incoming.variables, local.variables);
  restore_auth(incoming.auth, local.auth);
  restore_settings(incoming.settings, local.settings);
}

// All or nothing: one header added, removed or edited makes the lists differ, and then no header
// value is restored.
void restore_headers(h::Headers& incoming, const h::Headers& local) {
  if (credentials::strip_headers(local) == incoming) incoming = local;
}

// The URL is treated apart from `credentials_back`: its user and password return only when the
// rest of the URL is unchanged, which already includes the host. Headers and disabled rows are
// compared without the URL, so they need the caller's answer about the destination.
void restore_request(msg::Request& incoming, const msg::Request& local, bool credentials_back) {
  // Decided before the URL changes: the incoming URL is the one the collaborator left.
  {
    auto stripped = local;
    credentials::strip_userinfo(stripped);
    if (stripped.url == incoming.url) incoming.url = local.url;
  }
  if (!credentials_back) return;
  restore_headers(incoming.headers, local.headers);
  if (!local.disabled.empty()) {
    auto masked = local.disabled;
    mask_disabled(masked);
    if (masked == incoming.disabled) incoming.disabled = local.disabled;
  }
}

void restore_protocol(std::optional<api_core::protocol::ProtocolRequest>& incoming,
                      const std::optional<api_core::protocol::ProtocolRequest>& local) {
  // Restoring needs gRPC on both sides; a protocol that was added, removed or changed in kind
  // keeps its incoming form.
  if (!incoming || !local) return;
  auto* in = std::get_if<api_core::protocol::protocol_request::Grpc>(&*incoming);
  const auto* lo = std::get_if<api_core::protocol::protocol_request::Grpc>(&*local);
  if (!in || !lo) return;
  auto masked = local;
  strip_protocol(masked);
  // std::get cannot throw here, because `lo` has shown that the local protocol is gRPC and
  // stripping a copy does not change its kind.
  if (std::get<api_core::protocol::protocol_request::Grpc>(*masked).metadata == in->metadata)
    in->metadata = lo->metadata;
}

// Auth, metadata and headers go back only if the request is still sent to the same scheme and
// host. Otherwise an edited URL would receive credentials that were meant for another server.
void restore_node(tree::RequestNode& incoming, const tree::RequestNode& local) {
  const bool credentials_back = same_destination(incoming.request, local.request);
  if (credentials_back) {
    restore_auth(incoming.auth, local.auth);
    restore_protocol(incoming.protocol, local.protocol);
  }
  restore_settings(incoming.settings, local.settings);
  restore_request(incoming.request, local.request, credentials_back);
  // Examples are paired by id, so reordering them does no harm. Each has a request of its own and
  // therefore its own destination check, which also decides about its response headers.
  for (auto& example : incoming.examples) {
    for (const auto& twin : local.examples) {
      if (twin.id != example.id) continue;
      const bool back = same_destination(example.request, twin.request);
      restore_request(example.request, twin.request, back);
      if (back) restore_headers(example.response.headers, twin.response.headers);
      break;
    }
  }
}

// Holds pointers into the local collection, so that collection has to outlive the index and must
// not change while it is in use.
struct LocalIndex {
  std::unordered_map<api_core::uuid::Uuid, const tree::Folder*, UuidHash> folders;
  std::unordered_map<api_core::uuid::Uuid, const tree::RequestNode*, UuidHash> requests;

  // Folders in pre-order, request nodes level by level; the first of an id wins.
  template <typename Scope>
  void gather(const Scope& scope) {
    // emplace leaves an existing entry alone, which is what makes the first of a repeated id win.
    for (const auto& node : scope.requests) requests.emplace(node.id, &node);
    for (const auto& folder : scope.folders) {
      folders.emplace(folder.id, &folder);
      gather(folder);
    }
  }
};

template <typename Scope>
void restore_below(Scope& incoming, const LocalIndex& index) {
  for (auto& folder : incoming.folders) {
    if (const auto it = index.folders.find(folder.id); it != index.folders.end())
      restore_scope(folder, *it->second);
    // Goes deeper even when the folder itself is unknown locally: a known request may have been
    // moved into a new folder, and the index finds it by id wherever it now lies.
    restore_below(folder, index);
  }
  for (auto& node : incoming.requests)
    if (const auto it = index.requests.find(node.id); it != index.requests.end())
      restore_node(node, *it->second);
}

}  // namespace

// Origin, revision and workspace are reset along with the secrets. The overload with a report has
// to reset the same fields, so a change to one belongs in both.
void strip_collection(tree::Collection& collection) {
  collection.origin.clear();
  collection.revision = 0;
  collection.workspace = api_core::uuid::Uuid::nil();
  strip_scope(collection, Masked{});
}

void strip_collection(tree::Collection& collection, report::Report& notes) {
  collection.origin.clear();
  collection.revision = 0;
  collection.workspace = api_core::uuid::Uuid::nil();
  strip_scope(collection, Masked{&notes, {}});
}

// The two collections are paired as a whole, without comparing ids; below them folders and
// requests are paired by id. Whatever has no local partner stays as it came.
void restore_collection(tree::Collection& incoming, const tree::Collection& local) {
  restore_scope(incoming, local);
  LocalIndex index;
  index.gather(local);
  restore_below(incoming, index);
}

}  // namespace api_format::quenlade_json
