// Postman version 2.x documents in: the document, the item tree, requests and auth blocks.

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "api_format/credentials.hpp"
#include "api_format/depth.hpp"
#include "api_format/postman.hpp"
#include "api_format/postman_v1.hpp"
#include "document.hpp"

namespace api_format::postman {

namespace tree = api_core::model::tree;
namespace msg = api_core::http::message;
namespace body = api_core::http::body;
namespace h = api_core::http::headers;
namespace auth = api_core::model::auth;
using detail::find;
using detail::find_array;
using detail::find_string;
using detail::is_true;
using detail::string_or_empty;
using nlohmann::json;
using report::Outcome;

namespace {

// The bytes are copied as they stand, with no character conversion. Empty text still makes a byte
// body, which is not the same as a request whose body is left unset.
body::Body text_body(std::string_view text) {
  return body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
}

// Must accept the same enabled entries that read_headers appends, since collect_disabled counts
// positions with it. If the two tests drift apart, disabled headers are put back at the wrong
// place. A masked credential passes here because read_headers notes it but still appends it.
bool header_entry_kept(const json& entry) {
  const auto* key = find_string(entry, "key");
  if (key == nullptr) return false;
  return h::HeaderName::try_from(*key).has_value() &&
         h::HeaderValue::try_from(string_or_empty(entry, "value")).has_value();
}

// The counting rule for query and form rows. It matches the test by which query_text, form_text
// and the multipart loop keep an enabled row.
bool has_string_key(const json& entry) { return find_string(entry, "key") != nullptr; }

constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

}  // namespace

// Walks the text from one reference to the next, encoding the runs between them and copying each
// reference unchanged. For example "a&{{id}}" becomes "a%26{{id}}".
std::string form_component(std::string_view text) {
  // A `{{name}}` reference stays readable, so that its value is put in when the request is sent.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto open = text.find("{{", i);
    // `close` is npos both when there is no opening and when an opening has no closing, so one
    // test covers both, and the rest of the text is encoded as ordinary characters. Searching from
    // `open + 2` keeps the opening braces out of the match.
    const auto close = open == std::string_view::npos ? open : text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      out += api_core::url::form_urlencode_component(text.substr(i));
      break;
    }
    out += api_core::url::form_urlencode_component(text.substr(i, open - i));
    // The length takes in both pairs of braces: in "x{{ab}}" the opening is at 1 and the closing
    // at 5, so 5 + 2 - 1 = 6 characters are copied.
    out += text.substr(open, close + 2 - open);
    i = close + 2;
  }
  return out;
}

// Builds the body as it goes over the wire. Rows a=1, a disabled b=2 and c="x&y" give
// "a=1&c=x%26y". Keys and values are encoded separately, so an "&" or "=" typed inside one cannot
// split the row. A row with a key and an empty value still appears, as "key=".
std::string form_text(const json* value) {
  if (value == nullptr || !value->is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& entry : *value) {
    if (!entry.is_object() || is_true(entry, "disabled")) continue;
    const auto* key = find_string(entry, "key");
    if (key == nullptr) continue;
    if (!first) out += '&';
    first = false;
    out += form_component(*key);
    out += '=';
    out += form_component(string_or_empty(entry, "value"));
  }
  return out;
}

namespace {

// Appended unless the headers name a Content-Type of their own.
void add_content_type(api_core::http::headers::Headers& headers, std::string_view type) {
  // `headers` has to hold the request's own headers already, so read_headers runs first. It leaves
  // disabled rows out, so a disabled Content-Type does not stop the default from being added.
  for (const auto& entry : headers)
    if (h::names_match(entry.name.as_str(), "content-type")) return;
  // Appending at the end leaves the positions of the earlier headers alone, and the indexes that
  // collect_disabled works out from the source rows depend on those.
  headers.append(h::HeaderName::literal("Content-Type"), h::HeaderValue::literal_bytes(type));
}

}  // namespace

void add_form_type(api_core::http::headers::Headers& headers) { add_content_type(headers, kFormType); }

namespace {

// The type Postman gives a raw body by its "options"."raw"."language"; none for a language it
// names no type for, or no language.
std::optional<std::string_view> raw_language_type(const json& body) {
  // Each lookup runs only if the one before it found something, so a body lacking any of the
  // levels ends with no type.
  const json* options = find(body, "options");
  const json* raw = options != nullptr ? find(*options, "raw") : nullptr;
  const auto* language = raw != nullptr ? find_string(*raw, "language") : nullptr;
  if (language == nullptr) return std::nullopt;
  // The match is exact: "json" gives "application/json", while "JSON" or an unlisted word gives
  // nothing, and the request then gets no Content-Type from its language.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"json", "application/json"}, {"xml", "application/xml"}, {"html", "text/html"},
      {"javascript", "application/javascript"}, {"text", "text/plain"}};
  for (const auto& [word, type] : kTypes)
    if (*language == word) return type;
  return std::nullopt;
}

}  // namespace

// Moves the notes over while putting the prefix before each flag, so nested calls build a path. A
// flag "header" from request "Get" in folder "Users" becomes "Get: header" and then "Users / Get:
// header". The notes left in `from` are spent.
void append_prefixed(report::Report& to, report::Report&& from, std::string_view prefix) {
  for (auto& n : from) {
    n.flag = fmt::format("{}{}", prefix, n.flag);
    to.push_back(std::move(n));
  }
}

// Finds a text written either as a plain string or as an object with a "content" string, so
// {"content": "Hi"} gives "Hi". With `second` given, `name` must be an object and the text is
// looked up inside it, as for the collection's name under "info". Any other shape gives nullopt,
// which lets callers choose a default with value_or.
std::optional<std::string> text_member(const json& object, std::string_view name,
                                       std::string_view second) {
  const json* v = find(object, name);
  if (v != nullptr && !second.empty()) {
    if (!v->is_object()) return std::nullopt;
    v = find(*v, second);
  }
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (const auto* content = find_string(*v, "content")) return *content;
  return std::nullopt;
}

// Unlike form_text, this encodes nothing: the result goes into the URL as the rows were typed. It
// is used when the URL object has no "raw" string, and disabled rows are left to collect_disabled.
std::string query_text(const json* value) {
  if (value == nullptr || !value->is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& entry : *value) {
    if (!entry.is_object() || is_true(entry, "disabled")) continue;
    const auto* key = find_string(entry, "key");
    if (key == nullptr) continue;
    if (!first) out += '&';
    first = false;
    out += *key;
    out += '=';
    out += string_or_empty(entry, "value");
  }
  return out;
}

