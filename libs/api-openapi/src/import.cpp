/*
 * Turns a parsed API description into a collection: variables for the server URLs, a folder for
 * each tag, and in the folders a request node for each operation. to_collection drives the run: it
 * creates the base URL variables, lets server_variables rewrite them, calls node_for for each
 * operation and tag, and ends with losses. Along the way a list of notes, passed by reference,
 * gathers what the user should know, such as dropped content or text a send would read as a
 * variable. Most data comes from the typed model, while the raw JSON root is read for server
 * variables, callbacks and other members counted or checked here. Requests refer to the server by
 * variable name, so changing the variable moves them all.
 */
#include "api_openapi/import.hpp"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "api_core/time.hpp"
#include "api_core/url.hpp"
#include "api_openapi/parse.hpp"

namespace api_openapi::import {

using api_core::http::body::Body;
namespace body = api_core::http::body;
namespace headers = api_core::http::headers;
namespace tree = api_core::model::tree;
using model::MediaContent;
using model::Operation;
using nlohmann::json;

namespace {

constexpr std::string_view kDeprecated = "This operation is marked deprecated.";
// Takes the operations without tags. Folders are matched by name, so a tag spelled the same way
// shares this one.
constexpr std::string_view kGeneralFolder = "General";

// Looks for the opening pair alone; text that holds just "}}" or single braces does not count.
bool holds_braces(std::string_view text) { return text.find("{{") != std::string_view::npos; }

// The format string doubles braces to escape them, so the four in the source print as two in the
// note.
std::string braces_note(std::string_view owner, std::string_view what) {
  return fmt::format("{}: its {} holds \"{{{{\", which a send reads as a variable reference", owner, what);
}

// Each `{name}` placeholder becomes the `{{name}}` reference a send fills in; the braces of a
// reference already written stay as they are.
std::string with_references(std::string_view text) {
  // Example: "/pets/{id}/{{x}}" becomes "/pets/{{id}}/{{x}}".
  std::string out;
  // Each placeholder grows by two characters, so the extra eight cover four of them before the
  // string has to grow.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '{') {
      out.push_back(text[i++]);
      continue;
    }
    // The pair is copied whole and skipped, so its second brace is not taken for the start of a
    // placeholder. The name and closing braces then pass through as plain characters.
    if (i + 1 < text.size() && text[i + 1] == '{') {
      out += "{{";
      i += 2;
      continue;
    }
    const std::size_t close = text.find('}', i + 1);
    const std::string_view name =
        close == std::string_view::npos ? std::string_view{} : text.substr(i + 1, close - i - 1);
    // An unclosed, empty or nested brace is copied alone and the scan goes on with the next
    // character, so an inner placeholder is still found: "{a{b}" gives "{a{{b}}".
    if (name.empty() || name.find('{') != std::string_view::npos) {
      out.push_back(text[i++]);
      continue;
    }
    out += "{{";
    out += name;
    out += "}}";
    i = close + 1;
  }
  return out;
}

body::Bytes text_body(std::string_view text) {
  return body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
}

// Each call starts with its own empty reference list and the full kExampleBudget, so one example
// takes nothing from the next. Without a schema the result is an empty JSON object.
std::string generated(const json& root, const MediaContent& media) {
  if (!media.schema) return "{}";
  std::vector<std::string> references;
  std::size_t budget = kExampleBudget;
  return api_core::json::compact(example_of(root, *media.schema, references, budget));
}

// Accepts null, so callers can pass a schema pointer without testing it first. The two members are
// read from this schema as it stands; a "$ref" in it is not followed.
bool is_binary_schema(const json* schema) {
  if (schema == nullptr || !schema->is_object()) return false;
  const auto type = schema->find("type");
  const auto format = schema->find("format");
  return type != schema->end() && *type == "string" && format != schema->end() && *format == "binary";
}

void set_content_type(headers::Headers& out, std::string_view type) {
  auto value = headers::HeaderValue::try_from(type);
  // A media type with NUL, CR or LF cannot be a header value; the body stays as chosen.
  if (value) out.set(headers::HeaderName::literal("Content-Type"), std::move(*value));
}

