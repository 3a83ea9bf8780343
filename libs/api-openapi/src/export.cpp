/*
 * Writes a collection as an OpenAPI 3.0.3 document in JSON, with a list of warnings for what the
 * format cannot hold. from_collection() walks the requests at the top and then the folders, and
 * ExportRun gathers paths, servers, security schemes and warnings as it goes. Authentication is
 * handed down the tree and replaced wherever a folder or request sets its own. The order of the
 * walk matters: the first request to claim a method and path is the one written, and operation ids
 * are numbered in the order they are issued.
 */
#include "api_openapi/export.hpp"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/text.hpp"
#include "api_core/vars/parse.hpp"

namespace api_openapi::export_ {

namespace auth = api_core::model::auth;
namespace body = api_core::http::body;
namespace headers = api_core::http::headers;
namespace tree = api_core::model::tree;
using nlohmann::json;

namespace {

// A path piece with every `{{name}}` reference written as the `{name}` template it stands for;
// each template in it, whether written so or converted, names a path parameter, since a
// template that no parameter declares makes the document invalid.
std::string templated(std::string_view piece, std::vector<std::string>& names) {
  std::string out;
  // `i` advances by one character for plain text and by a whole template once one is recognised.
  for (std::size_t i = 0; i < piece.size();) {
    if (piece[i] != '{') {
      out.push_back(piece[i++]);
      continue;
    }
    const bool reference = piece.substr(i).starts_with("{{");
    const std::size_t from = i + (reference ? 2 : 1);
    const std::size_t close = piece.find('}', from);
    const std::string_view name =
        close == std::string_view::npos ? std::string_view{} : piece.substr(from, close - from);
    const bool closed = close != std::string_view::npos && (!reference || piece.substr(close).starts_with("}}"));
    // A brace that opens no usable template is copied as plain text and the scan goes on behind
    // it, so "{}" stays "{}" and names no parameter.
    if (!closed || name.empty() || name.find('{') != std::string_view::npos) {
      out.push_back(piece[i++]);
      continue;
    }
    names.emplace_back(name);
    out += "{" + std::string(name) + "}";
    i = close + (reference ? 2 : 1);
  }
  return out;
}

// The state shared by all requests of one export. `issued` holds the operation ids already given
// out, and `schemes` is keyed by scheme name so that requests with the same authentication refer
// to one object.
struct ExportRun {
  const tree::Collection& collection;
  std::vector<std::string> servers;
  std::set<std::string> issued;
  std::vector<std::string> warnings;
  json paths = json::object();
  json schemes = json::object();

  void warn(std::string_view owner, std::string_view phrase) {
    warnings.push_back(fmt::format("{}: {}.", owner, phrase));
  }

  // Serves collections, folders and requests alike; each must have the two script members, which
  // test true when set, and a settings variant.
  template <class Container>
  void scripts_and_settings(const Container& c, std::string_view name) {
    if (c.pre_request_script || c.post_response_script) warn(name, "its scripts have no place in OpenAPI");
    if (!std::holds_alternative<api_core::model::settings::Inherit>(c.settings)) {
      warn(name, "its transport settings have no place in OpenAPI");
    }
  }

  // The last variable of a name decides. If that one does not hold plain text, the result is empty
  // even when an earlier one did, and the caller falls back to the reference as written.
  std::optional<std::string> variable_text(std::string_view name) const {
    std::optional<std::string> out;
    for (const auto& [n, value] : collection.variables) {
      if (n != name) continue;
      const auto* text = std::get_if<api_core::vars::value::Text>(&value);
      out = text != nullptr ? std::optional<std::string>(text->value) : std::nullopt;
    }
    return out;
  }