// Order and repeated names are kept, because the result is a list of pairs and not a map. A row
// without a string "key" is left out.
std::vector<std::pair<std::string, std::string>> path_variables(const json& url) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto* vars = find_array(url, "variable");
  if (vars == nullptr) return out;
  for (const auto& entry : *vars)
    if (const auto* key = find_string(entry, "key"))
      out.emplace_back(*key, string_or_empty(entry, "value"));
  return out;
}

// "src" may be one path or an array of paths, of which the first string is taken. No usable path
// gives an empty string, not an error. The caller reports the case where an array held several
// files.
std::string file_source(const json& entry) {
  const auto* src = find(entry, "src");
  if (src == nullptr) return {};
  if (src->is_string()) return src->get<std::string>();
  if (src->is_array())
    for (const auto& e : *src)
      if (e.is_string()) return e.get<std::string>();
  return {};
}

// Gives each disabled row the position it had among the rows that survive import. Rows A, B
// (disabled), C, D (disabled) give B index 1 and D index 3. `counts` must say yes to exactly the
// enabled rows that the matching reader keeps; an enabled row it refuses takes no position.
std::vector<msg::Disabled> collect_disabled(const json* value, msg::DisabledKind kind,
                                            const std::function<bool(const json&)>& counts) {
  std::vector<msg::Disabled> out;
  if (value == nullptr || !value->is_array()) return out;
  std::uint32_t index = 0;
  for (const auto& entry : *value) {
    if (entry.is_object() && is_true(entry, "disabled")) {
      // A disabled row without a name is dropped and does not move the index, since there is
      // nothing to put back.
      if (const auto* key = find_string(entry, "key")) {
        out.push_back({kind, *key, string_or_empty(entry, "value"), index});
        ++index;
      }
      // A disabled row never reaches `counts`; its position has already been counted above.
      continue;
    }
    if (counts(entry)) ++index;
  }
  return out;
}

// Keeps the order and any repeated names, since each header is appended. Entries that cannot be
// used are noted and passed over, so one bad header does not stop the import.
h::Headers read_headers(const json* value, report::Report& report) {
  h::Headers out;
  if (value == nullptr || !value->is_array()) return out;
  for (const auto& entry : *value) {
    // Disabled entries are skipped without a note because convert_request collects them
    // separately.
    if (entry.is_object() && is_true(entry, "disabled")) continue;
    const auto* key = find_string(entry, "key");
    if (key == nullptr) {
      report::note(report, "header", "a header entry with no name", Outcome::Skipped);
      continue;
    }
    auto name = h::HeaderName::try_from(*key);
    auto val = h::HeaderValue::try_from(string_or_empty(entry, "value"));
    // Name and value are tested together: if either is refused, the whole header is left out, as
    // header_entry_kept expects.
    if (!name || !val) {
      report::note(report, *key, "a header this build cannot represent", Outcome::Lost);
      continue;
    }
    // A masked credential (as exports write them) arrives as the mark; it cannot be sent.
    if (h::is_credential(*key) && string_or_empty(entry, "value") == credentials::kRedacted)
      report::note(report, *key, "a masked value, which needs setting again", Outcome::Lost);
    // A masked credential is appended too, after its note, so the header's name stays in the
    // request for the user to fill in.
    out.append(*std::move(name), *std::move(val));
  }
  return out;
}