// The first pass of four that picks an entry decides the body.
void fill_body(const json& root, const model::RequestBody& rb, api_core::http::message::Request& request) {
  // Form data wins wherever it stands in the list: with application/json first and a usable
  // multipart/form-data second, the body is still the form. The prefix test also matches a type
  // that carries parameters. An entry without an object of properties is passed over, so a later
  // pass can still use the request body.
  for (const auto& media : rb.content) {
    if (!media.content_type.starts_with("multipart/form-data") || !media.schema || !media.schema->is_object()) {
      continue;
    }
    const auto props = media.schema->find("properties");
    if (props == media.schema->end() || !props->is_object()) continue;
    body::Multipart form;
    for (const auto& [name, value] : props->items()) {
      if (is_binary_schema(&value)) {
        // The path starts empty, as the schema cannot say which file to send.
        form.parts.push_back({name, body::File{""}});
        continue;
      }
      std::string text;
      if (value.is_object()) {
        if (const auto ex = value.find("example"); ex != value.end()) {
          // A string is taken without its JSON quotes, while other values are written as JSON:
          // "cat" gives cat, and 5 gives 5. A property without an example keeps an empty text.
          text = ex->is_string() ? ex->get<std::string>() : api_core::json::compact(*ex);
        }
      }
      form.parts.push_back({name, body::Text{std::move(text)}});
    }
    // No Content-Type is set for a form: a multipart header needs a boundary, which the media type
    // key does not give.
    request.body = std::move(form);
    return;
  }
  for (const auto& media : rb.content) {
    // A binary schema counts under any media type, so image/png with a binary string is sent as a
    // file too. The type test is exact, unlike the prefix test above.
    if (media.content_type != "application/octet-stream" && !is_binary_schema(media.schema.get())) continue;
    request.body = body::File{""};
    set_content_type(request.headers, media.content_type);
    return;
  }
  // An example the document wrote out is preferred to a generated one, even if the entry that
  // holds it comes after others without one.
  for (const auto& media : rb.content) {
    if (!media.example) continue;
    request.body = text_body(*media.example);
    // The example was written for its media type, and a server reads it by the type it is sent
    // with; a range such as "*/*" names no type to send.
    if (media.content_type.find('*') == std::string::npos) set_content_type(request.headers, media.content_type);
    return;
  }
  for (const auto& media : rb.content) {
    // A substring test, so application/problem+json matches as well as application/json. If no
    // entry matches here either, the request keeps the body it came with.
    if (media.content_type.find("json") == std::string::npos && media.content_type.find("form") == std::string::npos) {
      continue;
    }
    request.body = text_body(generated(root, media));
    set_content_type(request.headers, media.content_type);
    return;
  }
}

// Gives 200 for whatever is not a plain number of at most 65535: "404" gives 404, while "default",
// "2XX" and "70000" give 200.
std::uint16_t status_of(std::string_view text) {
  // from_chars accepts no leading plus, so one is removed by hand; a second sign is then refused.
  // The empty test must come before front(), which needs at least one character.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return 200;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that is not a digit, so "2XX" yields 2 without an error.
  // Comparing end with the end of the text is what rejects it. The range test keeps the cast below
  // from wrapping.
  if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return 200;
  return static_cast<std::uint16_t>(value);
}

// A written example of any media type comes first. Failing that, the first JSON type decides
// alone: its schema gives the text, and without a schema there is none. Empty means node_for makes
// no example for the response.
std::optional<std::string> response_text(const json& root, const model::OperationResponse& response) {
  for (const auto& media : response.content) {
    if (media.example) return media.example;
  }
  for (const auto& media : response.content) {
    if (media.content_type.find("json") == std::string::npos) continue;
    if (!media.schema) return std::nullopt;
    return generated(root, media);
  }
  return std::nullopt;
}

