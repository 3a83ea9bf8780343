// Insomnia exports in.

#include "api_format/insomnia.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/text.hpp"
#include "api_format/depth.hpp"
#include "api_format/push_header.hpp"
#include "api_format/yaml.hpp"
#include "document.hpp"

namespace api_format::insomnia {

namespace tree = api_core::model::tree;
namespace msg = api_core::http::message;
namespace body = api_core::http::body;
namespace auth = api_core::model::auth;
using detail::find;
using detail::find_array;
using detail::find_string;
using detail::is_true;
using detail::string_or_empty;
using nlohmann::json;
using report::Outcome;

namespace {

std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

body::Body text_body(std::string_view t) { return body::Bytes{std::vector<std::uint8_t>(t.begin(), t.end())}; }

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// What a rewrite leaves as written: environment expressions it cannot turn into references and
// template tags, each listed once in the order first met.
struct LeftAsWritten {
  std::vector<std::string>& expressions;
  std::vector<std::string> tags;
  std::unordered_set<std::string> seen_expressions, seen_tags;

  void expression(std::string text) {
    if (seen_expressions.insert(text).second) expressions.push_back(std::move(text));
  }
  void tag(std::string text) {
    if (seen_tags.insert(text).second) tags.push_back(std::move(text));
  }
};

// Template tags ("{% ... %}") run Insomnia's own functions (a response of another request, a
// timestamp, a prompt); they stay as written, and each is listed so the report can name it.
void list_tags(const std::string& s, LeftAsWritten& left) {
  std::size_t pos = 0;
  for (;;) {
    const auto open = s.find("{%", pos);
    if (open == std::string::npos) return;
    const auto close = s.find("%}", open + 2);
    if (close == std::string::npos) return;
    left.tag(s.substr(open, close + 2 - open));
    pos = close + 2;
  }
}

std::string rewrite_string(const std::string& s, LeftAsWritten& left) {
  list_tags(s, left);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto open = s.find("{{", pos);
    if (open == std::string::npos) break;
    const auto close = s.find("}}", open + 2);
    if (close == std::string::npos) break;
    out.append(s, pos, open - pos);
    std::string expression = s.substr(open, close + 2 - open);
    const std::string_view inside = api_core::text::trim_white_space(std::string_view(s).substr(open + 2, close - open - 2));
    bool reference = false;
    // Insomnia reads an environment value both as "_.name" and as the bare name, with white space
    // inside the braces or without; either is the reference to the trimmed name.
    const std::string_view name_part = inside.starts_with("_.") ? inside.substr(2) : inside;
    if (!name_part.empty()) {
      const std::string_view name = name_part;
      const char first = name.front();
      reference = ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_') &&
                  std::ranges::all_of(name, is_name_char);
      if (reference) out += fmt::format("{{{{{}}}}}", name);
    }
    if (!reference) {
      out += expression;
      left.expression(std::move(expression));
    }
    pos = close + 2;
  }
  out.append(s, pos, std::string::npos);
  return out;
}

void rewrite_all(json& value, LeftAsWritten& left) {
  // Iterative, so deep input cannot exhaust the stack; objects are met in member-name order.
  std::vector<json*> pending{&value};
  while (!pending.empty()) {
    json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      *v = rewrite_string(v->get_ref<const std::string&>(), left);
    } else if (v->is_array() || v->is_object()) {
      // Pushed in reverse so that they are taken in order.
      const auto first = pending.size();
      for (auto& child : *v) pending.push_back(&child);
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
  }
}

std::string url_text(const json* value) {
  if (value == nullptr) return {};
  if (value->is_string()) return value->get<std::string>();
  if (!value->is_object()) return {};
  if (const auto* raw = find_string(*value, "raw")) return *raw;
  const std::string host = detail::joined_parts(find(*value, "host"), '.');
  if (host.empty()) return {};
  return fmt::format("https://{}/{}", host, detail::joined_parts(find(*value, "path"), '/'));
}

api_core::http::headers::Headers read_headers(const json* value, report::Report& report) {
  api_core::http::headers::Headers out;
  if (value == nullptr) return out;
  if (value->is_array()) {
    for (const auto& e : *value) {
      if (e.is_object() && is_true(e, "disabled")) continue;
      const json* name = find(e, "name");
      if (name == nullptr) name = find(e, "key");
      if (name == nullptr || !name->is_string()) {
        report::note(report, "header", "a header entry with no name", Outcome::Skipped);
        continue;
      }
      push_header(out, name->get<std::string>(), string_or_empty(e, "value"));
    }
  } else if (value->is_object()) {
    for (const auto& [k, v] : value->items()) push_header(out, k, v.is_string() ? v.get<std::string>() : compact(v));
  }
  return out;
}

std::vector<msg::Disabled> collect_disabled(const json* value, msg::DisabledKind kind, std::uint32_t first) {
  std::vector<msg::Disabled> out;
  if (value == nullptr || !value->is_array()) return out;
  std::uint32_t index = first;
  for (const auto& e : *value) {
    const auto* name = find_string(e, "name");
    if (name == nullptr) continue;
    if (is_true(e, "disabled")) out.push_back({kind, *name, string_or_empty(e, "value"), index});
    else if (name->empty()) continue;  // a blank row Insomnia does not send, so it holds no place
    ++index;
  }
  return out;
}

std::string string_member(const json& object, std::string_view name) { return string_or_empty(object, name); }

tree::RequestNode new_node(std::string name) {
  tree::RequestNode n;
  n.id = api_core::uuid::Uuid::new_v4();
  n.name = name;
  n.request.name = std::move(name);
  return n;
}

std::optional<ConvertedResource> convert_grpc(const json& r, const json& resources, report::Report& report) {
  const auto* name_text = find_string(r, "name");
  auto node = new_node(name_text != nullptr ? *name_text : "gRPC request");
  const std::string& name = node.name;
  node.request.method = api_core::http::method::Method::post();
  std::string address(api_core::text::trim_white_space(url_text(find(r, "url"))));
  if (address.starts_with("grpcs://")) address = "https://" + address.substr(8);
  else if (address.starts_with("grpc://")) address = "http://" + address.substr(7);
  if (!address.empty() && address.find("://") == std::string::npos) address = "http://" + address;
  node.request.url = address;
  if (const json* metadata = find_array(r, "metadata")) {
    std::uint32_t named = 0;
    for (const auto& e : *metadata) {
      const auto* n = find_string(e, "name");
      if (n == nullptr || api_core::text::trim_white_space(*n).empty()) {
        report::note(report, "metadata", fmt::format("{} has a metadata entry with no name", name), Outcome::Skipped);
        continue;
      }
      if (is_true(e, "disabled"))
        node.request.disabled.push_back({msg::DisabledKind::header, *n, string_or_empty(e, "value"), named});
      else
        push_header(node.request.headers, *n, string_or_empty(e, "value"));
      ++named;
    }
  }
  api_core::protocol::protocol_request::Grpc grpc;
  std::string_view method_path;
  if (const auto* m = find_string(r, "protoMethodName")) method_path = *m;
  while (method_path.starts_with('/')) method_path.remove_prefix(1);
  const auto slash = method_path.find('/');
  if (slash != std::string_view::npos && slash > 0 && slash + 1 < method_path.size()) {
    grpc.service = std::string(method_path.substr(0, slash));
    grpc.method = std::string(method_path.substr(slash + 1));
  } else {
    report::note(report, name, "it names no service and method, which are left to choose", Outcome::Approximated);
  }
  if (const auto* file_id = find_string(r, "protoFileId"); file_id != nullptr && !file_id->empty()) {
    const json* found = nullptr;
    for (const auto& res : resources)
      if (const auto* t = find_string(res, "_type"); t != nullptr && *t == "proto_file")
        if (const auto* id = find_string(res, "_id"); id != nullptr && *id == *file_id) {
          found = &res;
          break;
        }
    if (found != nullptr)
      grpc.proto_files.push_back(string_or_empty(*found, "name"));
    else
      report::note(report, name, "the proto file it names is not in the export, so it uses server reflection", Outcome::Approximated);
  }
  if (const json* reflection = find(r, "reflectionApi"); reflection != nullptr && reflection->is_object() && is_true(*reflection, "enabled"))
    report::note(report, name, "the Buf reflection API it reads definitions from is not carried, so it uses server reflection", Outcome::Approximated);
  if (const json* b = find(r, "body")) grpc.message = string_or_empty(*b, "text");
  if (const auto* d = find_string(r, "description"); d != nullptr && !api_core::text::trim_white_space(*d).empty())
    node.request.description = *d;
  node.protocol = api_core::protocol::ProtocolRequest{std::move(grpc)};
  return ConvertedResource{std::move(node), string_or_empty(r, "parentId")};
}

struct Scripts {
  std::optional<std::string> pre_request, post_response;
};

// The scripts of a request or folder: "scripts" (preRequest, postResponse) of the collection
// document, or the resource list's preRequestScript and afterResponseScript members. A script
// that calls Insomnia's own `insomnia` object would fail on its first line here, so it is named
// in the report and left out rather than carried as one of ours.
Scripts read_scripts(const json& r, std::string_view owner, report::Report& report) {
  const json* scripts = find(r, "scripts");
  const bool grouped = scripts != nullptr && scripts->is_object();
  auto one = [&](std::string_view grouped_name, std::string_view listed_name,
                 std::string_view label) -> std::optional<std::string> {
    const auto* s = grouped ? find_string(*scripts, grouped_name) : find_string(r, listed_name);
    // The collection document names a folder's after-response script "afterResponse".
    if (s == nullptr && grouped && grouped_name == "postResponse") s = find_string(*scripts, "afterResponse");
    if (s == nullptr || api_core::text::trim_white_space(*s).empty()) return std::nullopt;
    if (s->find("insomnia.") != std::string::npos) {
      report::note(report, fmt::format("{}: {}", owner, label),
                   "written for Insomnia's script API, which this build does not run, so it was not carried",
                   Outcome::Lost);
      return std::nullopt;
    }
    return *s;
  };
  Scripts out;
  out.pre_request = one("preRequest", "preRequestScript", "pre-request script");
  out.post_response = one("postResponse", "afterResponseScript", "after-response script");
  return out;
}

// The variables of an environment's "data" (or a folder's "environment"), in member-name order,
// each text as it stands and any other value as compact JSON; a name already held is passed over.
void add_variables(const json& data, tree::Variables& variables, std::unordered_set<std::string>& names) {
  for (const auto& [k, v] : data.items()) {
    if (!names.insert(k).second) continue;
    variables.emplace_back(k, api_core::vars::value::Text{v.is_string() ? v.get<std::string>() : compact(v)});
  }
}

// A form-urlencoded body from its rows: enabled rows encoded and joined, switched-off rows kept
// as disabled rows at their positions.
std::string form_body(const json& params, std::vector<msg::Disabled>& disabled) {
  std::string out;
  std::uint32_t index = 0;
  for (const auto& p : params) {
    const auto* n = find_string(p, "name");
    if (n == nullptr) continue;
    const std::string value = string_or_empty(p, "value");
    if (is_true(p, "disabled")) {
      disabled.push_back({msg::DisabledKind::form, *n, value, index++});
      continue;
    }
    ++index;
    if (!out.empty()) out += '&';
    out += form_encode(*n) + "=" + form_encode(value);
  }
  return out;
}

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i).starts_with("{{")) {
      const auto close = text.find("}}", i + 2);
      if (close != std::string_view::npos) {
        out.append(text.substr(i, close + 2 - i));
        i = close + 2;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) != 0 || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += fmt::format("%{:02X}", c);
    ++i;
  }
  return out;
}