// Reads the request in a fixed order: URL, headers, body, then the disabled rows. Headers come
// before the body because the raw and urlencoded modes add a Content-Type only when none is there
// yet. A GraphQL body is returned beside the request in `graphql`, and its caller decides where it
// goes.
ConvertedRequest convert_request(const json& value, report::Report& report) {
  ConvertedRequest out;
  auto& r = out.request;
  if (value.is_string()) {
    // A request may be a bare string, which is its URL; everything else keeps its default.
    r.url = value.get<std::string>();
    return out;
  }
  if (const auto* method = find_string(value, "method")) r.method = report::method_or_get(*method, report);

  const json* url = find(value, "url");
  if (url == nullptr) {
    r.url.clear();
  } else if (url->is_string()) {
    // The URL can be a string, an object with the full text in "raw", or an object with only its
    // parts. "raw" wins over the parts, so they are joined only when it is absent.
    r.url = url->get<std::string>();
  } else if (const auto* raw = find_string(*url, "raw")) {
    r.url = *raw;
  } else {
    // Without a "protocol" the scheme is https. Path parts ["v1", "users"] and a query row page=2
    // append "/v1/users?page=2" to the host; an empty path or query adds no separator.
    std::string protocol = "https";
    if (const auto* p = find_string(*url, "protocol")) protocol = *p;
    const std::string host = detail::joined_parts(find(*url, "host"), '.');
    const std::string path = detail::joined_parts(find(*url, "path"), '/');
    const std::string query = query_text(find(*url, "query"));
    r.url = protocol + "://" + host;
    if (!path.empty()) r.url += "/" + path;
    if (!query.empty()) r.url += "?" + query;
  }
  // Read for every URL object, also when "raw" gave the URL, because "raw" holds the variables'
  // names and not their values.
  if (url != nullptr && url->is_object()) r.path_variables = path_variables(*url);

  r.headers = read_headers(find(value, "header"), report);

  const json* b = find(value, "body");
  std::string mode;
  // Set only by the two form modes, so that their disabled rows can be collected once the body has
  // been read.
  const json* form_rows = nullptr;
  if (b == nullptr || b->is_null()) {
    // no body
  } else if (!b->is_object()) {
    // A body that is present but is neither null nor an object is kept as an empty text body.
    r.body = text_body("");
  } else {
    const json* m = find(*b, "mode");
    // A body object without a string "mode" is read as raw.
    mode = m != nullptr && m->is_string() ? m->get<std::string>() : "raw";
    // The query goes to `out.graphql` and `r.body` is not touched; walk_entry turns it into the
    // node's protocol.
    if (mode == "graphql") {
      api_core::protocol::protocol_request::GraphQl g;
      const json* gql = find(*b, "graphql");
      if (gql != nullptr) {
        g.query = string_or_empty(*gql, "query");
        const json* vars = find(*gql, "variables");
        // Null or absent variables leave `g.variables` unset, and so does a string of blanks
        // further down.
        if (vars == nullptr || vars->is_null()) {
        } else if (vars->is_string()) {
          const auto& s = vars->get_ref<const std::string&>();
          if (!api_core::text::trim_white_space(s).empty()) g.variables = s;
        } else {
          // Variables given as JSON and not as text are written on one line: {"id": 7} becomes
          // {"id":7}. The replace handler substitutes invalid UTF-8, where the default handler
          // would throw and end the import.
          g.variables = vars->dump(-1, ' ', false, json::error_handler_t::replace);
        }
      }
      out.graphql = std::move(g);
    } else if (mode == "raw") {
      r.body = text_body(string_or_empty(*b, "raw"));
      // Postman sends a raw body with the type of the language it was written in, unless the
      // request names its own; the model keeps that header with the request.
      if (const auto type = raw_language_type(*b)) add_content_type(r.headers, *type);
    } else if (mode == "urlencoded") {
      // Postman keeps the rows as typed and encodes them as it sends; the model keeps the body as
      // sent, with the type Postman would add.
      r.body = text_body(form_text(find(*b, "urlencoded")));
      // Called after read_headers, so a Content-Type set by the request itself stays in force.
      add_form_type(r.headers);
      form_rows = find(*b, "urlencoded");
    } else if (mode == "formdata") {
      body::Multipart multipart;
      form_rows = find(*b, "formdata");
      if (form_rows != nullptr && form_rows->is_array()) {
        // Each enabled row with a key becomes exactly one part, which is what the disabled rows'
        // indexes count on.
        for (const auto& entry : *form_rows) {
          if (!entry.is_object() || is_true(entry, "disabled")) continue;
          const auto* key = find_string(entry, "key");
          if (key == nullptr) continue;
          const auto* type = find_string(entry, "type");
          if (type != nullptr && *type == "file") {
            // Only the path is recorded; the file itself is not opened here.
            multipart.parts.push_back({*key, body::File{file_source(entry)}});
            const json* src = find(entry, "src");
            // An array with one path loses nothing, so the note starts at two.
            if (src != nullptr && src->is_array() && src->size() >= 2)
              report::note(report, fmt::format("formdata {}", *key),
                           "a field that sends several files keeps the first", Outcome::Approximated);
          } else {
            multipart.parts.push_back({*key, body::Text{string_or_empty(entry, "value")}});
          }
          if (const auto* type_of_part = find_string(entry, "contentType"); type_of_part != nullptr && !type_of_part->empty()) {
            // The type is tested as a header value before it is stored. One that fails is dropped
            // with a note while the part itself stays. `back()` is the part just added, since both
            // branches above push one.
            if (h::HeaderValue::try_from(*type_of_part)) {
              multipart.parts.back().content_type = *type_of_part;
            } else {
              report::note(report, fmt::format("formdata {}", *key), "a content type that cannot be a header value",
                           Outcome::Lost);
            }
          }
        }
      }
      // Stored even when there were no usable rows, so the request still has a multipart body,
      // only an empty one.
      r.body = std::move(multipart);
    } else if (mode == "file") {
      const json* file = find(*b, "file");
      r.body = body::File{file != nullptr ? string_or_empty(*file, "src") : std::string()};
    } else {
      // The body stays unset. `mode` keeps the unknown word, so no form rows are collected below.
      report::note(report, mode, "an unknown body mode", Outcome::Lost);
    }
  }

  const json* query = url != nullptr ? find(*url, "query") : nullptr;
  // Disabled rows from the three sources end up in one list: query, then header, then form. Each
  // row has its kind and a position counted within its own array, so the kind is needed to read
  // the index.
  r.disabled = collect_disabled(query, msg::DisabledKind::query, has_string_key);
  auto header_rows = collect_disabled(find(value, "header"), msg::DisabledKind::header, header_entry_kept);
  // read_headers passes over disabled entries without looking at their values, so a masked
  // credential among them has to be reported here. The row keeps the mark as its value.
  for (const auto& row : header_rows)
    if (h::is_credential(row.name) && row.value == credentials::kRedacted)
      report::note(report, row.name, "a masked value, which needs setting again", Outcome::Lost);
  r.disabled.insert(r.disabled.end(), header_rows.begin(), header_rows.end());
  if (mode == "formdata" || mode == "urlencoded") {
    auto rows = collect_disabled(form_rows, msg::DisabledKind::form, has_string_key);
    if (form_rows != nullptr && form_rows->is_array()) {
      // The rows came from disabled entries in order; find each one's entry again.
      std::size_t next = 0;
      for (const auto& entry : *form_rows) {
        // Must be the same condition by which collect_disabled adds a row, because `next` pairs
        // the two lists by order alone. For an enabled x, a disabled file f and a disabled text g,
        // rows[0] is f and rows[1] is g. A looser test here would read past the end of `rows`.
        if (!entry.is_object() || !is_true(entry, "disabled") || find_string(entry, "key") == nullptr)
          continue;
        auto& row = rows[next++];
        const auto* type = find_string(entry, "type");
        if (type != nullptr && *type == "file") {
          row.kind = msg::DisabledKind::file;
          // A file row has its path in "src", while collect_disabled filled the row from "value",
          // so the value is replaced.
          row.value = file_source(entry);
        }
      }
    }
    r.disabled.insert(r.disabled.end(), rows.begin(), rows.end());
  }
  r.description = text_member(value, "description");
  return out;
}

namespace {

// One entry of a "variable" array, in order; `index` counts the entries kept and the disabled
// rows so far, which is where each disabled row is put back.
void read_variable(const json& entry, Variables& out, std::uint32_t& index, report::Report& report) {
  // Looked up before the disabled test because both paths need it. Import of a whole tree and
  // import of a streamed text both come through here, so the rules for secrets are the same in
  // each.
  const auto* key = find_string(entry, "key");
  if (entry.is_object() && is_true(entry, "disabled")) {
    if (key == nullptr) return;
    const auto* type = find_string(entry, "type");
    // A disabled secret keeps its name, never its value.
    const bool secret = type != nullptr && *type == "secret";
    // The row takes the current index and then moves it on, so two disabled rows in succession get
    // successive positions. For A, B (disabled), C (disabled), B gets 1 and C gets 2.
    out.disabled.push_back({msg::DisabledKind::variable, *key, secret ? std::string() : string_or_empty(entry, "value"),
                            index++});
    return;
  }
  if (!entry.is_object() || key == nullptr) {
    report::note(report, "variable", "a variable entry with no name", Outcome::Skipped);
    return;
  }
  // Moves only once the entry is sure to be kept. An entry with no name has already returned, and
  // counting it would shift every later disabled row.
  ++index;
  const auto* type = find_string(entry, "type");
  if (type != nullptr && *type == "secret") {
    out.variables.emplace_back(*key, api_core::vars::value::Secret{});
    const auto* value = find_string(entry, "value");
    // The secret is created without its value in either case; the note is written only when the
    // source had a value to lose.
    if (value != nullptr && !value->empty())
      report::note(report, fmt::format("variable {}", *key),
                   "a secret variable's value, which needs setting again", Outcome::Lost);
    return;
  }
  out.variables.emplace_back(*key, api_core::vars::value::Text{string_or_empty(entry, "value")});
}

}  // namespace

