#include "api_format/http.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/core.h>

#include "api_core/text.hpp"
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
};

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
  return RequestLine{std::move(method), std::string(words[1])};
}

enum class Position { BeforeRequest, Headers, Body };

}  // namespace

std::vector<Segment> segments(std::string_view text) {
  std::vector<Segment> out(1);
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto leading = trim_start(line);
    if (leading.starts_with("###")) {
      const auto title = trim_white_space(leading.substr(leading.find_first_not_of('#') == std::string_view::npos
                                                             ? leading.size()
                                                             : leading.find_first_not_of('#')));
      out.push_back(Segment{{}, title.empty() ? std::nullopt : std::optional<std::string>(title)});
    } else {
      out.back().lines.emplace_back(line);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

std::expected<Imported, std::string> import(std::string_view text) {
  Imported out;
  auto& collection = out.collection;
  collection.id = api_core::uuid::Uuid::new_v4();
  collection.name = "HTTP import";
  collection.auth = api_core::model::auth::None{};
  const auto blocks = segments(text);
  for (std::size_t index = 0; index < blocks.size(); ++index) {
    const auto& block = blocks[index];
    std::optional<std::string> name;
    std::optional<std::string> first_name;
    std::optional<RequestLine> line_read;
    api_core::http::method::Method method = api_core::http::method::Method::get();
    h::Headers headers;
    std::vector<std::string_view> body;
    bool content = false;
    auto position = Position::BeforeRequest;
    for (const std::string& line : block.lines) {
      if (position == Position::Body) {
        body.push_back(line);
        continue;
      }
      const auto trimmed = trim_white_space(line);
      if (trimmed.empty()) {
        if (position == Position::Headers) position = Position::Body;
        continue;
      }
      if (auto directive = name_directive(line)) {
        if (!first_name) first_name = directive;
        name = std::move(directive);
        continue;
      }
      if (auto definition = variable_definition(line)) {
        const bool known = std::ranges::any_of(collection.variables,
                                               [&](const auto& v) { return v.first == definition->name; });
        if (!known)
          collection.variables.emplace_back(definition->name,
                                            api_core::vars::value::Text{std::move(definition->value)});
        continue;
      }
      if (is_comment(trim_start(line))) continue;
      content = true;
      if (position == Position::Headers) {
        const auto colon = trimmed.find(':');
        const auto header_name = colon == std::string_view::npos ? std::string_view{} : trim_white_space(trimmed.substr(0, colon));
        if (header_name.empty()) {
          report::note(out.report, trimmed, "a line that is not a header", Outcome::Skipped);
          continue;
        }
        auto checked_name = h::HeaderName::try_from(header_name);
        auto checked_value = h::HeaderValue::try_from(trim_white_space(trimmed.substr(colon + 1)));
        if (!checked_name || !checked_value) {
          report::note(out.report, header_name, "a header this build cannot represent", Outcome::Lost);
          continue;
        }
        headers.append(*std::move(checked_name), *std::move(checked_value));
        continue;
      }
      if (auto request = request_line(line)) {
        method = report::method_or_get(request->method, out.report);
        line_read = std::move(request);
        position = Position::Headers;
        continue;
      }
      if (trimmed.starts_with('@'))
        report::note(out.report, trimmed, "a directive this build does not read", Outcome::Skipped);
    }
    if (!line_read) {
      if (content)
        report::note(out.report,
                     first_name ? *first_name : block.title ? *block.title : fmt::format("block {}", index + 1),
                     "the block holds no request line", Outcome::Skipped);
      continue;
    }
    while (!body.empty() && trim_white_space(body.back()).empty()) body.pop_back();
    std::string body_text;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (i > 0) body_text += '\n';
      body_text += body[i];
    }
    api_core::model::tree::RequestNode node;
    node.id = api_core::uuid::Uuid::new_v4();
    const auto number = collection.requests.size();
    node.name = name ? *name : block.title ? *block.title : fmt::format("Request {}", number + 1);
    node.order = static_cast<std::int64_t>(number) * 1024;
    node.auth = api_core::model::auth::Inherit{};
    node.request.name = node.name;
    node.request.method = std::move(method);
    node.request.url = std::move(line_read->url);
    node.request.headers = std::move(headers);
    if (!trim_white_space(body_text).empty())
      node.request.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(body_text.begin(), body_text.end())};
    collection.requests.push_back(std::move(node));
  }
  if (collection.requests.empty())
    return std::unexpected(std::string("the file holds no requests: a request is a METHOD line and a url"));
  if (auto depth = check_depth(collection); !depth) return std::unexpected(std::move(depth.error()));
  return out;
}

}  // namespace api_format::http