void rewrite_templates(json& value, std::vector<std::string>& left) {
  LeftAsWritten listed{left, {}, {left.begin(), left.end()}, {}};
  rewrite_all(value, listed);
}

namespace {

// The type Insomnia sends a body it builds with, unless the request names its own.
void default_content_type(msg::Request& request, std::string_view type) {
  if (!request.headers.contains("Content-Type"))
    request.headers.set(api_core::http::headers::HeaderName::literal("Content-Type"),
                        api_core::http::headers::HeaderValue::literal_bytes(type));
}

// Insomnia keeps a GraphQL body as the JSON text it posts ({"query": ..., "variables": ...}) and
// posts it as application/json. A text that is not such an object is taken for a bare query and
// wrapped the same way, and named.
body::Body graphql_body(const json& text, std::string_view owner, report::Report& report) {
  if (text.is_object()) return text_body(compact(text));
  if (text.is_string()) {
    const std::string& written = text.get_ref<const std::string&>();
    if (json::parse(written, nullptr, false).is_object()) return text_body(written);
  }
  report::note(report, owner, "its GraphQL body is not the JSON Insomnia posts, so it was sent as the query of one",
               Outcome::Approximated);
  return text_body(compact(json{{"query", text.is_string() ? text.get<std::string>() : compact(text)}}));
}

// read_auth, with the item the block belongs to named in the note on a block switched off.
auth::AuthConfig read_auth_of(const json* value, std::string_view owner, report::Report& report) {
  if (value == nullptr || !value->is_object()) return auth::Inherit{};
  const auto* type = find_string(*value, "type");
  if (type == nullptr) return auth::Inherit{};
  const json& v = *value;
  // A block the user switched off sends nothing; inheriting instead would switch on whatever a
  // folder or the workspace holds, and reading it would switch its own credentials back on.
  if (is_true(v, "disabled") && *type != "none") {
    report::note(report, owner.empty() ? std::string("authentication") : fmt::format("{}: authentication", owner),
                 fmt::format("a {} block switched off in the export was imported as none; its settings were not carried", *type),
                 Outcome::Approximated);
    return auth::None{};
  }
  if (*type == "basic") return auth::Basic{string_or_empty(v, "username"), string_or_empty(v, "password")};
  if (*type == "digest") return auth::Digest{string_member(v, "username"), string_member(v, "password")};
  if (*type == "ntlm") return auth::Ntlm{string_member(v, "username"), string_member(v, "password"), "", ""};
  if (*type == "bearer") {
    // Another prefix ("Token", "JWT") is sent exactly as the export writes it.
    const std::string prefix(api_core::text::trim_white_space(string_member(v, "prefix")));
    if (prefix.empty() || prefix == "Bearer") return auth::Bearer{string_or_empty(v, "token")};
    return auth::Raw{fmt::format("{} {}", prefix, string_or_empty(v, "token"))};
  }
  if (*type == "apikey") {
    const auto* key = find_string(v, "key");
    const auto* add_to = find_string(v, "addTo");
    return auth::ApiKey{key != nullptr ? *key : "X-Api-Key", string_or_empty(v, "value"),
                        add_to != nullptr && *add_to == "queryParams" ? auth::ApiKeyPlacement::query
                                                                      : auth::ApiKeyPlacement::header};
  }
  if (*type == "iam")
    return auth::AwsSigV4{string_member(v, "accessKeyId"), string_member(v, "secretAccessKey"),
                          string_member(v, "sessionToken"), string_member(v, "region"), string_member(v, "service")};
  if (*type == "oauth2") {
    const auto* endpoint = find_string(v, "accessTokenUrl");
    if (endpoint == nullptr) {
      report::note(report, "authentication", "an oauth2 block with no token endpoint", Outcome::Lost);
      return auth::None{};
    }
    auth::OAuth2 out{auth::ClientCredentials{*endpoint}, string_or_empty(v, "clientId"),
                     string_or_empty(v, "clientSecret"), string_or_empty(v, "scope"), ""};
    // The grants the model holds keep their own flow; any other becomes a client-credentials
    // grant, and the report says so.
    const auto* grant = find_string(v, "grantType");
    if (grant != nullptr && *grant == "authorization_code")
      out.grant = auth::Code{string_member(v, "authorizationUrl"), *endpoint, string_member(v, "redirectUrl")};
    else if (grant != nullptr && *grant == "password")
      out.grant = auth::Password{*endpoint, string_or_empty(v, "username"), string_or_empty(v, "password")};
    else if (grant == nullptr || *grant != "client_credentials")
      report::note(report, "authentication", "an oauth2 block was imported as a client-credentials grant",
                   Outcome::Approximated);
    return out;
  }
  if (*type == "none") return auth::None{};
  // Inheriting would send a folder's or the workspace's credentials to a server that expects
  // this scheme; nothing is sent instead.
  report::note(report, "authentication", fmt::format("a {} block, which this build does not send", *type), Outcome::Lost);
  return auth::None{};
}

}  // namespace