// The index starts at zero for each array and is carried from entry to entry. import_split keeps
// an index of its own for the same purpose when it reads the variables from a stream.
Variables read_variables(const json& object, report::Report& report) {
  Variables out;
  const auto* entries = find_array(object, "variable");
  if (entries == nullptr) return out;
  std::uint32_t index = 0;
  for (const auto& entry : *entries) read_variable(entry, out, index, report);
  return out;
}

// Turns each event's "exec" lines into one script and files it under the moment it runs, accepting
// two spellings for each. If several events with text name the same moment, the last one stays.
Scripts read_events(const json& object, report::Report& report) {
  Scripts out;
  const auto* events = find_array(object, "event");
  if (events == nullptr) return out;
  for (const auto& event : *events) {
    std::string text;
    const json* script = find(event, "script");
    if (const json* exec = script != nullptr ? find_array(*script, "exec") : nullptr) {
      bool first = true;
      for (const auto& line : *exec) {
        if (!line.is_string()) continue;
        // The flag is needed because the first line may be empty: ["", "x"] must give a newline
        // followed by "x", and a test for empty `text` would lose that newline.
        if (!first) text += '\n';
        first = false;
        text += line.get<std::string>();
      }
    }
    // Blank scripts are dropped before "listen" is read. An empty event therefore neither
    // overwrites a script already found nor causes a note about an unknown name.
    if (api_core::text::trim_white_space(text).empty()) continue;
    const std::string listen = string_or_empty(event, "listen");
    if (listen == "prerequest" || listen == "pre-request") {
      out.pre_request = std::move(text);
    } else if (listen == "test" || listen == "post-response") {
      out.post_response = std::move(text);
    } else {
      report::note(report, listen, "an event this build does not listen for", Outcome::Skipped);
    }
  }
  return out;
}

namespace {

// An auth block's entries come as v2.1's array of {key, value} rows (the first row of a key
// decides) or as v2.0's object of named members.
const json* auth_entry(const json* entries, std::string_view key) {
  if (entries == nullptr) return nullptr;
  if (entries->is_object()) return find(*entries, key);
  if (!entries->is_array()) return nullptr;
  for (const auto& entry : *entries) {
    const auto* k = find_string(entry, "key");
    if (k == nullptr || *k != key) continue;
    // Returns at the first row with this key, even if that row has no "value", so a later
    // duplicate is never consulted.
    return find(entry, "value");
  }
  return nullptr;
}

}  // namespace