// Changes ASCII letters only and does not depend on the locale: 'g' is 103, and 103 - 32 is 71,
// 'G'. Other bytes stay as they are.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// Builds the request first, then the notes that read it, then the examples that take it over.
// position is the number of requests already in the folder, and base is the name of a variable,
// not a URL.
tree::RequestNode node_for(const json& root, const Operation& op, const std::string& base,
                           std::string_view base_path, std::size_t position, std::vector<std::string>& notes) {
  tree::RequestNode node;
  node.id = api_core::uuid::Uuid::new_v4();
  if (op.summary) {
    node.name = *op.summary;
  } else if (op.operation_id) {
    node.name = *op.operation_id;
  } else {
    node.name = upper(op.method) + " " + op.path;
  }
  // Positions 0, 1 and 2 give 0, 1024 and 2048, which leaves room to put a node between two others
  // without renumbering them.
  node.order = static_cast<std::int64_t>(position) * 1024;
  auto& request = node.request;
  // With base "baseUrl", base_path "/v1" and path "/pets/{id}" this gives
  // "{{baseUrl}}/v1/pets/{{id}}". A path without a leading slash gets one, since neither part
  // before it ends in a slash.
  request.url = "{{" + base + "}}" + std::string(base_path) + (op.path.starts_with('/') ? "" : "/") +
                with_references(op.path);
  request.method = api_core::http::method::Method::from(upper(api_core::text::trim_white_space(op.method)));
  // A required query parameter is sent; an optional one waits, switched off, for the user.
  std::string query;
  // Counts required and optional query parameters alike, so a disabled one keeps its place among
  // them. With a required, b optional and c required, b is stored with row 1.
  std::uint32_t query_row = 0;
  for (const auto& p : op.parameters) {
    if (p.location != model::ParameterLocation::Query) continue;
    const std::string value = "{{" + p.name + "}}";
    if (p.required) {
      query += query.empty() ? "?" : "&";
      // Only the name is encoded. Encoding the value would turn the braces of its reference into
      // percent escapes, and a send would no longer find the variable.
      query += api_core::url::form_urlencode_component(p.name) + "=" + value;
    } else {
      request.disabled.push_back({api_core::http::message::DisabledKind::query, p.name, value, query_row});
    }
    ++query_row;
  }
  request.url += query;
  for (const auto& p : op.parameters) {
    if (p.location != model::ParameterLocation::Header) continue;
    auto name = headers::HeaderName::try_from(p.name);
    if (!name) {
      // One bad name costs that header alone; the request is still made, and the note tells the
      // user which parameter is gone.
      notes.push_back(fmt::format("{}: the parameter {} is not a valid header name and was left out", node.name,
                                  api_core::text::quoted(p.name)));
      continue;
    }
    request.headers.append(std::move(*name), headers::HeaderValue::literal_bytes("{{" + p.name + "}}"));
  }
  // Must come before the checks and examples below: the checks read the chosen body and its
  // Content-Type, and each example takes the finished request.
  if (op.request_body) fill_body(root, *op.request_body, request);
  if (op.deprecated) request.description = std::string(kDeprecated);

  // Tests the path as the document wrote it. request.url would match each time, because the
  // references made above are in it.
  if (holds_braces(op.path)) notes.push_back(braces_note(node.name, "path"));
  for (const auto& h : request.headers) {
    // The header parameters' own references are made here on purpose; a media type is not.
    if (headers::names_match(h.name.as_str(), "Content-Type") && holds_braces(h.value.as_byte_str())) {
      notes.push_back(braces_note(node.name, "Content-Type header"));
    }
  }
  if (holds_braces(request.body.to_text())) notes.push_back(braces_note(node.name, "body"));
  // get_if gives null for the other kinds of body, and inside the form for file parts, so only
  // typed-in text is checked. The note names the part that holds the braces.
  if (const auto* form = std::get_if<body::Multipart>(&request.body)) {
    for (const auto& part : form->parts) {
      const auto* text = std::get_if<body::Text>(&part.value);
      if (text != nullptr && holds_braces(text->text)) notes.push_back(braces_note(node.name, "form part " + part.name));
    }
  }

  for (const auto& response : op.responses) {
    auto text = response_text(root, response);
    // A response with nothing to show, such as a 204 without content, gets no example.
    if (!text) continue;
    if (holds_braces(*text)) notes.push_back(braces_note(node.name, response.status + " example"));
    tree::Example example;
    example.id = api_core::uuid::Uuid::new_v4();
    example.name = response.status;
    example.request = request;
    example.response.status = status_of(response.status);
    example.response.status_text = response.description.value_or("");
    example.response.body = text_body(*text);
    // The time of the import, since no real response came in.
    example.recorded_at = api_core::time::OffsetDateTime::now_utc();
    // Set for written examples as well as generated ones: either way the response was made from
    // the document.
    example.generated = true;
    node.examples.push_back(std::move(example));
  }
  return node;
}