auth::AuthConfig read_auth(const json* value, report::Report& report) { return read_auth_of(value, "", report); }

// A request's own transfer options: v4 writes them as setting* members, v5 as a "settings"
// object. "global" (or nothing) leaves the option to the levels above.
api_core::model::settings::TransportConfig read_request_settings(const json& r, std::string_view owner,
                                                                 report::Report& report) {
  api_core::model::settings::RequestSettings settings;
  const json* v5 = find(r, "settings");
  const auto redirects = [&](const json* value) {
    if (value == nullptr || !value->is_string()) return;
    if (*value == "on") settings.follow_redirects = true;
    else if (*value == "off") settings.follow_redirects = false;
    else if (*value != "global")
      report::note(report, owner, fmt::format("a redirect setting {} this import does not know",
                                              api_core::text::quoted(value->get<std::string>())), Outcome::Lost);
  };
  const auto encode = [&](const json* value) {
    if (value != nullptr && value->is_boolean() && !value->get<bool>()) settings.encode_url = false;
  };
  const auto cookies = [&](const json* send, const json* store) {
    const bool no_send = send != nullptr && send->is_boolean() && !send->get<bool>();
    const bool no_store = store != nullptr && store->is_boolean() && !store->get<bool>();
    if (no_send && no_store) {
      settings.cookies = false;
    } else if (no_send || no_store) {
      report::note(report, owner,
                   no_send ? "cookies that are stored but not sent, which the model cannot hold; the jar is used"
                           : "cookies that are sent but not stored, which the model cannot hold; the jar is used",
                   Outcome::Lost);
    }
  };
  if (v5 != nullptr && v5->is_object()) {
    redirects(find(*v5, "followRedirects"));
    encode(find(*v5, "encodeUrl"));
    const json* jar = find(*v5, "cookies");
    cookies(jar != nullptr ? find(*jar, "send") : nullptr, jar != nullptr ? find(*jar, "store") : nullptr);
  } else {
    redirects(find(r, "settingFollowRedirects"));
    encode(find(r, "settingEncodeUrl"));
    cookies(find(r, "settingSendCookies"), find(r, "settingStoreCookies"));
  }
  if (settings.sets_nothing()) return api_core::model::settings::Inherit{};
  return settings;
}