  // Builds a camel-case id from the runs of ASCII letters and digits in a name: "Get user-by ID"
  // gives "getUserById". Other bytes only separate words, so a name without any ASCII letter or
  // digit becomes "operation".
  std::string operation_id(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : name) {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (alnum) {
        word.push_back(c);
      } else if (!word.empty()) {
        words.push_back(std::move(word));
        // A moved-from string has no guaranteed content, so it is emptied before the next word
        // starts.
        word.clear();
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
    std::string id;
    for (std::size_t i = 0; i < words.size(); ++i) {
      std::string w = api_core::text::ascii_lower(words[i]);
      // The range test keeps a leading digit as it is; subtracting 32 turns only a to z into
      // capitals.
      if (i > 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
      id += w;
    }
    if (id.empty()) id = "operation";
    std::string candidate = id;
    // Operation ids must be unique within a document; a second "getUserById" becomes
    // "getUserById2", and the count goes on until a free one is found.
    for (int n = 2; issued.contains(candidate); ++n) candidate = id + std::to_string(n);
    issued.insert(candidate);
    return candidate;
  }

  // The scheme name and object of the authentication in force, with its warning.
  std::optional<std::string> security(const auth::AuthConfig& in_force, std::string_view name) {
    // Stays empty for a request without authentication and for the kinds that only get a warning;
    // in both cases the operation is written without "security".
    std::optional<std::pair<std::string, json>> scheme;
    if (std::holds_alternative<auth::Basic>(in_force)) {
      scheme = {"basicAuth", {{"scheme", "basic"}, {"type", "http"}}};
    } else if (std::holds_alternative<auth::Bearer>(in_force)) {
      scheme = {"bearerAuth", {{"scheme", "bearer"}, {"type", "http"}}};
    } else if (std::holds_alternative<auth::OAuth2>(in_force)) {
      warn(name, "its OAuth 2.0 auth is written as the bearer token it sends");
      scheme = {"bearerAuth", {{"scheme", "bearer"}, {"type", "http"}}};
    } else if (const auto* key = std::get_if<auth::ApiKey>(&in_force)) {
      const std::string location = key->placement == auth::ApiKeyPlacement::query ? "query" : "header";
      // Scheme names may hold only letters, digits, "-", "." and "_", so the key's name is
      // adapted: a header X-Api-Key gives "apiKey_header_X-Api-Key". The object itself carries the
      // original name but not the key's value.
      std::string scheme_name = "apiKey_" + location + "_";
      for (std::size_t i = 0; i < key->name.size(); ++i) {
        const auto c = static_cast<unsigned char>(key->name[i]);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_';
        if (keep) {
          scheme_name.push_back(static_cast<char>(c));
        } else if (c < 0x80 || c >= 0xC0) {
          scheme_name.push_back('_');  // one per character, not per byte
        }
      }
      scheme = {scheme_name, {{"in", location}, {"name", key->name}, {"type", "apiKey"}}};
    } else if (std::holds_alternative<auth::Digest>(in_force) || std::holds_alternative<auth::Ntlm>(in_force) ||
               std::holds_alternative<auth::AwsSigV4>(in_force) || std::holds_alternative<auth::Raw>(in_force)) {
      warn(name, "its auth has no OpenAPI security scheme");
    }
    if (!scheme) return std::nullopt;
    if (!schemes.contains(scheme->first)) schemes[scheme->first] = std::move(scheme->second);
    return scheme->first;
  }

  static std::optional<std::string> content_type(const headers::Headers& hs) {
    for (const auto& h : hs) {
      if (headers::names_match(h.name.as_str(), "Content-Type")) return h.value.to_text();
    }
    return std::nullopt;
  }

  // Writes one request as an operation. `inherited` is the authentication in force around it and
  // `tag` its folder's name, if any. Each early return leaves only a warning behind, without the
  // request's own script and settings warnings, which come last.
  void request(const tree::RequestNode& node, const auth::AuthConfig& inherited,
               const std::optional<std::string>& tag) {
    if (node.protocol) {
      warn(node.name, "only HTTP requests are written");
      return;
    }
    std::string url = node.request.url;
    if (const auto scheme_end = url.find("://"); scheme_end != std::string::npos) {
      const std::size_t from = scheme_end + 3;
      const std::size_t at = url.find('@', from);
      const std::size_t slash = url.find('/', from);
      if (at != std::string::npos && (slash == std::string::npos || slash > at)) url.erase(from, at + 1 - from);
    }
    // The fragment goes first: a "#" after the "?" ends the query too, as in every URL.
    if (const auto hash = url.find('#'); hash != std::string::npos) url.resize(hash);
    std::string query;
    if (const auto q = url.find('?'); q != std::string::npos) {
      query = url.substr(q + 1);
      url.resize(q);
    }
    std::string server;
    std::string path;
    const auto refs = api_core::vars::parse::find_references(url);
    // A URL that starts with a variable takes that variable as its server. For "{{base}}/pets" the
    // end is 0 + 2 + 4 + 2 = 8, which leaves "/pets" as the path. If the variable has no text,
    // "{{base}}" itself becomes the server URL.
    if (!refs.empty() && refs.front().start == 0) {
      const std::size_t end = refs.front().start + 2 + refs.front().name.size() + 2;
      server = variable_text(refs.front().name).value_or(url.substr(0, end));
      path = url.substr(end);
    } else if (const auto scheme_end = url.find("://"); scheme_end != std::string::npos) {
      // Without a slash after the host, substr takes the whole rest as the server and the path
      // starts out empty.
      const auto slash = url.find('/', scheme_end + 3);
      server = url.substr(0, slash);
      path = slash == std::string::npos ? "" : url.substr(slash);
    } else {
      warn(node.name, "its URL has no server and path to write");
      return;
    }
    if (path.empty()) path = "/";
    while (!server.empty() && server.back() == '/') server.pop_back();

    std::vector<std::string> path_params;
    std::string converted;
    for (std::size_t start = 0;;) {
      const std::size_t slash = path.find('/', start);
      std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      // ":id" is the other way to write a path parameter and becomes "{id}"; a lone ":" stays
      // text. The name is then collected a second time by templated(), which add_parameter() evens
      // out below.
      if (piece.size() > 1 && piece[0] == ':') {
        path_params.push_back(piece.substr(1));
        piece = "{" + piece.substr(1) + "}";
      }
      converted += templated(piece, path_params);
      if (slash == std::string::npos) break;
      converted.push_back('/');
      start = slash + 1;
    }
    const std::string method = api_core::text::ascii_lower(node.request.method.as_str());
    // Tested on the converted path, because "/users/:id" and "/users/{{id}}" both end as
    // "/users/{id}". The test comes before the server and the operation id are recorded, so a
    // skipped request leaves neither behind.
    if (paths.contains(converted) && paths[converted].contains(method)) {
      std::string upper = method;
      for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      warn(node.name, fmt::format("{} {} is already written by another request", upper, converted));
      return;
    }
    if (std::find(servers.begin(), servers.end(), server) == servers.end()) servers.push_back(server);

    json op = json::object();
    json parameters = json::array();
    std::set<std::pair<std::string, std::string>> seen;
    // OpenAPI allows a name only once per location, so the first wins: "a=1&a=2" gives one query
    // parameter with the example "1", while the same name may still appear as a header.
    const auto add_parameter = [&](const std::string& name, const std::string& in, json p) {
      if (seen.emplace(name, in).second) parameters.push_back(std::move(p));
    };
    for (const auto& name : path_params) {
      add_parameter(name, "path", {{"in", "path"}, {"name", name}, {"required", true}, {"schema", {{"type", "string"}}}});
    }
    for (std::size_t start = 0; start <= query.size() && !query.empty();) {
      const std::size_t amp = query.find('&', start);
      const std::string piece = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      // Empty pieces, as in "a=1&&b" or after a trailing "&", are skipped. A piece without "=" is
      // a name with an empty example, and values are written as they stand in the URL.
      if (!piece.empty()) {
        const auto eq = piece.find('=');
        const std::string name = piece.substr(0, eq);
        const std::string example = eq == std::string::npos ? "" : piece.substr(eq + 1);
        add_parameter(name, "query",
                      {{"example", example}, {"in", "query"}, {"name", name}, {"schema", {{"type", "string"}}}});
      }
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    for (const auto& h : node.request.headers) {
      const std::string name(h.name.as_str());
      // Content-Type is written as the media type of the body instead. Credential headers are left
      // out because their values would end up in the document as examples.
      if (headers::names_match(name, "Content-Type") || headers::is_credential(name)) continue;
      add_parameter(name, "header",
                    {{"example", h.value.to_text()}, {"in", "header"}, {"name", name}, {"schema", {{"type", "string"}}}});
    }
    if (!parameters.empty()) op["parameters"] = std::move(parameters);
    op["summary"] = node.name;
    if (tag) op["tags"] = json::array({*tag});
    if (node.request.description) op["description"] = *node.request.description;
    op["operationId"] = operation_id(node.name);

    const auto media = content_type(node.request.headers);
    const json binary = {{"format", "binary"}, {"type", "string"}};
    // Only the media type of a file body is written, not the file's path or content.
    if (std::holds_alternative<body::File>(node.request.body)) {
      op["requestBody"] = {{"content", {{media.value_or("application/octet-stream"), {{"schema", binary}}}}}};
    } else if (const auto* form = std::get_if<body::Multipart>(&node.request.body)) {
      json props = json::object();
      for (const auto& part : form->parts) {
        if (const auto* text = std::get_if<body::Text>(&part.value)) {
          // Parts become properties keyed by name, so when two parts share a name the later one
          // replaces the earlier.
          props[part.name] = {{"example", text->text}, {"type", "string"}};
        } else {
          props[part.name] = binary;
        }
      }
      // The media type is fixed here; a Content-Type header on the request is not consulted for a
      // multipart body.
      op["requestBody"] = {
          {"content", {{"multipart/form-data", {{"schema", {{"properties", props}, {"type", "object"}}}}}}}};
    } else if (const std::string text = node.request.body.to_text(); !text.empty()) {
      // Every other kind of body is written by its text; an empty text means no "requestBody" at
      // all.
      op["requestBody"] = {{"content", {{media.value_or("text/plain"), {{"example", text}}}}}};
    }

    json responses = json::object();
    bool dropped = false;
    for (const auto& example : node.examples) {
      const std::string key = std::to_string(example.response.status);
      if (responses.contains(key)) {
        dropped = true;
        continue;
      }
      // OpenAPI requires a description for each response, so the example's name steps in when it
      // has no status text.
      json response = {{"description", example.response.status_text.empty() ? example.name
                                                                              : example.response.status_text}};
      if (const std::string text = example.response.body.to_text(); !text.empty()) {
        response["content"] = {
            {content_type(example.response.headers).value_or("application/json"), {{"example", text}}}};
      }
      responses[key] = std::move(response);
    }
    if (dropped) warn(node.name, "only the first example of each status is written");
    // An operation must list at least one response; this stands in when the request has no saved
    // examples.
    if (node.examples.empty()) responses["default"] = {{"description", "Response"}};
    op["responses"] = std::move(responses);

    // Both sides of the choice are const objects of one type, so this binds to the existing
    // configuration without a copy.
    const auto& in_force = std::holds_alternative<auth::Inherit>(node.auth) ? inherited : node.auth;
    if (auto scheme = security(in_force, node.name)) {
      // The result has the form [{"basicAuth": []}], the empty list being the scopes. The array
      // and object are named explicitly because nlohmann::json would otherwise guess the kind from
      // the nested braces.
      op["security"] = json::array({json::object({{*scheme, json::array()}})});
    }
    paths[converted][method] = std::move(op);
    scripts_and_settings(node, node.name);
  }

  void folder(const tree::Folder& f, const auth::AuthConfig& inherited) {
    scripts_and_settings(f, f.name);
    // Subfolders receive this folder's effective authentication, not the collection's. Their
    // requests are tagged with the innermost folder's name alone, so the nesting itself is not
    // written.
    const auto& in_force = std::holds_alternative<auth::Inherit>(f.auth) ? inherited : f.auth;
    for (const auto& node : f.requests) request(node, in_force, f.name);
    for (const auto& sub : f.folders) folder(sub, in_force);
  }
};

}  // namespace

Exported from_collection(const tree::Collection& collection) {
  // The initialisers follow the order of the members: servers, issued ids, warnings, paths,
  // schemes.
  ExportRun run{collection, {}, {}, {}, json::object(), json::object()};
  run.scripts_and_settings(collection, collection.name);
  // Requests outside any folder come first, untagged, so they win over a folder's request with the
  // same method and path.
  for (const auto& node : collection.requests) run.request(node, collection.auth, std::nullopt);
  for (const auto& f : collection.folders) run.folder(f, collection.auth);

  json doc = json::object();
  json info = {{"title", collection.name}, {"version", "1.0.0"}};
  if (collection.description) info["description"] = *collection.description;
  doc["info"] = std::move(info);
  doc["openapi"] = "3.0.3";
  doc["paths"] = std::move(run.paths);
  if (!run.servers.empty()) {
    json servers = json::array();
    for (const auto& s : run.servers) servers.push_back({{"url", s}});
    doc["servers"] = std::move(servers);
  }
  if (!run.schemes.empty()) doc["components"] = {{"securitySchemes", std::move(run.schemes)}};
  // The replace handler writes a substitute character for invalid UTF-8; the default one would
  // throw, and a single bad byte in a name or body would stop the whole export.
  return {doc.dump(2, ' ', false, json::error_handler_t::replace), std::move(run.warnings)};
}

}  // namespace api_openapi::export_