// The pointer leads into the given object and is valid only as long as that object lives
// unchanged. Null stands both for a missing name and for a value that is not an object, so callers
// need one test.
const json* member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The type test matters because size() gives 1 for a lone string or number, which would be counted
// as an entry.
std::size_t entries(const json* value) {
  return value != nullptr && (value->is_object() || value->is_array()) ? value->size() : 0;
}

// "1 callback was", "2 callbacks were".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {} {}", n, n == 1 ? one : many, n == 1 ? "was" : "were");
}

// The servers' `{name}` variables become collection variables holding their defaults, and the
// variables' URLs refer to them, so a send goes to a server that exists. The first server
// naming a variable gives its value.
void server_variables(const json& root, tree::Collection& collection) {
  const json* servers = member(root, "servers");
  // "servers" is read only in documents without a "swagger" member, as Swagger 2.0 has host and
  // basePath instead.
  if (servers == nullptr || !servers->is_array() || member(root, "swagger") != nullptr) return;
  std::vector<std::string> names;
  for (const auto& server : *servers) {
    const json* vars = member(server, "variables");
    if (vars == nullptr || !vars->is_object()) continue;
    for (const auto& [name, spec] : vars->items()) {
      // Keeps the first value when two servers declare the same name, and keeps the collection
      // from holding the variable twice.
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.push_back(name);
      const json* fallback = member(spec, "default");
      std::string value;
      // A default that is not a string is written as JSON, so the number 8443 becomes the text
      // 8443. Without a default the variable is made with an empty value.
      if (fallback != nullptr) value = fallback->is_string() ? fallback->get<std::string>() : api_core::json::compact(*fallback);
      collection.variables.emplace_back(name, api_core::vars::value::VariableValue{api_core::vars::value::Text{std::move(value)}});
    }
  }
  if (names.empty()) return;
  std::vector<std::string> ending;  // the variables that end a server URL
  for (auto& [name, value] : collection.variables) {
    // The URL variables are found by the prefix to_collection gives them, so they must exist
    // before this function runs, and the prefix must stay the same in both places.
    if (!name.starts_with("baseUrl")) continue;
    auto* text = std::get_if<api_core::vars::value::Text>(&value);
    if (text == nullptr) continue;
    std::string url;
    // Only declared variables are references; any other braces stay as written.
    for (std::size_t i = 0; i < text->value.size();) {
      // With host and v declared, "{host}/{v}" becomes "{{host}}/{{v}}" and v is noted as ending
      // the URL. If the default of v is "v1/", the last loop cuts it to "v1", so a path "/pets"
      // follows with a single slash.
      const std::size_t close = text->value[i] == '{' ? text->value.find('}', i + 1) : std::string::npos;
      if (close != std::string::npos) {
        const std::string name_in(text->value.substr(i + 1, close - i - 1));
        if (std::find(names.begin(), names.end(), name_in) != names.end()) {
          url += "{{" + name_in + "}}";
          i = close + 1;
          continue;
        }
      }
      url.push_back(text->value[i++]);
    }
    for (const auto& n : names)
      if (url.ends_with("{{" + n + "}}")) ending.push_back(n);
    // Stored only after the loop and the test for endings, because the loop reads the old text by
    // index.
    text->value = std::move(url);
  }
  // The path that follows begins with "/", so a default that ends the server URL keeps none at
  // its end, as a literal server URL does.
  for (auto& [name, value] : collection.variables) {
    if (std::find(ending.begin(), ending.end(), name) == ending.end()) continue;
    if (auto* text = std::get_if<api_core::vars::value::Text>(&value)) {
      while (text->value.ends_with('/')) text->value.pop_back();
    }
  }
}

// The operation object as written, its path item's "$ref" followed.
const json* raw_operation(const json& root, const model::Operation& op) {
  // Looks the operation up again by its path and method keys, with the method as the model holds
  // it rather than in the capitals node_for uses. The result points into root, or is null when the
  // path or method is not found there.
  const json* paths = member(root, "paths");
  const json* item = paths != nullptr ? member(*paths, op.path) : nullptr;
  if (item == nullptr) return nullptr;
  const json* target = member(parse::follow(root, *item), op.method);
  return target != nullptr ? &parse::follow(root, *target) : nullptr;
}