std::optional<ConvertedResource> convert_resource(const json& r, const json& resources, report::Report& report) {
  if (!r.is_object()) return std::nullopt;
  const auto* type = find_string(r, "_type");
  if (type != nullptr && *type == "grpc_request") return convert_grpc(r, resources, report);
  const auto* method = find_string(r, "method");
  if (method == nullptr) {
    // Other resources carry no method either; only a request left without one is a loss.
    if (type != nullptr && *type == "request") {
      const auto* name = find_string(r, "name");
      report::note(report, name != nullptr ? *name : "request",
                   "a request with no method, which was not imported", Outcome::Lost);
    }
    return std::nullopt;
  }
  const auto* name = find_string(r, "name");
  auto node = new_node(name != nullptr ? *name : "Request");
  auto& req = node.request;
  req.method = report::method_or_get(*method, report);
  // White space around the URL is no part of it: Insomnia trims it when it sends, and left in, a
  // trailing space reaches the server as "%20" at the end of the path.
  req.url = std::string(api_core::text::trim_white_space(url_text(find(r, "url"))));
  std::uint32_t url_pieces = 0;
  if (const auto q = req.url.find('?'); q != std::string::npos) {
    std::string_view rest = std::string_view(req.url).substr(q + 1);
    std::size_t s = 0;
    while (s <= rest.size()) {
      const auto e = std::min(rest.find('&', s), rest.size());
      if (e > s) ++url_pieces;
      s = e + 1;
    }
  }
  std::vector<std::string> pairs;
  const json* parameters = find_array(r, "parameters");
  if (parameters != nullptr)
    for (const auto& p : *parameters)
      if (p.is_object() && !is_true(p, "disabled"))
        // Insomnia sends no parameter without a name (its editor always keeps a blank row).
        if (const auto* n = find_string(p, "name"); n != nullptr && !n->empty())
          pairs.push_back(form_encode(*n) + "=" + form_encode(string_or_empty(p, "value")));
  if (!pairs.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < pairs.size(); ++i) joined += (i ? "&" : "") + pairs[i];
    req.url += (req.url.find('?') != std::string::npos ? "&" : "?") + joined;
  }
  req.headers = read_headers(find(r, "headers"), report);
  req.disabled = collect_disabled(parameters, msg::DisabledKind::query, url_pieces);
  auto header_rows = collect_disabled(find(r, "headers"), msg::DisabledKind::header, 0);
  req.disabled.insert(req.disabled.end(), header_rows.begin(), header_rows.end());
  if (const json* b = find(r, "body"); b != nullptr && b->is_object()) {
    const auto* mime = find_string(*b, "mimeType");
    if (const auto* file = find_string(*b, "fileName")) {
      req.body = body::File{*file};
    } else if (mime != nullptr && mime->starts_with("multipart/form-data")) {
      body::Multipart m;
      if (const json* params = find_array(*b, "params")) {
        std::uint32_t index = 0;
        for (const auto& p : *params) {
          if (!p.is_object()) continue;
          const auto* n = find_string(p, "name");
          if (n == nullptr) continue;
          const auto* t = find_string(p, "type");
          const bool file = t != nullptr && *t == "file";
          if (is_true(p, "disabled")) {
            req.disabled.push_back({file ? msg::DisabledKind::file : msg::DisabledKind::form, *n,
                                    string_or_empty(p, file ? "fileName" : "value"), index++});
            continue;
          }
          ++index;
          if (file) m.parts.push_back({*n, body::File{string_or_empty(p, "fileName")}});
          else m.parts.push_back({*n, body::Text{string_or_empty(p, "value")}});
        }
      }
      req.body = std::move(m);
    } else if (const json* params = find_array(*b, "params");
               params != nullptr && mime != nullptr && mime->starts_with("application/x-www-form-urlencoded")) {
      // Insomnia keeps a form as rows, not text; the body is what it sends for them.
      req.body = text_body(form_body(*params, req.disabled));
      default_content_type(req, "application/x-www-form-urlencoded");
    } else if (const json* t = find(*b, "text"); t != nullptr && mime != nullptr && *mime == "application/graphql") {
      req.body = graphql_body(*t, node.name, report);
      default_content_type(req, "application/json");
    } else if (const json* t = find(*b, "text")) {
      req.body = text_body(t->is_string() ? t->get<std::string>() : compact(*t));
    }
  }
  if (const auto* d = find_string(r, "description"); d != nullptr && !api_core::text::trim_white_space(*d).empty())
    req.description = *d;
  if (const json* params = find_array(r, "pathParameters"))
    for (const auto& p : *params)
      if (const auto* n = find_string(p, "name")) req.path_variables.emplace_back(*n, string_or_empty(p, "value"));
  if (const json* responses = find_array(r, "responses")) {
    for (const auto& e : *responses) {
      tree::Example ex;
      ex.id = api_core::uuid::Uuid::new_v4();
      ex.recorded_at = api_core::time::OffsetDateTime::now_utc();
      ex.response.status = 200;
      if (const json* code = find(e, "code"); code != nullptr && code->is_number_unsigned()) {
        const auto c = code->get<std::uint64_t>();
        if (c == 0) report::note(report, "responses", "a saved response with no code was imported as 200", Outcome::Approximated);
        else ex.response.status = static_cast<std::uint16_t>(std::min<std::uint64_t>(c, 999));
      }
      ex.response.status_text = string_or_empty(e, "status");
      ex.response.headers = read_headers(find(e, "headers"), report);
      const json* bd = find(e, "body");
      ex.response.body = text_body(bd == nullptr ? std::string() : bd->is_string() ? bd->get<std::string>() : compact(*bd));
      const auto* en = find_string(e, "name");
      ex.name = en != nullptr ? *en : "Example";
      ex.request = req;
      node.examples.push_back(std::move(ex));
    }
  }
  node.auth = read_auth_of(find(r, "authentication"), node.name, report);
  node.settings = read_request_settings(r, node.name, report);
  auto scripts = read_scripts(r, node.name, report);
  node.pre_request_script = std::move(scripts.pre_request);
  node.post_response_script = std::move(scripts.post_response);
  return ConvertedResource{std::move(node), string_or_empty(r, "parentId")};
}

