/*
 * Turns the text of an HTTP archive into a collection with one folder, holding a request for each
 * entry that recorded one, and a report of what was lost or approximated. import_with_report
 * parses the text and builds the entries in order: name and URL, method, headers, cookies, body.
 * An entry then either becomes a WebSocket request or takes its recorded response as an example,
 * not both. The helpers change the same headers and append to the same report, so their order
 * matters. Missing or wrongly typed members of an entry give defaults or a note rather than an
 * error.
 */
#include "api_format/har.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "api_core/base64.hpp"
#include "api_core/http/body.hpp"
#include "api_core/protocol/request.hpp"
#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "api_format/depth.hpp"
#include "api_format/push_header.hpp"
#include "document.hpp"

namespace api_format::har {
namespace {

namespace h = api_core::http::headers;
namespace tree = api_core::model::tree;
using detail::find;
using detail::find_string;
using nlohmann::json;
using report::Outcome;

// Stands in for a missing member, so that member can return a reference and lookups can be chained
// without null checks.
const json kNull;

// The reference points into `object` or to kNull, so it must not outlive the document. A missing
// member and a recorded JSON null look the same to the caller.
const json& member(const json& object, std::string_view name) {
  const auto* value = find(object, name);
  return value != nullptr ? *value : kNull;
}

// Anything but an array gives no headers, and elements that are not objects are skipped. A name or
// value that is missing or not a string is passed on as empty text.
h::Headers header_array(const json& value) {
  h::Headers out;
  if (!value.is_array()) return out;
  for (const auto& element : value) {
    if (!element.is_object()) continue;
    const auto* name = find_string(element, "name");
    const auto* text = find_string(element, "value");
    push_header(out, name != nullptr ? *name : "", text != nullptr ? *text : "");
  }
  return out;
}

// A missing text and an empty one both give a Bytes body of length zero, which is a different body
// kind from Empty.
api_core::http::body::Body text_body(const std::string* text) {
  if (text == nullptr) return api_core::http::body::Bytes{};
  return api_core::http::body::Bytes{std::vector<std::uint8_t>(text->begin(), text->end())};
}

// A type that from_bytes refuses as a header value leaves the headers as they were.
void set_content_type(h::Headers& headers, const std::string& type) {
  auto value = h::HeaderValue::from_bytes(std::vector<std::uint8_t>(type.begin(), type.end()));
  if (value) headers.set(h::HeaderName::literal("Content-Type"), *std::move(value));
}

// Whether the recorded Content-Type names the media type `type` does: the recorded header then
// stays, with what only it carries (a multipart boundary, for one, which postData.mimeType
// often leaves out and without which the body cannot be parsed).
bool same_media_type(const h::Headers& headers, std::string_view type) {
  // Parameters are not compared, so "multipart/form-data" matches a recorded "multipart/form-data;
  // boundary=x". A type that does not parse counts as different, and the caller then writes it
  // over the recorded header.
  const auto b = api_core::http::body::MediaType::parse(type);
  if (!b) return false;
  for (const auto& entry : headers) {
    if (!h::names_match(entry.name.as_str(), "Content-Type")) continue;
    const auto a = api_core::http::body::MediaType::parse(entry.value.to_text());
    // The first Content-Type header decides; a later one is not looked at.
    return a && a->type == b->type && a->subtype == b->subtype;
  }
  return false;
}

// An archive whose request lists the cookies it sent but holds no Cookie header (some tools
// leave that header out of what they record): the header is made from the list, as sent.
void add_recorded_cookies(h::Headers& headers, const json& cookies) {
  // A recorded Cookie header wins over the list, so the headers must be filled before this call.
  if (!cookies.is_array() || cookies.empty() || headers.contains("Cookie")) return;
  std::string line;
  for (const auto& cookie : cookies) {
    const auto* name = find_string(cookie, "name");
    // Cookies without a name are skipped, and a missing value is written as empty: a with "1"
    // followed by b without a value gives "a=1; b=".
    if (name == nullptr || name->empty()) continue;
    const auto* value = find_string(cookie, "value");
    if (!line.empty()) line += "; ";
    line += *name + "=" + (value != nullptr ? *value : std::string());
  }
  // A list of nameless cookies adds no header at all, rather than an empty one.
  if (!line.empty()) push_header(headers, "Cookie", line);
}

// A recorded status: a plain integer of at least 1, capped at 999.
std::optional<std::uint16_t> status_of(const json& response) {
  // The JSON reader stores non-negative integers as unsigned, so -1, 200.5 and "200" fail this
  // test and give no status, as 0 does.
  const auto& status = member(response, "status");
  if (status.is_number_unsigned()) {
    const auto value = status.get<std::uint64_t>();
    // The cap comes before the narrowing to 16 bits: 65736 becomes 999, where a bare cast would
    // wrap it to 200.
    if (value >= 1) return static_cast<std::uint16_t>(std::min<std::uint64_t>(value, 999));
  }
  return std::nullopt;
}

// The request is taken as it stands at the call, so its headers and body must be complete by then.
// The example's recorded_at is the time of the import, not a time read from the archive.
tree::Example example_of(std::size_t index, const api_core::http::message::Request& request,
                         const json& response, report::Report& notes) {
  tree::Example example;
  example.id = api_core::uuid::Uuid::new_v4();
  example.name = fmt::format("entry {}", index);
  example.request = request;
  example.recorded_at = api_core::time::OffsetDateTime::now_utc();
  const auto status = status_of(response);
  if (!status) note(notes, "status", "an entry with no status was imported as 0", Outcome::Approximated);
  example.response.status = status.value_or(0);
  example.response.headers = header_array(member(response, "headers"));
  const auto& content = member(response, "content");
  const auto* type = find_string(content, "mimeType");
  // The response's own Content-Type header wins; the content's mimeType only fills in for a
  // missing one.
  if (type != nullptr && !type->empty() && !example.response.headers.contains("Content-Type"))
    set_content_type(example.response.headers, *type);
  if (const auto* text = find_string(response, "statusText")) example.response.status_text = *text;
  example.response.body = text_body(find_string(content, "text"));
  // Recorders write a binary answer as Base64 and say so; the example keeps the answer's bytes.
  const auto* encoding = find_string(content, "encoding");
  const auto* text = find_string(content, "text");
  // The body already holds the recorded text at this point. A successful decode replaces it, while
  // a failed one leaves it in place and adds a note, so the example is kept either way.
  if (encoding != nullptr && text != nullptr && api_core::text::equals_ignoring_ascii_case(*encoding, "base64")) {
    auto decoded = api_core::base64::decode(*text, api_core::base64::Alphabet::standard,
                                            api_core::base64::Padding::optional);
    if (decoded) {
      example.response.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(decoded->begin(), decoded->end())};
    } else {
      note(notes, "response content",
           fmt::format("approximated: the content is marked Base64 but is not ({}), so it was kept as recorded",
                       decoded.error().message()),
           Outcome::Approximated);
    }
  }
  return example;
}

// A body recorded as `params` alone: form fields joined as the form type writes them, or the parts
// of a multipart form. A file part kept its name but, as recorders write them, seldom its content.
api_core::http::body::Body params_body(const json& params, const std::string* type, h::Headers& headers,
                                       report::Report& notes) {
  namespace body = api_core::http::body;
  // Tested as a prefix because parameters such as a boundary may follow the type. Without a type
  // the params are taken as plain form fields.
  const bool multipart = type != nullptr && api_core::text::ascii_lower(*type).starts_with("multipart/form-data");
  std::vector<std::pair<std::string, std::string>> pairs;
  body::Multipart form;
  // The caller has checked that `params` is an array. The order of the entries is kept, and a name
  // that occurs twice is kept twice.
  for (const auto& param : params) {
    if (!param.is_object()) continue;
    const auto* name = find_string(param, "name");
    const auto* value = find_string(param, "value");
    const auto* file_name = find_string(param, "fileName");
    const std::string n = name != nullptr ? *name : "";
    const std::string v = value != nullptr ? *value : "";
    if (!multipart) {
      pairs.emplace_back(n, v);
    } else if (file_name != nullptr) {
      // Only a file part without content is noted; an empty text field is an ordinary value.
      if (v.empty())
        note(notes, fmt::format("param {}", n),
             fmt::format("approximated: the file {} was recorded without its content, so it is sent empty", *file_name),
             Outcome::Approximated);
      form.parts.push_back({n, body::Upload{*file_name, std::vector<std::uint8_t>(v.begin(), v.end())}});
    } else {
      form.parts.push_back({n, body::Text{v}});
    }
  }
  // The fields a=1 and b=2 become the text "a=1&b=2". The Content-Type stays in this case, since
  // it still describes these bytes.
  if (!multipart) {
    const std::string text = api_core::url::form_urlencode(pairs);
    return body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
  }
  // The recorded boundary belongs to the recorded bytes; the send writes its own.
  headers.remove("content-type");
  return form;
}

// A WebSocket exchange as recorders write it: an upgrade to a ws or wss URL, its messages beside
// the entry. The request becomes a WebSocket request offering what the handshake offered, with
// the messages the page sent as its templates; the handshake's own headers are the client's to
// write, and the messages received are a recording, not part of the request.
bool is_websocket(const json& entry, const std::string& url) {
  // Either sign is enough: an entry typed "websocket" counts even when its URL was recorded with
  // an http or https scheme.
  const auto* type = find_string(entry, "_resourceType");
  if (type != nullptr && api_core::text::equals_ignoring_ascii_case(*type, "websocket")) return true;
  const auto lower = api_core::text::ascii_lower(url);
  return lower.starts_with("ws://") || lower.starts_with("wss://");
}

// Expects the node's headers to be filled already, and overwrites the method and body set from the
// recorded request.
void make_websocket(const json& entry, tree::RequestNode& node, report::Report& notes) {
  namespace protocol = api_core::protocol;
  protocol::ProtocolRequest::WebSocket socket;
  auto& headers = node.request.headers;
  for (const auto& header : headers) {
    const std::string_view value = header.value.as_byte_str();
    if (h::names_match(header.name.as_str(), "Sec-WebSocket-Protocol")) {
      // Splits the comma-separated offers. For "a, b" (length 4) the first round takes "a" and
      // moves start to 2; the second finds no comma, takes " b", trims it and moves start to 5,
      // which ends the loop. Empty items, as in "a,,b", are dropped.
      for (std::size_t start = 0; start <= value.size();) {
        auto comma = value.find(',', start);
        if (comma == std::string_view::npos) comma = value.size();
        const auto word = api_core::text::trim_white_space(value.substr(start, comma - start));
        if (!word.empty()) socket.subprotocols.emplace_back(word);
        start = comma + 1;
      }
    } else if (h::names_match(header.name.as_str(), "Sec-WebSocket-Extensions") &&
               api_core::text::ascii_lower(value).find("permessage-deflate") != std::string::npos) {
      socket.deflate = true;
    }
  }
  // Removed only after the loop above has read the offers from them, and outside it, since
  // removing entries while iterating over the headers would not be valid.
  for (const std::string_view name : {"sec-websocket-key", "sec-websocket-version", "sec-websocket-protocol",
                                      "sec-websocket-extensions", "upgrade", "connection"})
    headers.remove(name);
  std::size_t received = 0;
  const auto& messages = member(entry, "_webSocketMessages");
  if (messages.is_array()) {
    for (const auto& message : messages) {
      const auto* type = find_string(message, "type");
      const auto* data = find_string(message, "data");
      // A message lacking a text type or data is passed over and counted neither as sent nor as
      // received.
      if (type == nullptr || data == nullptr) continue;
      // Any type other than "send" counts as received, which the closing note reports.
      if (*type != "send") {
        ++received;
        continue;
      }
      protocol::MessageTemplate sent;
      // Numbered by the messages kept so far, so received ones leave no gaps: send, receive, send
      // gives "message 1" and "message 2".
      sent.name = fmt::format("message {}", socket.messages.size() + 1);
      sent.body = *data;
      const auto& opcode = member(message, "opcode");
      // Opcode 2 marks a binary frame in the WebSocket protocol. The recorded text "AQ8=" decodes
      // to the bytes 1 and 15 and is stored as "010f". If decoding fails, the recorded text stays
      // as the body and the encoding is left at its default.
      if (opcode.is_number_unsigned() && opcode.get<std::uint64_t>() == 2) {
        // Binary frames are recorded as Base64; the template holds them as hex.
        if (auto bytes = api_core::base64::decode(*data, api_core::base64::Alphabet::standard,
                                                  api_core::base64::Padding::optional)) {
          sent.encoding = protocol::Encoding::hex;
          sent.body.clear();
          for (const char c : *bytes) sent.body += fmt::format("{:02x}", static_cast<unsigned char>(c));
        }
      }
      socket.messages.push_back(std::move(sent));
    }
  }
  // A WebSocket handshake is a GET without a body, so whatever method or postData the entry
  // recorded is dropped here.
  node.request.method = api_core::http::method::Method::get();
  node.request.body = api_core::http::body::Empty{};
  node.protocol = protocol::ProtocolRequest{std::move(socket)};
  note(notes, "websocket",
       received > 0 ? fmt::format("approximated: brought in as a WebSocket request with the messages it sent; the {} "
                                  "messages it received and the handshake's answer were not kept",
                                  received)
                    : std::string("approximated: brought in as a WebSocket request with the messages it sent; the "
                                  "handshake's answer was not kept"),
       Outcome::Approximated);
}

// Every note written for one entry names it: "entry 3: status".
void name_entry(report::Report& notes, std::size_t first, std::size_t index) {
  // Starts at `first` because the notes before it belong to earlier entries and already carry
  // their names; starting at 0 would prefix them again for each further entry.
  for (std::size_t i = first; i < notes.size(); ++i) notes[i].flag = fmt::format("entry {}: {}", index, notes[i].flag);
}

}  // namespace