// One note for each kind of thing the collection has no place for, with how many there were.
void losses(const model::Document& document, std::vector<std::string>& notes) {
  // Works on the whole document after the requests are built and changes nothing but the notes. A
  // parameter is counted for each operation that has it.
  const json& root = document.root();
  std::size_t cookies = 0;
  std::size_t examples = 0;
  std::size_t callbacks = 0;
  std::size_t operation_servers = 0;
  std::size_t form_fields = 0;
  const auto count_examples = [&](const std::vector<model::MediaContent>& content) {
    for (const auto& media : content) examples += media.other_examples;
  };
  for (const auto& op : document.operations) {
    for (const auto& p : op.parameters) cookies += p.location == model::ParameterLocation::Cookie ? 1 : 0;
    if (op.request_body) count_examples(op.request_body->content);
    for (const auto& response : op.responses) count_examples(response.content);
    const json* raw = raw_operation(root, op);
    // The counts above come from the typed model and stand; only those that need the raw object
    // are skipped.
    if (raw == nullptr) continue;
    callbacks += entries(member(*raw, "callbacks"));
    operation_servers += entries(member(*raw, "servers"));
    if (document.spec == model::SpecVersion::Swagger2) {
      // The path's own parameters apply to each of its operations, as the reader merges them.
      const json* paths = member(root, "paths");
      const json* item = paths != nullptr ? member(*paths, op.path) : nullptr;
      // A form field declared on a path counts once for each operation under it: one field on a
      // path with three operations gives 3. Either holder may be null or lack a parameter list.
      for (const json* holder : {raw, item}) {
        const json* params = holder != nullptr ? member(*holder, "parameters") : nullptr;
        if (params == nullptr || !params->is_array()) continue;
        for (const auto& p : *params) {
          const json* in = member(parse::follow(root, p), "in");
          form_fields += in != nullptr && *in == "formData" ? 1 : 0;
        }
      }
    }
  }
  if (const json* paths = member(root, "paths"); paths != nullptr && paths->is_object()) {
    // Servers of a path are counted here, outside the loop over operations, so a path with several
    // operations adds them once.
    for (const auto& [path, item] : paths->items()) operation_servers += entries(member(parse::follow(root, item), "servers"));
  }
  const json* components = member(root, "components");
  std::size_t schemes = entries(components != nullptr ? member(*components, "securitySchemes") : nullptr);
  // OpenAPI 3 keeps its schemes under components and Swagger 2.0 under securityDefinitions. Adding
  // both needs no test of the version, as a missing place adds 0.
  schemes += entries(member(root, "securityDefinitions"));
  const std::size_t webhooks = entries(member(root, "webhooks"));

  // A count of 0 leaves no note. For two cookies the text reads "2 cookie parameters were not
  // imported", as counted supplies the verb.
  if (cookies > 0) notes.push_back(counted(cookies, "cookie parameter", "cookie parameters") + " not imported");
  if (form_fields > 0) notes.push_back(counted(form_fields, "form parameter", "form parameters") + " not imported");
  if (schemes > 0) {
    notes.push_back(counted(schemes, "security scheme", "security schemes") +
                    " not imported; requests use no authentication");
  }
  if (operation_servers > 0) {
    notes.push_back(counted(operation_servers, "server of a path or operation", "servers of paths or operations") +
                    " not imported; requests use the document's servers");
  }
  if (examples > 0) {
    notes.push_back(counted(examples, "named example", "named examples") +
                    " not imported; each media type gives one example");
  }
  if (callbacks > 0) notes.push_back(counted(callbacks, "callback", "callbacks") + " not imported");
  if (webhooks > 0) notes.push_back(counted(webhooks, "webhook", "webhooks") + " not imported");
}

}  // namespace