namespace {

// A folder resource as read, before the tree is built. The folder's own members wait on the heap,
// so that each is given up whole as its folder is placed: a record left behind in the list keeps
// only its identity and its container.
struct FolderRecord {
  std::string id, container;
  std::unique_ptr<tree::Folder> folder;  // name, description, auth, variables and scripts
};

bool is_folder_resource(const json& r) {
  if (!r.is_object()) return false;
  const auto* type = find_string(r, "_type");
  if (type != nullptr) return *type == "request_group";
  if (find_string(r, "method") != nullptr || find_string(r, "name") == nullptr) return false;
  const auto* t = find_string(r, "type");
  return t == nullptr || *t != "workspace";
}

// The items of a collection document as resources; folders nest at most kMaxFolderDepth deep.
// Iterative over an explicit list of pending item arrays, in document order.
void flatten_v5(const json& items, json& resources, report::Report& report) {
  struct Pending {
    const json* items;
    std::size_t next;
    std::string container;
    std::size_t depth;
  };
  std::vector<Pending> stack{{&items, 0, "wrk_v5", 0}};
  while (!stack.empty()) {
    auto& top = stack.back();
    if (top.next >= top.items->size()) {
      stack.pop_back();
      continue;
    }
    const json& item = (*top.items)[top.next++];
    const std::string container = top.container;
    const std::size_t depth = top.depth;
    const json* meta = find(item, "meta");
    std::string id;
    if (const auto* mid = meta != nullptr ? find_string(*meta, "id") : nullptr) id = *mid;
    else id = fmt::format("v5_{}", resources.size());
    const auto* n = find_string(item, "name");
    const std::string name = n != nullptr ? *n : std::string();
    const json* description = meta != nullptr ? find(*meta, "description") : nullptr;
    const json described = description != nullptr ? *description : json(nullptr);
    if (const json* children = find_array(item, "children")) {
      // The folder's own settings (authentication, environment, scripts) travel with it.
      json folder = json::object();
      for (const char* member : {"authentication", "environment", "scripts", "headers"})
        if (const json* m = find(item, member)) folder[member] = *m;
      folder["_id"] = id;
      folder["_type"] = "request_group";
      folder["parentId"] = container;
      folder["name"] = name;
      folder["description"] = described;
      resources.push_back(std::move(folder));
      if (depth < kMaxFolderDepth) {
        stack.push_back({children, 0, id, depth + 1});
      } else if (!children->empty()) {
        report::note(report, fmt::format("folder {}", name),
                     fmt::format("nested past {} folders, so its contents were not imported", kMaxFolderDepth), Outcome::Lost);
      }
      continue;
    }
    if (id.size() >= 4 && id.starts_with("req_")) {
      json r = item;
      r["_id"] = id;
      r["_type"] = "request";
      r["parentId"] = container;
      r["description"] = described;
      if (!r.contains("method")) r["method"] = "GET";
      if (const json* scripts = find(item, "scripts"))
        if (const json* after = find(*scripts, "afterResponse")) r["scripts"]["postResponse"] = *after;
      resources.push_back(std::move(r));
      continue;
    }
    const std::string prefix = id.substr(0, id.find('_'));
    const std::string kind = prefix == "greq" ? "grpc request" : prefix == "ws-req" ? "websocket request" : "item";
    report::note(report, kind, fmt::format("{} is not carried by this import", name), Outcome::Skipped);
  }
}

// Places requests and sub-folders by container identity through indexes built once, so that a
// long chain of containers costs time in proportion to its length. The indexes are lists threaded
// through arrays of positions rather than maps of copied identities: at the peak every folder
// record stands beside the tree it is moved into, and maps keyed by identity held several times
// the records' own size again.
struct TreeBuilder {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::vector<FolderRecord>& records;
  std::vector<ConvertedResource>& converted;
  // For each record, the first record holding its identity: a folder identity is built once, by
  // whichever of its records comes first, and takes all that identity's contents.
  std::vector<std::size_t> identity;
  std::vector<bool> contained;  // the record's container is a folder identity
  // The records and requests inside each identity, in resource order, as linked lists headed at
  // the identity's first record.
  std::vector<std::size_t> first_folder, next_folder, first_request, next_request;
  std::vector<bool> placed;
  std::vector<bool> placed_request;

