#include "api_format/http.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include <fmt/core.h>

#include "api_core/model/settings.hpp"
#include "api_core/text.hpp"
#include "api_core/vars/parse.hpp"
#include "api_format/depth.hpp"
#include "code_points.hpp"

namespace api_format::http {
namespace {

namespace h = api_core::http::headers;
using api_core::text::trim_white_space;
using report::Outcome;

std::string_view trim_start(std::string_view text) {
  const auto trimmed = trim_white_space(text);
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

bool is_comment(std::string_view leading_trimmed) {
  return leading_trimmed.starts_with('#') || leading_trimmed.starts_with("//");
}

std::optional<std::string> name_directive(std::string_view line) {
  auto text = trim_white_space(line);
  if (text.starts_with("//")) text.remove_prefix(2);
  else if (text.starts_with('#')) text.remove_prefix(1);
  else return std::nullopt;
  text = trim_white_space(text);
  if (!text.starts_with("@name")) return std::nullopt;
  const auto name = trim_white_space(text.substr(5));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// The word of a request directive written as a comment ("# @no-redirect"), or none; the name
// directive is read apart.
std::optional<std::string_view> comment_directive(std::string_view line) {
  auto text = trim_white_space(line);
  if (text.starts_with("//")) text.remove_prefix(2);
  else if (text.starts_with('#')) text.remove_prefix(1);
  else return std::nullopt;
  text = trim_white_space(text);
  if (!text.starts_with('@') || text.starts_with("@name")) return std::nullopt;
  return text.substr(0, std::min(text.size(), text.find_first_of(" \t")));
}

struct Definition {
  std::string name;
  std::string value;
};

std::optional<Definition> variable_definition(std::string_view line) {
  const auto text = trim_start(line);
  if (!text.starts_with('@')) return std::nullopt;
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const auto name = trim_white_space(text.substr(1, equals - 1));
  if (name.empty() || detail::has_white_space(name)) return std::nullopt;
  return Definition{std::string(name), std::string(trim_white_space(text.substr(equals + 1)))};
}

struct RequestLine {
  std::string method;
  std::string url;
  // Why the line was read only in part, for its note.
  std::optional<std::string> cut;
};

// Whether a "{{" in the text is still open at its end.
bool open_reference(std::string_view text) {
  const auto open = text.rfind("{{");
  return open != std::string_view::npos && text.find("}}", open + 2) == std::string_view::npos;
}

// "{{ name }}" as the request file's tools read it: the name without the blanks around it, which
// a reference here would keep as part of its name.
std::string tight_references(std::string text) {
  std::string out;
  std::size_t copied = 0;
  for (const auto& reference : api_core::vars::parse::find_references(text)) {
    const auto name = trim_white_space(reference.name);
    if (name.size() == reference.name.size() || name.empty() || detail::has_white_space(name)) continue;
    out.append(text, copied, reference.start - copied).append("{{").append(name).append("}}");
    copied = reference.end;
  }
  if (copied == 0) return text;
  return out.append(text, copied);
}

std::optional<RequestLine> request_line(std::string_view line) {
  static constexpr std::array<std::string_view, 18> kMethods = {
      "GET",    "PUT",    "POST",   "HEAD",   "COPY",    "MOVE",    "LOCK",     "PATCH",    "TRACE",
      "MKCOL",  "DELETE", "UNLOCK", "REPORT", "SEARCH",  "OPTIONS", "CONNECT",  "PROPFIND", "PROPPATCH"};
  const auto text = trim_white_space(line);
  if (text.starts_with('#') || text.starts_with("//") || text.starts_with('@')) return std::nullopt;
  const auto words = detail::split_white_space(text);
  if (words.size() < 2 || words[1] == "{") return std::nullopt;
  std::string method(words[0]);
  for (auto& c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (std::ranges::find(kMethods, method) == kMethods.end()) return std::nullopt;
  // A reference written with blanks inside its braces ("{{ host }}/a") spans several words, which
  // are one URL.
  const auto words_from_url = [&](std::size_t last) {
    const auto from = static_cast<std::size_t>(words[1].data() - text.data());
    return text.substr(from, static_cast<std::size_t>(words[last].data() + words[last].size() - text.data()) - from);
  };
  std::size_t last = 1;
  while (last + 1 < words.size() && open_reference(words_from_url(last))) ++last;
  RequestLine out{std::move(method), tight_references(std::string(words_from_url(last))), std::nullopt};
  if (open_reference(words_from_url(last))) {
    out.url = std::string(words[1]);
    out.cut = "its URL opens a {{ reference that it does not close, so the URL was taken up to its first space";
  } else if (const auto after = words.size() - last - 1; after > 1 || (after == 1 && !words.back().starts_with("HTTP/"))) {
    out.url = tight_references(std::string(words[1]));
    out.cut = "the request line holds more than a method, a URL and a protocol version, so the URL was taken up to "
              "its first space";
  }
  return out;
}

enum class Position { BeforeRequest, Headers, Body };

// What other tools' request files put beside a request and this model does not run: a script
// block "{% … %}" after "<" (before the request) or ">" (a response handler), a handler file
// "> path", a response written to a file ">> path", and a response to compare with "<> path".
enum class Extra { None, ScriptBlock, HandlerFile, ResponseFile, CompareFile };

Extra extra_kind(std::string_view leading) {
  if (leading.starts_with("<>")) return Extra::CompareFile;
  if (leading.starts_with(">>")) return Extra::ResponseFile;
  if (!leading.starts_with('>') && !leading.starts_with('<')) return Extra::None;
  const auto rest = trim_white_space(leading.substr(1));
  if (rest.starts_with("{%")) return Extra::ScriptBlock;
  if (leading.starts_with('>') && !rest.empty() && !detail::has_white_space(rest)) return Extra::HandlerFile;
  return Extra::None;
}

// "< path" in a body: the body, or part of it, is read from that file.
std::optional<std::string_view> include_path(std::string_view leading) {
  if (!leading.starts_with('<')) return std::nullopt;
  auto rest = leading.substr(1);
  if (rest.starts_with('@')) rest.remove_prefix(1);
  if (rest.empty() || !api_core::text::is_white_space(static_cast<unsigned char>(rest.front()))) return std::nullopt;
  const auto path = trim_white_space(rest);
  if (path.empty() || path.starts_with("{%")) return std::nullopt;
  return path;
}

// "{{name.response.…}}" or "{{name.request.…}}": a value taken from another request's exchange.
void chained_references(std::string_view text, std::vector<std::string>& out) {
  for (std::size_t open = text.find("{{"); open != std::string_view::npos; open = text.find("{{", open + 2)) {
    const auto close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return;
    const auto inner = trim_white_space(text.substr(open + 2, close - open - 2));
    const auto dot = inner.find('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    const auto rest = inner.substr(dot + 1);
    if (!rest.starts_with("response.") && !rest.starts_with("request.")) continue;
    std::string reference(text.substr(open, close + 2 - open));
    if (std::ranges::find(out, reference) == out.end()) out.push_back(std::move(reference));
  }
}

// A note of this block whose subject is the request's label, known only at the block's end.
struct BlockNote {
  std::string item;
  std::string reason;
  Outcome outcome;
};

}  // namespace

namespace {

// Hands each block of the file to `block` in file order, as its lines (without their line endings)
// and the title of its "###" line, all views into the text; the lines before the first "###" line
// are the first block. The list of lines is reused from block to block.
template <class Block>
void each_segment(std::string_view text, Block&& block) {
  std::vector<std::string_view> lines;
  std::optional<std::string_view> title;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto leading = trim_start(line);
    if (leading.starts_with("###")) {
      block(std::as_const(lines), std::as_const(title));
      lines.clear();
      const auto hashes = leading.find_first_not_of('#');
      const auto text_of_title = trim_white_space(leading.substr(hashes == std::string_view::npos ? leading.size() : hashes));
      title = text_of_title.empty() ? std::nullopt : std::optional<std::string_view>(text_of_title);
    } else {
      lines.push_back(line);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  block(std::as_const(lines), std::as_const(title));
}

}  // namespace

std::vector<Segment> segments(std::string_view text) {
  std::vector<Segment> out;
  each_segment(text, [&](const std::vector<std::string_view>& lines, const std::optional<std::string_view>& title) {
    out.push_back(Segment{{lines.begin(), lines.end()}, title ? std::optional<std::string>(*title) : std::nullopt});
  });
  return out;
}

std::expected<Imported, std::string> import(std::string_view text) {
  Imported out;
  auto& collection = out.collection;
  collection.id = api_core::uuid::Uuid::new_v4();
  collection.name = "HTTP import";
  collection.auth = api_core::model::auth::None{};
  // The first definition of a name wins; the set keeps that check constant-time per line.
  std::unordered_set<std::string> defined;
  // A request of the model is large beside a small block of text; growing the list by doubling
  // would hold two copies of it at the peak. The blocks are counted first and then read one at a
  // time from the text, so that no copy of the text's lines is held beside the requests.
  std::size_t blocks = 0;
  each_segment(text, [&](const auto&, const auto&) { ++blocks; });
  collection.requests.reserve(blocks);
  std::size_t next_index = 0;
  each_segment(text, [&](const std::vector<std::string_view>& lines, const std::optional<std::string_view>& title) {
    const std::size_t index = next_index++;
    std::optional<std::string> name;
    std::optional<std::string> first_name;
    std::optional<RequestLine> line_read;
    api_core::http::method::Method method = api_core::http::method::Method::get();
    h::Headers headers;
    std::vector<std::string_view> body;
    struct Include {
      std::string_view path;
      std::size_t note;
    };
    std::vector<Include> includes;
    std::vector<BlockNote> labelled;
    bool content = false;
    bool headers_seen = false;
    api_core::model::settings::RequestSettings settings;
    // Inside a "{% … %}" script block, until the line that closes it.
    bool in_script = false;
    auto position = Position::BeforeRequest;
    for (const std::string_view line : lines) {
      const auto leading = trim_start(line);
      if (in_script) {
        if (leading.find("%}") != std::string_view::npos) in_script = false;
        continue;
      }
      // Script blocks and handler lines are read before the body takes a line as it stands, so
      // none of them is ever sent as body text.
      if (const auto kind = extra_kind(leading); kind != Extra::None) {
        const auto item = trim_white_space(leading);
        content = true;
        if (kind == Extra::ScriptBlock) {
          in_script = item.find("%}", 2) == std::string_view::npos;
          const bool before = position == Position::BeforeRequest;
          labelled.push_back({before ? "< {% … %}" : "> {% … %}",
                              before ? "not carried: a pre-request script written for another tool's script API"
                                     : "not carried: a response handler written for another tool's script API",
                              Outcome::Lost});
        } else if (kind == Extra::HandlerFile) {
          labelled.push_back({std::string(item),
                              fmt::format("not carried: the response handler file {} was not read",
                                          trim_white_space(item.substr(1))),
                              Outcome::Lost});
        } else if (kind == Extra::ResponseFile) {
          labelled.push_back({std::string(item), "it controls where the response is written, not the request",
                              Outcome::Skipped});
        } else {
          labelled.push_back({std::string(item), "not carried: a response to compare with, which this build does not check",
                              Outcome::Lost});
        }
        if (position == Position::Headers) position = Position::Body;
        continue;
      }
      if (position == Position::Body) {
        if (const auto path = include_path(leading)) {
          // Its note is written at the block's end, once it is known whether the file is the body.
          includes.push_back({*path, labelled.size()});
          labelled.push_back({fmt::format("< {}", *path), "", Outcome::Lost});
          continue;
        }
        body.push_back(line);
        continue;
      }
      const auto trimmed = trim_white_space(line);
      if (trimmed.empty()) {
        if (position == Position::Headers) position = Position::Body;
        continue;
      }
      // Query lines indented under the request line continue its URL.
      if (position == Position::Headers && !headers_seen && leading.size() < line.size() &&
          (trimmed.starts_with('?') || trimmed.starts_with('&'))) {
        line_read->url += trimmed;
        continue;
      }
      if (auto directive = name_directive(line)) {
        if (!first_name) first_name = directive;
        name = std::move(directive);
        continue;
      }
      if (auto definition = variable_definition(line)) {
        if (defined.insert(definition->name).second)
          collection.variables.emplace_back(definition->name,
                                            api_core::vars::value::Text{std::move(definition->value)});
        continue;
      }
      if (const auto directive = comment_directive(line)) {
        // What the model holds of a request's own settings is carried; any other directive is
        // named, since it changes how the request is sent.
        if (*directive == "@no-redirect") {
          settings.follow_redirects = false;
        } else if (*directive == "@no-cookie-jar") {
          settings.cookies = false;
        } else {
          labelled.push_back({std::string(trim_white_space(line)), "a request directive this build does not read",
                              Outcome::Skipped});
        }
        continue;
      }
      if (is_comment(leading)) continue;
      content = true;
      if (position == Position::Headers) {
        headers_seen = true;
        const auto colon = trimmed.find(':');
        const auto header_name = colon == std::string_view::npos ? std::string_view{} : trim_white_space(trimmed.substr(0, colon));
        if (header_name.empty()) {
          report::note(out.report, trimmed, "a line that is not a header", Outcome::Skipped);
          continue;
        }
        auto checked_name = h::HeaderName::try_from(header_name);
        auto checked_value = h::HeaderValue::try_from(tight_references(std::string(trim_white_space(trimmed.substr(colon + 1)))));
        if (!checked_name || !checked_value) {
          report::note(out.report, header_name, "a header this build cannot represent", Outcome::Lost);
          continue;
        }
        headers.append(*std::move(checked_name), *std::move(checked_value));
        continue;
      }
      if (auto request = request_line(line)) {
        method = report::method_or_get(request->method, out.report);
        if (request->cut) labelled.push_back({std::string(trimmed), *request->cut, Outcome::Approximated});
        line_read = std::move(request);
        position = Position::Headers;
        continue;
      }
      if (trimmed.starts_with('@'))
        report::note(out.report, trimmed, "a directive this build does not read", Outcome::Skipped);
    }
    const std::string label = first_name ? *first_name : title ? std::string(*title) : fmt::format("block {}", index + 1);
    if (!line_read) {
      if (content) report::note(out.report, label, "the block holds no request line", Outcome::Skipped);
      for (const auto& n : labelled) report::note(out.report, fmt::format("{}: {}", label, n.item), n.reason, n.outcome);
      return;
    }
    while (!body.empty() && trim_white_space(body.back()).empty()) body.pop_back();
    std::string body_text;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (i > 0) body_text += '\n';
      body_text += body[i];
    }
    body_text = tight_references(std::move(body_text));
    api_core::model::tree::RequestNode node;
    node.id = api_core::uuid::Uuid::new_v4();
    const auto number = collection.requests.size();
    node.name = name ? *name : title ? std::string(*title) : fmt::format("Request {}", number + 1);
    node.order = static_cast<std::int64_t>(number) * 1024;
    node.auth = api_core::model::auth::Inherit{};
    if (!settings.sets_nothing()) node.settings = settings;
    node.request.name = node.name;
    node.request.method = std::move(method);
    node.request.url = std::move(line_read->url);
    node.request.headers = std::move(headers);
    const bool has_text = !trim_white_space(body_text).empty();
    if (has_text)
      node.request.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(body_text.begin(), body_text.end())};
    // A body that is one file alone is that file, read when sending; a file among other text
    // cannot be joined to it without reading the file now, which an import never does.
    if (includes.size() == 1 && !has_text) {
      const auto path = includes.front().path;
      node.request.body = api_core::http::body::File{std::string(path)};
      labelled[includes.front().note].reason = fmt::format("a send reads the local file {}", path);
      labelled[includes.front().note].outcome = Outcome::Approximated;
    } else {
      for (const auto& include : includes)
        labelled[include.note].reason =
            fmt::format("not carried: {} was not read; add its content to the body", include.path);
    }
    std::vector<std::string> references;
    chained_references(node.request.url, references);
    for (const auto& header : node.request.headers) chained_references(header.value.as_byte_str(), references);
    chained_references(body_text, references);
    for (const auto& reference : references)
      labelled.push_back({reference, "not carried: the value comes from another request's exchange, which this build does not chain",
                          Outcome::Lost});
    for (const auto& n : labelled) report::note(out.report, fmt::format("{}: {}", node.name, n.item), n.reason, n.outcome);
    collection.requests.push_back(std::move(node));
  });
  if (collection.requests.empty())
    return std::unexpected(std::string("the file holds no requests: a request is a METHOD line and a url"));
  if (auto depth = check_depth(collection); !depth) return std::unexpected(std::move(depth.error()));
  return out;
}

}  // namespace api_format::http