// Gives a value only for a string; a number or boolean counts as absent. Nullopt is kept apart
// from an empty string so that read_auth can tell a missing username or token from a blank one.
std::optional<std::string> entry_value(const json* entries, std::string_view key) {
  const json* v = auth_entry(entries, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Stores the credential in `secrets` and returns a reference to put in its place in the auth
// block, so the model holds a name and not the value.
std::string secret_reference(const std::string& value, std::string_view base,
                             std::string_view source, std::vector<curl::ImportedSecret>& secrets) {
  // An empty value needs no secret, and the mask is not a credential, so both come back unchanged
  // and nothing is stored.
  if (value.empty() || value == credentials::kRedacted) return value;
  // A value that masking keeps is one reference already.
  if (credentials::mask_secret(value) == value) return value;
  std::string name(base);
  // Looks for a free name or one that already holds this value. With base "api_key", the value k1
  // is stored as api_key, a different k2 as api_key_2, and a second k1 uses api_key again. The
  // loop ends because every round tries a new name and the list is finite.
  for (std::uint64_t counter = 2;; ++counter) {
    const auto it = std::ranges::find_if(secrets, [&](const auto& s) { return s.name == name; });
    if (it == secrets.end()) {
      secrets.push_back({name, value, std::string(source)});
      break;
    }
    if (it->value == value) break;
    name = fmt::format("{}_{}", base, counter);
  }
  // Doubled braces are how fmt writes literal ones, so the name api_key comes out as
  // "{{api_key}}".
  return fmt::format("{{{{{}}}}}", name);
}

namespace {

// One auth block being read: its entries, and the place its credentials and notes go.
class PostmanAuthBlock {
 public:
  // Keeps references to the type, the secrets and the report, and a pointer into the document, so
  // it must not outlive any of them. read_auth makes it as a local for a single block.
  PostmanAuthBlock(const std::string& type, const json* entries,
                   std::vector<curl::ImportedSecret>& secrets, report::Report& report)
      : type_(type), entries_(entries), secrets_(secrets), report_(report) {}

  // An absent entry and an empty one both read as "". Where the difference matters, call
  // entry_value directly.
  std::string text(std::string_view key) const { return entry_value(entries_, key).value_or(""); }
  // The first of two spellings that is present.
  std::string text(std::string_view key, std::string_view other) const {
    // The first spelling wins when it is present, even if it is empty; the second is tried only
    // when the first is absent.
    if (auto v = entry_value(entries_, key)) return *v;
    return text(other);
  }
  // Accepts the boolean true and the string "true". Any other value, an absent entry included,
  // counts as not set.
  bool is_set(std::string_view key) const {
    const json* v = auth_entry(entries_, key);
    return v != nullptr && ((v->is_boolean() && v->get<bool>()) || (v->is_string() && *v == "true"));
  }

  // A credential moved into the secrets. A masked value cannot be sent and is named, so the user
  // knows to set it again.
  std::string secret(std::string_view key, std::string_view base) {
    return secret_value(text(key), key, base);
  }
  // Takes the value separately from its key for callers that have already looked it up to see
  // whether it is there. `key` names the entry in the note, and `base` is the name the secret
  // starts from. A masked value is noted, and secret_reference then hands it back as it is.
  std::string secret_value(const std::string& value, std::string_view key, std::string_view base) {
    if (value == credentials::kRedacted)
      report::note(report_, fmt::format("{} {}", type_, key), "a masked value, which needs setting again",
                   Outcome::Lost);
    return secret_reference(value, base,
                            fmt::format("the {} auth block", type_ == "apikey" ? "api key" : type_), secrets_);
  }

  void note(std::string_view key, std::string_view reason, Outcome outcome) {
    report::note(report_, fmt::format("{} {}", type_, key), reason, outcome);
  }

  // Names every entry with a value that is neither read nor one of the `quiet` keys (those the
  // sender works out for itself, or labels with no effect on what is sent).
  void note_unread(std::initializer_list<std::string_view> read,
                   std::initializer_list<std::string_view> quiet) {
    auto visit = [&](std::string_view key, const json& value) {
      if (std::ranges::find(read, key) != read.end() || std::ranges::find(quiet, key) != quiet.end())
        return;
      // Null, "", false and empty arrays or objects count as not set, so a block that merely lists
      // its defaults causes no notes. A number is reported even when it is zero.
      const bool empty = value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
                         (value.is_boolean() && !value.get<bool>()) ||
                         ((value.is_array() || value.is_object()) && value.empty());
      if (!empty) note(key, "not carried: the model has no place for this setting", Outcome::Lost);
    };
    if (entries_ == nullptr) return;
    if (entries_->is_object()) {
      for (const auto& [key, value] : entries_->items()) visit(key, value);
    } else if (entries_->is_array()) {
      // Each key is visited once, at its first row with a value. The views point at strings inside
      // the document, which outlives this loop.
      std::vector<std::string_view> seen;
      for (const auto& entry : *entries_) {
        const auto* key = find_string(entry, "key");
        const json* value = find(entry, "value");
        if (key == nullptr || value == nullptr || std::ranges::find(seen, *key) != seen.end()) continue;
        seen.push_back(*key);
        visit(*key, *value);
      }
    }
  }

 private:
  const std::string& type_;
  const json* entries_;
  std::vector<curl::ImportedSecret>& secrets_;
  report::Report& report_;
};

// Reads only the entries that the chosen grant needs, and moves the password or refresh token into
// the secrets on the way. Every kind without a branch of its own ends as an authorization code
// grant.
auth::OAuthGrant oauth_grant(PostmanAuthBlock& block) {
  const std::string kind = block.text("grant_type");
  const std::string token_url = block.text("accessTokenUrl");
  if (kind == "client_credentials") return auth::ClientCredentials{token_url};
  if (kind == "password_credentials")
    return auth::Password{token_url, block.text("username"), block.secret("password", "oauth2_password")};
  if (kind == "refresh_token")
    return auth::Refresh{token_url, block.secret("refreshToken", "oauth2_refresh_token")};
  if (kind == "device_code") return auth::Device{block.text("deviceAuthUrl"), token_url};
  // The two notes tell the user that the grant was changed. An empty kind and the two
  // authorization code kinds get none, since they match what is returned.
  if (kind == "implicit")
    block.note("grant_type", "approximated: the implicit grant is read as an authorization code grant",
               Outcome::Approximated);
  else if (!kind.empty() && kind != "authorization_code" && kind != "authorization_code_with_pkce")
    block.note("grant_type", "approximated: a grant this build does not model is read as an authorization code grant",
               Outcome::Approximated);
  return auth::Code{block.text("authUrl"), token_url, block.text("redirect_uri")};
}

}  // namespace

// Picks the scheme by "type" and fills it from the entries, moving credentials into `secrets`. The
// caller chooses the fallback for a block that names no type: folders and requests pass Inherit,
// while the collection passes None because it has no parent.
auth::AuthConfig read_auth(const json& object, const auth::AuthConfig& fallback,
                           std::vector<curl::ImportedSecret>& secrets, report::Report& report) {
  const json* block = find(object, "auth");
  const std::string* type_text = block != nullptr ? find_string(*block, "type") : nullptr;
  const std::string type = type_text != nullptr ? *type_text : std::string();
  if (type.empty()) return fallback;
  // The entries are stored under a member named after the type itself, as in {"type": "bearer",
  // "bearer": [...]}.
  const json* entries = find(*block, type);
  // Entries of any other shape are treated as absent, so the branches below need to handle only a
  // missing value.
  if (entries != nullptr && !entries->is_array() && !entries->is_object()) entries = nullptr;
  PostmanAuthBlock fields(type, entries, secrets, report);
  // A block that names a scheme which cannot be used sends nothing: inheriting instead would send
  // the parent's credentials where the source asked for another scheme.
  const auth::AuthConfig unusable = auth::None{};
  if (type == "noauth") return auth::None{};
  if (type == "basic") {
    // A missing username makes the block unusable, whereas a missing password is read as an empty
    // one.
    auto username = entry_value(entries, "username");
    if (!username) {
      report::note(report, type, "the auth block is missing a username", Outcome::Lost);
      return unusable;
    }
    return auth::Basic{*username, fields.secret_value(entry_value(entries, "password").value_or(""),
                                                      "password", "basic_password")};
  }
  if (type == "bearer") {
    auto token = entry_value(entries, "token");
    if (!token) {
      report::note(report, type, "the auth block names no token", Outcome::Lost);
      return unusable;
    }
    return auth::Bearer{fields.secret_value(*token, "token", "auth_token")};
  }
  if (type == "apikey") {
    auto key = entry_value(entries, "key");
    auto value = entry_value(entries, "value");
    if (!key || !value) {
      report::note(report, type, "the auth block is missing a key or a value", Outcome::Lost);
      return unusable;
    }
    const auto in = entry_value(entries, "in");
    // Only the exact word "query" puts the key in the URL; an absent or different "in" means a
    // header.
    const bool query = in && *in == "query";
    // Made before the two forms part, so the raw header and the API key both hold the reference
    // and not the value.
    std::string reference = fields.secret_value(*value, "value", "api_key");
    // The whole Authorization header is how the export writes a raw value.
    if (!query && *key == "Authorization") return auth::Raw{std::move(reference)};
    return auth::ApiKey{*key, std::move(reference),
                        query ? auth::ApiKeyPlacement::query : auth::ApiKeyPlacement::header};
  }
  if (type == "digest") {
    auth::Digest d{fields.text("username"), fields.secret("password", "digest_password")};
    // The sender takes these from the server's challenge.
    fields.note_unread({"username", "password"}, {"realm", "nonce", "algorithm", "qop", "nonceCount",
                                                  "clientNonce", "opaque", "disableRetryRequest"});
    return d;
  }
  if (type == "ntlm") {
    auth::Ntlm n{fields.text("username"), fields.secret("password", "ntlm_password"), fields.text("domain"),
                 fields.text("workstation")};
    fields.note_unread({"username", "password", "domain", "workstation"}, {"disableRetryRequest"});
    return n;
  }
  if (type == "awsv4") {
    auth::AwsSigV4 a{fields.text("accessKey"), fields.secret("secretKey", "aws_secret_key"),
                     fields.secret("sessionToken", "aws_session_token"), fields.text("region"),
                     fields.text("service")};
    // The setting is also in the read list below, so it gets this note and not a second, general
    // one.
    if (fields.is_set("addAuthDataToQuery"))
      fields.note("addAuthDataToQuery", "approximated: the signature is sent in headers, not in the query",
                  Outcome::Approximated);
    fields.note_unread({"accessKey", "secretKey", "sessionToken", "region", "service", "addAuthDataToQuery"}, {});
    return a;
  }
  if (type == "oauth2") {
    auth::OAuth2 o;
    o.grant = oauth_grant(fields);
    o.client_id = fields.text("clientId", "client_id");
    // Postman writes clientId and clientSecret; older exports (and ours) client_id and client_secret.
    o.client_secret = fields.secret(entry_value(entries, "clientSecret") ? "clientSecret" : "client_secret",
                                    "oauth2_client_secret");
    o.scope = fields.text("scope");
    o.token = fields.secret("accessToken", "oauth2_token");
    // An absent prefix and "Bearer" already match what is sent, so only another prefix is
    // reported. The same goes for the placement below, with "header" as the default.
    if (const auto prefix = fields.text("headerPrefix"); !prefix.empty() && prefix != "Bearer")
      fields.note("headerPrefix", "not carried: the token is sent after Bearer", Outcome::Lost);
    if (const auto place = fields.text("addTokenTo"); !place.empty() && place != "header")
      fields.note("addTokenTo", "not carried: the token is sent in the Authorization header", Outcome::Lost);
    fields.note_unread({"grant_type", "accessTokenUrl", "authUrl", "redirect_uri", "username", "password",
                        "refreshToken", "deviceAuthUrl", "clientId", "client_id", "clientSecret",
                        "client_secret", "scope", "accessToken", "headerPrefix", "addTokenTo"},
                       // Labels, the state and PKCE values made afresh for each run, and facts of
                       // the cached token.
                       {"tokenName", "tokenType", "useBrowser", "state", "challengeAlgorithm",
                        "code_verifier", "client_authentication", "tokenId", "id", "timestamp",
                        "expires_in", "refresh_token", "refreshTokenUrl", "authRequestParams",
                        "tokenRequestParams", "refreshRequestParams"});
    return o;
  }
  // An unknown scheme gives None and not the fallback, so the request does not pick up its
  // parent's credentials.
  report::note(report, type, "an auth type this build does not model", Outcome::Lost);
  return unusable;
}

namespace {

// A recorded status; larger numbers than any status line holds are capped, never wrapped.
std::uint16_t status_of(const json& response) {
  const json* code = find(response, "code");
  // A missing, negative or non-integer code is recorded as 200.
  if (code == nullptr || !code->is_number_unsigned()) return 200;
  // The limit is applied in 64 bits, before the cast: 70000 becomes 999, where a bare cast would
  // wrap it to 4464.
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(code->get<std::uint64_t>(), 999));
}

// Every example gets a new id, and `recorded_at` is the time of this import, not a time from the
// document. Notes go to the report of the request the example belongs to.
tree::Example read_example(const json& entry, report::Report& report) {
  tree::Example e;
  e.id = api_core::uuid::Uuid::new_v4();
  e.recorded_at = api_core::time::OffsetDateTime::now_utc();
  e.name = entry.is_object() && find_string(entry, "name") ? *find_string(entry, "name") : "Example";
  const json* inner = find(entry, "response");
  // The recorded response may be nested under "response" or be the entry itself, so the fields
  // below are read from whichever applies. The name and "originalRequest" are always read from the
  // entry.
  const json& response = inner != nullptr && inner->is_object() ? *inner : entry;
  e.response.status = status_of(response);
  e.response.status_text = string_or_empty(response, "status");
  e.response.headers = read_headers(find(response, "header"), report);
  e.response.body = text_body(string_or_empty(response, "body"));
  if (const json* original = find(entry, "originalRequest"))
    e.request = convert_request(*original, report).request;
  return e;
}

// Only a missing or non-string name gives "Unnamed"; an empty name is kept.
std::string item_name(const json& entry) {
  const auto* name = find_string(entry, "name");
  return name != nullptr ? *name : std::string("Unnamed");
}

}  // namespace

namespace {

// The item's transfer options as its own settings: what the model has a place for is carried,
// the rest is named.
api_core::model::settings::TransportConfig read_behavior(const json& holder, report::Report& report) {
  const json* behavior = find(holder, "protocolProfileBehavior");
  if (behavior == nullptr || !behavior->is_object() || behavior->empty()) return api_core::model::settings::Inherit{};
  api_core::model::settings::RequestSettings settings;
  for (const auto& [key, value] : behavior->items()) {
    // Each branch tests the value's type along with the key, so a known key with an unexpected
    // type falls through to the last branch and is noted, not converted.
    if (key == "followRedirects" && value.is_boolean()) {
      settings.follow_redirects = value.get<bool>();
    } else if (key == "maxRedirects" && value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX) {
      // The range was checked in 64 bits just above, so this narrowing cannot change the number.
      settings.max_redirects = value.get<std::uint32_t>();
    } else if (key == "strictSSL" && value.is_boolean()) {
      settings.tls_verify = value.get<bool>();
    } else if (key == "disableUrlEncoding" && value.is_boolean()) {
      // The source states what is disabled and the model what is enabled, hence the negation here
      // and for cookies.
      settings.encode_url = !value.get<bool>();
    } else if (key == "disableCookies" && value.is_boolean()) {
      settings.cookies = !value.get<bool>();
    } else {
      report::note(report, fmt::format("protocolProfileBehavior {}", key),
                   "not carried: the model has no place for this setting", Outcome::Lost);
    }
  }
  // If none of the members could be carried, the node inherits, just as if the block were absent;
  // the notes already name what was left out.
  if (settings.sets_nothing()) return api_core::model::settings::Inherit{};
  return settings;
}

// A request's own "proxy" block as its proxy setting: the host and port it names (8080 when
// none). Its "match" patterns cannot be carried (the setting holds one proxy for every URL), and
// neither can "tunnel" when set, so both are named.
void read_proxy(const json& request, api_core::model::settings::TransportConfig& settings, report::Report& report) {
  // Adds to settings that are already filled in, so it must run after read_behavior, whose result
  // would otherwise replace the proxy.
  const json* proxy = find(request, "proxy");
  if (proxy == nullptr || !proxy->is_object() || is_true(*proxy, "disabled")) return;
  const auto* host = find_string(*proxy, "host");
  if (host == nullptr || api_core::text::trim_white_space(*host).empty()) {
    report::note(report, "proxy", "a proxy with no host, so the request connects directly", Outcome::Lost);
    return;
  }
  std::string port = "8080";
  // The port may be a number or a non-empty string; anything else leaves 8080.
  if (const json* p = find(*proxy, "port"); p != nullptr && p->is_number_unsigned()) port = std::to_string(p->get<std::uint64_t>());
  else if (p != nullptr && p->is_string() && !p->get_ref<const std::string&>().empty()) port = p->get<std::string>();
  const std::string_view trimmed = api_core::text::trim_white_space(*host);
  // The proxy is added to the request's existing settings and the whole is written back, so
  // redirect or TLS choices read earlier are kept.
  auto own = settings.own();
  own.proxy = fmt::format("{}{}:{}", trimmed.find("://") == std::string_view::npos ? "http://" : "", trimmed, port);
  settings = own;
  // The pattern compared with here matches every http and https URL, so nothing is lost and no
  // note is needed.
  if (const auto* match = find_string(*proxy, "match"); match != nullptr && *match != "http+https://*/*")
    report::note(report, fmt::format("proxy match {}", *match),
                 "the request's proxy is used for every URL it sends to, not only for those this pattern matches",
                 Outcome::Approximated);
  if (is_true(*proxy, "tunnel"))
    report::note(report, "proxy tunnel", "the proxy is asked to tunnel only for https URLs, as this build always does",
                 Outcome::Approximated);
}

// One entry of an item array at `depth`; its position in the array gives `order`.
void walk_entry(const json& entry, std::int64_t order, std::vector<tree::Folder>& folders,
                std::vector<tree::RequestNode>& requests, std::vector<curl::ImportedSecret>& secrets,
                report::Report& report, std::size_t depth) {
  const std::string name = item_name(entry);
  // An "item" array, even an empty one, makes the entry a folder, and this is tested before
  // "request".
  if (const json* children = find_array(entry, "item")) {
    tree::Folder f;
    f.id = api_core::uuid::Uuid::new_v4();
    f.name = name;
    f.description = text_member(entry, "description");
    f.order = order;
    // The folder's own notes and those of its children are gathered apart because they take
    // different prefixes: "name: " for the folder itself, "name / " for what lies below it.
    report::Report own;
    auto vars = read_variables(entry, own);
    f.variables = std::move(vars.variables);
    f.disabled = std::move(vars.disabled);
    auto scripts = read_events(entry, own);
    f.pre_request_script = std::move(scripts.pre_request);
    f.post_response_script = std::move(scripts.post_response);
    f.auth = read_auth(entry, auth::Inherit{}, secrets, own);
    f.settings = read_behavior(entry, own);
    append_prefixed(report, std::move(own), name + ": ");
    report::Report below;
    // Goes back into walk_items one level deeper, which is where the depth limit is checked.
    // `secrets` is shared by the whole tree, so equal credentials can share one reference and
    // different ones get different names.
    walk_items(*children, f.folders, f.requests, secrets, below, depth + 1);
    append_prefixed(report, std::move(below), name + " / ");
    folders.push_back(std::move(f));
    return;
  }
  const json* request = find(entry, "request");
  if (request == nullptr) {
    report::note(report, name, "the item has neither a request nor child items", Outcome::Lost);
    return;
  }
  tree::RequestNode node;
  node.id = api_core::uuid::Uuid::new_v4();
  node.name = name;
  node.order = order;
  report::Report notes;
  auto converted = convert_request(*request, notes);
  node.request = std::move(converted.request);
  node.request.name = name;
  // The GraphQL query becomes the node's protocol; the other modes leave the protocol at its
  // default.
  if (converted.graphql) node.protocol = api_core::protocol::ProtocolRequest{*std::move(converted.graphql)};
  if (!request->is_string()) {
    if (const json* responses = find_array(entry, "response"))
      for (const auto& r : *responses) node.examples.push_back(read_example(r, notes));
    // Auth and proxy belong to the request object, while the transfer options and scripts belong
    // to the item around it, hence the two different sources here.
    node.auth = read_auth(*request, auth::Inherit{}, secrets, notes);
    node.settings = read_behavior(entry, notes);
    read_proxy(*request, node.settings, notes);
    auto scripts = read_events(entry, notes);
    node.pre_request_script = std::move(scripts.pre_request);
    node.post_response_script = std::move(scripts.post_response);
  }
  append_prefixed(report, std::move(notes), name + ": ");
  requests.push_back(std::move(node));
}

}  // namespace

// Calls walk_entry for each entry, which calls back for folders, so depth grows by one per folder
// from 0 at the top. Folders and requests go to separate lists, and their shared `order` keeps how
// they were mixed.
void walk_items(const json& items, std::vector<tree::Folder>& folders,
                std::vector<tree::RequestNode>& requests, std::vector<curl::ImportedSecret>& secrets,
                report::Report& report, std::size_t depth) {
  // Tested before the depth, so an empty folder at the limit causes no note.
  if (!items.is_array() || items.empty()) return;
  // Items at exactly kMaxItemDepth are still read. Beyond it the whole list is left out under one
  // note, which also bounds the recursion.
  if (depth > kMaxItemDepth) {
    report::note(report, fmt::format("item {}", 0), "the folder tree is nested too deeply",
                 Outcome::Lost);
    return;
  }
  std::int64_t position = 0;
  // The first three entries get the orders 0, 1024 and 2048. An entry that turns out unusable
  // still uses up its position.
  for (const auto& entry : items) walk_entry(entry, position++ * 1024, folders, requests, secrets, report, depth);
}

// Fails only when the document is not an object or check_depth refuses the result; every other
// problem becomes a note in the report.
std::expected<Imported, std::string> import_document(const json& document) {
  if (!document.is_object()) return std::unexpected(std::string("the document is not a JSON object"));
  Imported out;
  auto& c = out.collection;
  c.id = api_core::uuid::Uuid::new_v4();
  c.name = text_member(document, "info", "name").value_or("Imported collection");
  c.description = text_member(document, "info", "description");
  auto vars = read_variables(document, out.report);
  c.variables = std::move(vars.variables);
  c.disabled = std::move(vars.disabled);
  auto scripts = read_events(document, out.report);
  c.pre_request_script = std::move(scripts.pre_request);
  c.post_response_script = std::move(scripts.post_response);
  // The collection's auth is read before any item, so its credentials are the first to claim the
  // plain secret names, and a different value further down gets a numbered one.
  c.auth = read_auth(document, auth::None{}, out.secrets, out.report);
  c.settings = read_behavior(document, out.report);
  if (const json* items = find_array(document, "item")) {
    walk_items(*items, c.folders, c.requests, out.secrets, out.report, 0);
  } else {
    report::note(out.report, "item", "the document has no item array, so it holds no requests",
                 Outcome::Lost);
  }
  // Runs last because it examines the finished collection.
  if (auto depth = check_depth(c); !depth) return std::unexpected(std::move(depth.error()));
  return out;
}

namespace {

std::expected<json, std::string> parse(std::string_view text) {
  auto document = detail::parse_document(text);
  if (!document) return std::unexpected(fmt::format("the file is not valid JSON: {}", document.error()));
  if (!document->is_object()) return std::unexpected(std::string("the document is not a JSON object"));
  return document;
}

// The document without its top-level items and variables, which are read one at a time
// afterwards: a large collection is never held as a value tree whole, only one top-level item or
// variable at a time.
constexpr std::string_view kStreamed[] = {"item", "variable"};

// The order of kStreamed fixes the indexes that import_split uses: 0 for "item" and 1 for
// "variable". Changing one without the other would stream the wrong array.
std::expected<detail::SplitDocument, std::string> parse_split(std::string_view text) {
  auto split = detail::parse_document_without(text, kStreamed);
  if (!split) return std::unexpected(fmt::format("the file is not valid JSON: {}", split.error()));
  if (!split->document.is_object()) return std::unexpected(std::string("the document is not a JSON object"));
  return split;
}

// As import_document, with the top-level items and variables taken from the text as they are
// read. The variables' notes come first, as import_document writes them.
std::expected<Imported, std::string> import_split(std::string_view text, const detail::SplitDocument& split) {
  // Reads everything except the streamed entries. parse_split has already made sure the document
  // is an object, so that refusal cannot come up here, where `value()` would throw.
  auto out = import_document(split.document).value();
  auto& c = out.collection;
  if (find_array(split.document, "variable") != nullptr) {
    Variables vars;
    // Kept apart from `out.report`, which already has the notes on scripts and auth, so that these
    // can be put in front of them.
    report::Report notes;
    std::uint32_t index = 0;
    // A variable of the model is several times the size of its entry in the text; growing the
    // list by doubling would hold one and a half lists at the peak.
    vars.variables.reserve(split.keyed[1]);
    // Called once for each element, so the index lives outside the lambda and carries on from one
    // call to the next, as in read_variables.
    const detail::ElementSink variable = [&](json&& entry) { read_variable(entry, vars, index, notes); };
    detail::stream_elements(text, "variable", split.occurrences[1], variable);
    c.variables = std::move(vars.variables);
    c.disabled = std::move(vars.disabled);
    out.report.insert(out.report.begin(), std::make_move_iterator(notes.begin()),
                      std::make_move_iterator(notes.end()));
  }
  // import_document has already noted the missing array and checked the depth, so nothing is left
  // to do.
  if (find_array(split.document, "item") == nullptr) return out;
  std::int64_t position = 0;
  const detail::ElementSink sink = [&](json&& entry) {
    // Uses the same spacing and starting depth as walk_items, so a streamed document gets the same
    // orders as one read whole.
    walk_entry(entry, position++ * 1024, c.folders, c.requests, out.secrets, out.report, 0);
  };
  detail::stream_elements(text, "item", split.occurrences[0], sink);
  // Needed again although import_document made this check, because the items were not in the
  // collection then.
  if (auto depth = check_depth(c); !depth) return std::unexpected(std::move(depth.error()));
  return out;
}

}  // namespace

// The text is read once for the reduced document and again for each streamed array, so it must
// stay valid until this returns.
std::expected<Imported, std::string> import(std::string_view text) {
  auto split = parse_split(text);
  if (!split) return std::unexpected(std::move(split.error()));
  return import_split(text, *split);
}

std::expected<ImportedEnvironment, std::string> parse_environment(std::string_view text) {
  auto document = parse(text);
  if (!document) return std::unexpected(std::move(document.error()));
  ImportedEnvironment out;
  auto& e = out.environment;
  e.id = api_core::uuid::Uuid::new_v4();
  e.name = text_member(*document, "name").value_or("Imported environment");
  const json* values = find_array(*document, "values");
  if (values == nullptr) {
    // A missing array still gives an environment, empty and with a note, not an error.
    report::note(out.report, "values", "the document has no values array, so it holds no variables",
                 Outcome::Lost);
    return out;
  }
  for (const auto& entry : *values) {
    const auto* key = find_string(entry, "key");
    if (key == nullptr) {
      report::note(out.report, "variable", "a variable entry with no name", Outcome::Skipped);
      continue;
    }
    const json* enabled = find(entry, "enabled");
    // Only a literal false turns a variable off; a missing or non-boolean "enabled" leaves it on.
    // Variables that are off stay in the same list with their flag, so no positions have to be
    // worked out.
    const bool on = enabled == nullptr || !enabled->is_boolean() || enabled->get<bool>();
    const json* value = find(entry, "value");
    std::string text;
    if (value != nullptr && value->is_string())
      text = value->get<std::string>();
    else if (value != nullptr && !value->is_null())
      text = value->dump(-1, ' ', false, json::error_handler_t::replace);
    const auto* type = find_string(entry, "type");
    if (type != nullptr && *type == "secret") {
      e.variables.push_back({*key, api_core::vars::value::Secret{}, on});
      if (!text.empty())
        report::note(out.report, fmt::format("variable {}", *key),
                     "a secret variable's value, which needs setting again", Outcome::Lost);
      continue;
    }
    e.variables.push_back({*key, api_core::vars::value::Text{std::move(text)}, on});
  }
  return out;
}

// Tells the two formats apart by their top-level members. A document with both "requests" and
// "item" and no top-level "_postman_id" is read as version 2, so the reduced document has to keep
// its "item" key for this test to work.
std::expected<Imported, std::string> import_any(std::string_view text) {
  auto split = parse_split(text);
  if (!split) return std::unexpected(std::move(split.error()));
  const json& document = split->document;
  // Version 1 reads no top-level items, so the document without them serves it whole.
  if (document.contains("_postman_id") || (document.contains("requests") && !document.contains("item")))
    return postman_v1::import_v1(document);
  return import_split(text, *split);
}

}  // namespace api_format::postman