  TreeBuilder(std::vector<FolderRecord>& r, std::vector<ConvertedResource>& c)
      : records(r),
        converted(c),
        identity(r.size()),
        contained(r.size(), false),
        first_folder(r.size(), kNone),
        next_folder(r.size(), kNone),
        first_request(r.size(), kNone),
        next_request(c.size(), kNone),
        placed(r.size(), false),
        placed_request(c.size(), false) {
    // Sorted by identity and then position, each identity's first record leads its run.
    std::vector<std::pair<std::string_view, std::size_t>> ids;
    ids.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) ids.emplace_back(records[i].id, i);
    std::ranges::sort(ids);
    for (std::size_t k = 0; k < ids.size(); ++k)
      identity[ids[k].second] =
          k > 0 && ids[k - 1].first == ids[k].first ? identity[ids[k - 1].second] : ids[k].second;
    const auto holder = [&](std::string_view container) {
      const auto it = std::ranges::lower_bound(ids, container, {},
                                               &std::pair<std::string_view, std::size_t>::first);
      return it != ids.end() && it->first == container ? identity[it->second] : kNone;
    };
    // Walked backwards, each entry put at the head keeps its list in resource order.
    for (std::size_t i = records.size(); i-- > 0;) {
      const auto at = holder(records[i].container);
      if (at == kNone) continue;
      contained[i] = true;
      next_folder[i] = first_folder[at];
      first_folder[at] = i;
    }
    for (std::size_t i = converted.size(); i-- > 0;) {
      const auto at = holder(converted[i].container);
      if (at == kNone) continue;
      next_request[i] = first_request[at];
      first_request[at] = i;
    }
  }