Imported to_collection(const model::Document& document) {
  Imported out;
  auto& collection = out.collection;
  collection.id = api_core::uuid::Uuid::new_v4();
  collection.name = document.title;
  collection.description = document.description;
  // Requests start without authentication; losses tells the user so when the document declares
  // security schemes.
  collection.auth = api_core::model::auth::AuthConfig{api_core::model::auth::None{}};
  const auto variable = [](std::string name, std::string value) {
    return std::pair{std::move(name), api_core::vars::value::VariableValue{api_core::vars::value::Text{std::move(value)}}};
  };
  // Every request URL is the base, then the operation's path, which begins with "/": a server
  // URL (or a Swagger basePath, "/" by default) that ends in "/" would double the slash, which
  // many servers answer with 404, so the base keeps no "/" at its end.
  const auto base_of = [](std::string url) {
    while (url.ends_with('/')) url.pop_back();
    // Text made of slashes alone ends up empty, so a basePath of "/" adds nothing to the URLs.
    return url;
  };
  if (document.servers.size() <= 1) {
    // A document without servers still gets the variable, with an empty value for the user to
    // fill. This also means the list is never empty when front() is called below.
    collection.variables.push_back(variable("baseUrl", document.servers.empty() ? "" : base_of(document.servers[0].url)));
  } else {
    for (std::size_t i = 0; i < document.servers.size(); ++i) {
      // Numbers start at 1, so three servers give baseUrl1, baseUrl2 and baseUrl3. Requests use
      // the first; the others are there to switch to.
      collection.variables.push_back(variable(fmt::format("baseUrl{}", i + 1), base_of(document.servers[i].url)));
    }
  }
  // A string of its own, not a reference into the list, since server_variables goes on to append
  // to that list.
  const std::string base = collection.variables.front().first;
  const json& root = document.root();
  server_variables(root, collection);
  // Without a host a Swagger 2.0 document says only where its paths sit on the server: the
  // requests keep that behind the base URL, which the user fills.
  std::string swagger_path;
  if (document.spec == model::SpecVersion::Swagger2) {
    const json* host = member(root, "host");
    // The order of the tests matters: get_ref throws on a value that is not a string. An empty
    // host counts as none.
    const bool has_host = host != nullptr && host->is_string() && !host->get_ref<const std::string&>().empty();
    if (!has_host) {
      swagger_path = base_of(parse::base_path(root));
      // "v1/" has become "v1" and gets its leading slash here, giving "/v1". An empty path stays
      // empty and leaves no note.
      if (!swagger_path.empty() && !swagger_path.starts_with('/')) swagger_path.insert(0, 1, '/');
      if (!swagger_path.empty()) {
        out.notes.push_back(fmt::format("the document names no host, only the basePath {}, which the requests keep: "
                                        "set baseUrl to its server's scheme and host",
                                        swagger_path));
      }
    } else if (const json* schemes = member(root, "schemes");
               schemes == nullptr || !schemes->is_array() || schemes->empty() || !(*schemes)[0].is_string()) {
      // Reached only when there is a host but the first entry of schemes is missing or not a
      // string.
      out.notes.push_back("the document names no scheme, so baseUrl begins with https; a server that speaks plain "
                          "HTTP needs http there");
    }
  }
  for (const auto& server : document.servers) {
    // Tests the URL from the document, not the collection variable, where server_variables may
    // have put references on purpose.
    if (holds_braces(server.url)) {
      out.notes.push_back(fmt::format("the server {} holds \"{{{{\", which a send reads as a variable reference",
                                      api_core::text::quoted(server.url)));
    }
  }
  for (const auto& op : document.operations) {
    std::vector<std::string> tags = op.tags;
    if (tags.empty()) tags.emplace_back(kGeneralFolder);
    // An operation with two tags gets a node in both folders, each built by its own call and so
    // with its own ids.
    for (const auto& tag : tags) {
      auto folder = std::find_if(collection.folders.begin(), collection.folders.end(),
                                 [&](const tree::Folder& f) { return f.name == tag; });
      if (folder == collection.folders.end()) {
        tree::Folder fresh;
        fresh.id = api_core::uuid::Uuid::new_v4();
        fresh.name = tag;
        collection.folders.push_back(std::move(fresh));
        // Adding a folder can move the others in memory and leave the old iterator invalid, so it
        // is taken anew.
        folder = collection.folders.end() - 1;
      }
      // The size is read before the node is added, so the first request in a folder gets position
      // 0.
      folder->requests.push_back(node_for(root, op, base, swagger_path, folder->requests.size(), out.notes));
    }
  }
  // Comes after the loop so that the totals follow the notes on single requests.
  losses(document, out.notes);
  if (!document.warnings.empty()) {
    out.notes.push_back(fmt::format("{} references could not be resolved", document.warnings.size()));
  }
  return out;
}

}  // namespace api_openapi::import