// Fails as a whole only for text that does not parse, a missing entries array or folders nested
// too deep. Trouble within one entry goes into the report, and the import carries on.
std::expected<Result, std::string> import_with_report(std::string_view text) {
  auto document = detail::parse_document(text);
  if (!document) return std::unexpected(fmt::format("the file is not valid JSON: {}", document.error()));
  const auto* entries = find(member(*document, "log"), "entries");
  if (entries == nullptr || !entries->is_array())
    return std::unexpected(std::string("the document has no log.entries array"));
  Result out;
  out.collection.id = api_core::uuid::Uuid::new_v4();
  out.collection.name = "HAR import";
  out.collection.auth = api_core::model::auth::None{};
  tree::Folder folder;
  folder.id = api_core::uuid::Uuid::new_v4();
  folder.name = "HAR";
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& entry = (*entries)[i];
    const auto* recorded = find(entry, "request");
    // Only an absent request, or an entry that is not an object, is skipped. A request of the
    // wrong type, such as a string, still becomes a GET with an empty URL.
    if (recorded == nullptr) {
      // This note names its entry itself. It is written before first_note is taken for a later
      // entry, so name_entry does not prefix it a second time.
      note(out.report, fmt::format("entry {}", i), "the entry has no usable request", Outcome::Lost);
      continue;
    }
    // Taken before the first call that is given the report, so that name_entry covers all the
    // notes of this entry.
    const std::size_t first_note = out.report.size();
    tree::RequestNode node;
    node.id = api_core::uuid::Uuid::new_v4();
    // Taken from the index in the archive, so a skipped entry leaves a wider gap: entries 0 and 2
    // get 0 and 2048.
    node.order = static_cast<std::int64_t>(i) * 1024;
    node.auth = api_core::model::auth::Inherit{};
    // Refers into `node`, so make_websocket changes this same request through the node. It must
    // not be used once the node has been moved into the folder.
    auto& request = node.request;
    if (const auto* url = find_string(*recorded, "url")) request.url = *url;
    if (const auto* comment = find_string(*recorded, "comment")) node.name = *comment;
    else node.name = request.url.empty() ? fmt::format("Entry {}", i) : request.url;
    request.name = node.name;
    const auto* method = find_string(*recorded, "method");
    request.method = report::method_or_get(method != nullptr ? *method : "GET", out.report);
    request.headers = header_array(member(*recorded, "headers"));
    add_recorded_cookies(request.headers, member(*recorded, "cookies"));
    const auto& post = member(*recorded, "postData");
    if (!post.is_null()) {
      const auto* body_text = find_string(post, "text");
      const auto* type = find_string(post, "mimeType");
      // Has to come before the body is chosen: params_body removes the Content-Type again for a
      // multipart form, and setting it afterwards would bring back a stale boundary.
      if (type != nullptr && !type->empty() && !same_media_type(request.headers, *type))
        set_content_type(request.headers, *type);
      const auto& params = member(post, "params");
      // A recorded text wins over params, even when it is empty. A postData with neither gives a
      // Bytes body of length zero.
      if (body_text != nullptr) request.body = text_body(body_text);
      else if (params.is_array() && !params.empty()) request.body = params_body(params, type, request.headers, out.report);
      else request.body = api_core::http::body::Bytes{};
    }
    // Runs last because both branches need the finished request: make_websocket reads the
    // handshake headers, and example_of stores the request beside the response. A WebSocket entry
    // gets no example, even when a response was recorded.
    if (is_websocket(entry, request.url)) {
      make_websocket(entry, node, out.report);
    } else if (const auto* response = find(entry, "response")) {
      node.examples.push_back(example_of(i, request, *response, out.report));
    }
    name_entry(out.report, first_note, i);
    folder.requests.push_back(std::move(node));
  }
  // An archive with nothing in it is valid, and the report says that nothing was in it.
  if (entries->empty()) note(out.report, "log.entries", "the archive holds no entries", Outcome::Skipped);
  // Added even when no request was imported, so the collection then holds one empty folder.
  out.collection.folders.push_back(std::move(folder));
  if (auto depth = check_depth(out.collection); !depth) return std::unexpected(std::move(depth.error()));
  return out;
}

}  // namespace api_format::har