  std::optional<tree::Folder> build(std::size_t index, std::size_t depth) {
    FolderRecord& record = records[index];
    const std::size_t id = identity[index];
    if (depth > kMaxFolderDepth || placed[id]) return std::nullopt;
    placed[id] = true;
    // A record is built once at most (its identity is placed above), so it gives up its folder.
    tree::Folder f = std::move(*record.folder);
    record.folder.reset();
    f.id = api_core::uuid::Uuid::new_v4();
    // The first folder built for an identity takes all its requests.
    for (auto i = std::exchange(first_request[id], kNone); i != kNone; i = next_request[i]) {
      placed_request[i] = true;
      auto node = std::move(converted[i].node);
      node.order = static_cast<std::int64_t>(f.requests.size()) * 1024;
      f.requests.push_back(std::move(node));
    }
    // Recursion is bounded by the depth limit above.
    for (auto child = first_folder[id]; child != kNone; child = next_folder[child])
      if (auto sub = build(child, depth + 1)) f.folders.push_back(*std::move(sub));
    return f;
  }
};

}  // namespace

std::expected<Result, std::string> import(std::string_view text) {
  json value;
  if (auto parsed = detail::parse_document(text)) {
    value = *std::move(parsed);
  } else if (auto yaml = yaml::to_json(text)) {
    value = *std::move(yaml);
  } else {
    // A file that opens as JSON does is held to JSON; any other is read as the YAML it is, and
    // the YAML reader's refusal is the one that names what is wrong with it.
    const auto first = text.find_first_not_of(" \t\r\n");
    const bool json_like = first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
    return std::unexpected(json_like ? fmt::format("the file is not valid JSON: {}", parsed.error())
                                     : fmt::format("the file is not valid YAML: {}", yaml.error()));
  }
  Result result;
  auto& out = result.imported;
  std::vector<std::string> left;
  LeftAsWritten listed{left, {}, {}, {}};
  rewrite_all(value, listed);
  for (const auto& e : left)
    report::note(out.report, e, "an Insomnia template expression this build does not evaluate was left as written", Outcome::Approximated);
  for (const auto& t : listed.tags)
    report::note(out.report, t, "an Insomnia template tag this build does not evaluate was left as written", Outcome::Approximated);

  if (!value.is_object()) return std::unexpected(std::string("the export has no resources array"));
  json resources = json::array();
  if (const auto* type = find_string(value, "type"); type != nullptr && *type == "collection.insomnia.rest/5.0") {
    result.export_format = 5;
    const json* name = find(value, "name");
    json workspace{{"_id", "wrk_v5"}, {"_type", "workspace"}, {"type", "workspace"},
                   {"name", name != nullptr ? *name : json(nullptr)}};
    if (const json* meta = find(value, "meta"))
      if (const json* d = find(*meta, "description")) workspace["description"] = *d;
    resources.push_back(std::move(workspace));
    if (const json* items = find_array(value, "collection")) flatten_v5(*items, resources, out.report);
    if (const json* envs = find(value, "environments"); envs != nullptr && envs->is_object()) {
      auto env = [](const json& e) {
        const json* n = find(e, "name");
        const json* d = find(e, "data");
        return json{{"_type", "environment"}, {"name", n != nullptr ? *n : json(nullptr)},
                    {"data", d != nullptr ? *d : json(nullptr)}};
      };
      resources.push_back(env(*envs));
      if (const json* subs = find_array(*envs, "subEnvironments"))
        for (const auto& s : *subs) resources.push_back(env(s));
    }
    if (const json* jar = find(value, "cookieJar"); jar != nullptr && jar->is_object()) {
      json r = *jar;
      r["_type"] = "cookie_jar";
      resources.push_back(std::move(r));
    }
  } else {
    constexpr std::string_view kCollectionType = "collection.insomnia.rest/";
    if (const auto* type = find_string(value, "type"); type != nullptr && type->starts_with(kCollectionType))
      return std::unexpected(fmt::format("this build reads Insomnia exports 4 and 5, not {}",
                                         type->substr(kCollectionType.size())));
    if (const json* f = find(value, "__export_format"); f != nullptr && f->is_number_unsigned()) {
      const auto number = f->get<std::uint64_t>();
      if (number != 4 && number != 5) return std::unexpected(fmt::format("this build reads Insomnia exports 4 and 5, not {}", number));
      result.export_format = number;
    }
    if (find_array(value, "resources") == nullptr)
      return std::unexpected(std::string("the export has no resources array"));
    resources = std::move(value["resources"]);
  }

  auto& c = out.collection;
  c.id = api_core::uuid::Uuid::new_v4();
  c.name = "Imported workspace";
  // The workspace resource names the collection; exports mark it with "_type" (and the
  // collection document's own with "type" as well).
  for (const auto& r : resources) {
    const auto* t = find_string(r, "type");
    const auto* kind = find_string(r, "_type");
    if ((t == nullptr || *t != "workspace") && (kind == nullptr || *kind != "workspace")) continue;
    if (const auto* n = find_string(r, "name")) c.name = *n;
    if (const auto* d = find_string(r, "description"); d != nullptr && !api_core::text::trim_white_space(*d).empty())
      c.description = *d;
    break;
  }
  // Folders and requests in resource order, so that each one's notes stand together.
  std::vector<FolderRecord> records;
  std::vector<ConvertedResource> converted;
  // A folder's record is several times its resource's text; growing the list by doubling would
  // hold one and a half lists at the peak.
  records.reserve(static_cast<std::size_t>(std::ranges::count_if(resources, is_folder_resource)));
  for (auto& r : resources) {
    const bool folder = is_folder_resource(r);
    if (folder) {
      const auto* n = find_string(r, "name");
      FolderRecord rec{string_or_empty(r, "_id"), string_or_empty(r, "parentId"), std::make_unique<tree::Folder>()};
      tree::Folder& f = *rec.folder;
      f.name = n != nullptr ? *n : "Folder";
      if (const auto* d = find_string(r, "description")) f.description = *d;
      const std::string label = fmt::format("folder {}", f.name);
      f.auth = read_auth_of(find(r, "authentication"), label, out.report);
      if (const json* env = find(r, "environment"); env != nullptr && env->is_object()) {
        std::unordered_set<std::string> names;
        add_variables(*env, f.variables, names);
      }
      auto scripts = read_scripts(r, label, out.report);
      f.pre_request_script = std::move(scripts.pre_request);
      f.post_response_script = std::move(scripts.post_response);
      if (const json* h = find_array(r, "headers"); h != nullptr && !h->empty())
        report::note(out.report, label, "its headers are not carried by this import; set them on the requests below it",
                     Outcome::Lost);
      records.push_back(std::move(rec));
    }
    if (auto node = convert_resource(r, resources, out.report)) converted.push_back(*std::move(node));
    // What the folder holds now waits in its record, and nothing further looks at a folder's
    // resource (the later passes want workspaces, environments and other kinds), so it goes now
    // instead of staying beside the folders as they fill.
    if (folder) r = nullptr;
  }

  std::unordered_set<std::string> variable_names;
  for (const auto& r : resources) {
    const auto* t = find_string(r, "_type");
    if (t == nullptr || *t != "environment") continue;
    const auto* n = find_string(r, "name");
    const json* data = find(r, "data");
    if (data == nullptr || !data->is_object() || data->empty()) continue;
    report::note(out.report, "environment",
                 fmt::format("{} became base variables, not a switchable environment", n != nullptr ? *n : "environment"),
                 Outcome::Approximated);
    add_variables(*data, c.variables, variable_names);
  }
  c.auth = auth::None{};
  for (const auto& r : resources)
    if (const auto* t = find_string(r, "_type"); t != nullptr && *t == "workspace")
      c.auth = read_auth_of(find(r, "authentication"), "workspace", out.report);
  for (const auto& r : resources) {
    const auto* t = find_string(r, "_type");
    if (t == nullptr) continue;
    const auto* n = find_string(r, "name");
    const std::string name = n != nullptr ? *n : "unnamed";
    if (*t == "proto_file") {
      report::note(out.report, "proto_file",
                   fmt::format("{}'s text is not carried by this import; a gRPC request that uses it reads {} from the workspace", name, name),
                   Outcome::Skipped);
    } else if (*t == "api_spec" || *t == "unit_test" || *t == "mock_request" || *t == "proto_directory" ||
               *t == "websocket_request") {
      report::note(out.report, *t, fmt::format("{} is not carried by this import", name), Outcome::Skipped);
    } else if (*t == "cookie_jar") {
      // The collection holds no cookies; the store's own jar fills again from the responses.
      if (const json* cookies = find_array(r, "cookies"); cookies != nullptr && !cookies->empty())
        report::note(out.report, "cookie_jar",
                     fmt::format("the {} cookies of {} are not carried by this import", cookies->size(), name),
                     Outcome::Lost);
    }
  }

  // Everything further is read from the records; the document goes before the tree is built.
  resources = json();
  value = json();

  TreeBuilder builder(records, converted);
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!builder.contained[i])
      if (auto f = builder.build(i, 0)) c.folders.push_back(*std::move(f));
  for (std::size_t i = 0; i < records.size(); ++i)
    if (auto f = builder.build(i, 0)) c.folders.push_back(*std::move(f));
  for (std::size_t i = 0; i < converted.size(); ++i) {
    if (builder.placed_request[i]) continue;
    auto node = std::move(converted[i].node);
    node.order = static_cast<std::int64_t>(c.requests.size()) * 1024;
    c.requests.push_back(std::move(node));
  }
  if (auto depth = check_depth(c); !depth) return std::unexpected(std::move(depth.error()));
  return result;
}

}  // namespace api_format::insomnia
