/*
 * Turns the text of Bruno files into one collection with the credentials taken out and notes on
 * what was changed or left out. blocks cuts a text into named blocks of raw lines, and
 * first_block, first_value and entries_of look things up in them for parse_request (one request)
 * and parse_level (a folder's or the collection's own file). Builder takes such files one at a
 * time and holds the level files back until finish, because they apply to requests that may arrive
 * later. import_dir adds the disk side: it walks the folder, reads each file through read_inside,
 * feeds Builder and then puts the environments' variables in front. The report and the secrets
 * list are passed by reference through nearly every step, so the order of the calls is the order
 * of the notes and decides which secret gets a plain name and which a numbered one.
 */
#include "api_format/bru.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <initializer_list>
#include <set>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "api_core/detail/stable_sort.hpp"
#include "api_core/limits.hpp"
#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "api_format/depth.hpp"
#include "api_format/push_header.hpp"
#include "code_points.hpp"
#include "document.hpp"
#include "foreign_scripts.hpp"

namespace api_format::bru {
namespace {

namespace h = api_core::http::headers;
namespace msg = api_core::http::message;
namespace body = api_core::http::body;
namespace auth = api_core::model::auth;
namespace tree = api_core::model::tree;
namespace fs = std::filesystem;
using api_core::text::trim_white_space;
using report::Outcome;

// Keeps leading white space and cuts the trailing part: the end of the fully trimmed view,
// measured from the start of the text, is where the result stops. "  a " gives "  a".
std::string_view trim_end(std::string_view text) {
  const auto trimmed = trim_white_space(text);
  // For a text of white space alone the trimmed view need not point into the text, so the pointer
  // subtraction below is reached only with something left.
  if (trimmed.empty()) return text.substr(0, 0);
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// Says whether the words before a "{" or "[" open a block: one word without quotes, square
// brackets or "}". A stray line such as "\"a\": {" between blocks is refused for its quotes, while
// "vars:secret" passes.
bool is_block_name(std::string_view name) {
  if (name.empty() || detail::has_white_space(name)) return false;
  return name.find_first_of("\"'[]}") == std::string_view::npos;
}

// The result points into the vector, so it holds only while that vector is neither changed nor
// destroyed. With repeated names the first block in the file answers.
const Block* first_block(const std::vector<Block>& all, std::string_view name) {
  const auto it = std::ranges::find_if(all, [&](const Block& b) { return b.name == name; });
  return it == all.end() ? nullptr : &*it;
}

// The value of the block's first entry with the key.
std::optional<std::string> first_value(const Block* block, std::string_view key) {
  // A missing block counts as a block without the key, so callers can pass the result of
  // first_block straight in.
  if (block == nullptr) return std::nullopt;
  for (const auto& line : block->lines)
    if (auto e = entry(line); e && e->first == key) return std::move(e->second);
  return std::nullopt;
}

// Keeps the file's order, repeated keys and the leading "~" of a disabled row; each caller tests
// for that mark itself. Lines without a colon or without a key give nothing.
std::vector<std::pair<std::string, std::string>> entries_of(const Block* block) {
  std::vector<std::pair<std::string, std::string>> out;
  if (block == nullptr) return out;
  for (const auto& line : block->lines)
    if (auto e = entry(line)) out.push_back(*std::move(e));
  return out;
}

// The separator goes between lines and not after the last, so a body built from a block ends
// without a line feed. No lines give an empty text.
std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += separator;
    out += lines[i];
  }
  return out;
}

// Expects a key that begins with "~", which is cut off unseen. "~ X-Debug" gives "X-Debug".
std::string disabled_name(std::string_view key) { return std::string(trim_white_space(key.substr(1))); }

// Reads a whole decimal number with an optional sign. "7", "+7" and "-7" are numbers; an empty
// text, "1.5", "+-7" and a value outside 64 bits give none, and the caller then falls back to its
// own order.
std::optional<std::int64_t> read_seq(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // std::from_chars takes a minus sign but not a plus sign, so the plus has to go first.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string local_file_reason(std::string_view path) {
  return fmt::format("a send reads the local file {}", path);
}

// Changes only the 26 ASCII letters and works on its own copy, so bytes of other characters stay
// as they were.
std::string upper_ascii(std::string text) {
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// True when the whole trimmed value is a single reference. "{{token}}" passes; "Bearer {{token}}"
// and "{{a}}{{b}}" do not, the second because its inner part holds further braces. to_secret uses
// this to leave values alone that already point to a variable.
bool is_one_reference(std::string_view value) {
  const auto t = trim_white_space(value);
  if (t.size() < 4 || !t.starts_with("{{") || !t.ends_with("}}")) return false;
  const auto inner = t.substr(2, t.size() - 4);
  return inner.find("{{") == std::string_view::npos && inner.find("}}") == std::string_view::npos;
}

// Decides which blocks of a request file get the "does not read" note in parse_request. Names with
// an "auth:" or "body:" prefix all count as known here, since read_auth and read_body write their
// own notes about the kinds they do not take.
bool is_known_block(std::string_view name) {
  static constexpr std::string_view kKnown[] = {
      "meta", "http", "get", "post", "put", "delete", "patch", "head", "options", "trace",
      "headers", "params:query", "query", "params:path", "auth", "vars", "vars:pre-request",
      "vars:post-response", "vars:secret", "script:pre-request", "script:post-response", "tests", "docs", "assert"};
  return name.starts_with("auth:") || name.starts_with("body:") || std::ranges::find(kKnown, name) != std::end(kKnown);
}

// An authentication value: the mode's own block first, then "auth"; within a block the keys in
// order; an empty value lets the next key or block answer.
std::string auth_value(const Block* own, const Block* general, std::initializer_list<std::string_view> keys,
                       std::string fallback = {}) {
  // The block loop is the outer one, so any filled key of the mode's own block beats every key of
  // the general block. Either pointer may be null.
  for (const Block* block : {own, general})
    for (const auto key : keys)
      if (auto value = first_value(block, key); value && !value->empty()) return *std::move(value);
  return fallback;
}

// `line_block` is the request line's block, none for a folder's or the collection's own file;
// `unset` is what an empty mode or "inherit" gives (the collection inherits from nothing).
auth::AuthConfig read_auth(const std::vector<Block>& all, const Block* line_block, const std::string& name,
                           report::Report& report, std::vector<curl::ImportedSecret>& secrets,
                           auth::AuthConfig unset = auth::Inherit{}) {
  // The mode comes from the "auth" block first and then from the "auth" entry of the request
  // line's block. The comparison ignores ASCII case, and the credentials that are found go through
  // to_secret, so the result holds references in place of literal values.
  const Block* general = first_block(all, "auth");
  std::string mode = first_value(general, "mode").value_or("");
  if (mode.empty()) mode = first_value(line_block, "auth").value_or("");
  const std::string lower = api_core::text::ascii_lower(mode);
  // An empty mode is not the same as "none": it gives the caller's default, while "none" below
  // switches authentication off even under a parent that has some.
  if (lower.empty() || lower == "inherit") return unset;
  if (lower == "none") return auth::None{};
  // May be null when the file names a mode but has no block of its own for it; auth_value then
  // reads the general block alone.
  const Block* own = first_block(all, "auth:" + lower);
  if (lower == "basic")
    return auth::Basic{auth_value(own, general, {"username"}),
                       to_secret(auth_value(own, general, {"password"}), "basic_password", "the basic auth block", secrets)};
  if (lower == "digest")
    return auth::Digest{auth_value(own, general, {"username"}),
                        to_secret(auth_value(own, general, {"password"}), "digest_password", "the digest auth block", secrets)};
  if (lower == "bearer")
    return auth::Bearer{to_secret(auth_value(own, general, {"token"}), "auth_token", "the bearer auth block", secrets)};
  if (lower == "apikey") {
    auth::ApiKey key;
    key.name = auth_value(own, general, {"key"}, "X-Api-Key");
    key.value = to_secret(auth_value(own, general, {"value"}), "api_key", "the api key auth block", secrets);
    // Only the exact word "query" puts the key into the URL; an absent or other placement gives a
    // header.
    key.placement = auth_value(own, general, {"in", "placement"}) == "query" ? auth::ApiKeyPlacement::query
                                                                            : auth::ApiKeyPlacement::header;
    return key;
  }
  if (lower == "awsv4" || lower == "oauth2") {
    report::note(report, fmt::format("{}: {}", name, mode),
                 "this auth type is carried across as inherit, which needs finishing before sending", Outcome::Approximated);
  } else {
    report::note(report, fmt::format("{}: {}", name, lower), "an auth type this build does not model", Outcome::Skipped);
  }
  return unset;
}

namespace assertion = api_core::model::assertion;

// The part of the response an assert key names: res.status, res.responseTime, res.body (the
// whole body, or a path into its JSON after a "." or "["), res.headers.{name}.
std::optional<std::pair<assertion::AssertionTarget, std::string>> assert_target(std::string_view key) {
  using T = assertion::AssertionTarget;
  if (key == "res.status") return std::pair{T::status, std::string()};
  if (key == "res.responseTime") return std::pair{T::response_time, std::string()};
  if (key == "res.body") return std::pair{T::body, std::string()};
  // Cutting the eight characters of "res.body" leaves the "." or "[" in place, so
  // "res.body.items[0].id" becomes the path "$.items[0].id".
  if (key.starts_with("res.body.") || key.starts_with("res.body["))
    return std::pair{T::json_path, fmt::format("${}", key.substr(8))};
  // The prefix "res.headers." is twelve characters long, so the length test turns away a key that
  // names no header.
  if (key.starts_with("res.headers.") && key.size() > 12) return std::pair{T::header, std::string(key.substr(12))};
  return std::nullopt;
}

// Bruno's operand as the text the check compares with: a quoted string without its quotes.
std::string assert_operand(std::string_view text) {
  // Takes off one pair of equal quotes. The length test keeps a lone quote character from being
  // counted as both ends; anything inside the quotes, backslashes included, stays as written.
  text = trim_white_space(text);
  if (text.size() >= 2 && ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\'')))
    text = text.substr(1, text.size() - 2);
  return std::string(text);
}

// The assert blocks as assertions: each entry "target: operator operand" (the operator eq when
// the value names none). What the model cannot check is named, entry by entry.
std::vector<assertion::Assertion> read_assertions(const std::vector<Block>& all, report::Report& report) {
  using C = assertion::Comparator;
  // Operators with a counterpart in the model, matched with their exact upper and lower case.
  static constexpr std::pair<std::string_view, C> kModelled[] = {
      {"eq", C::equals},       {"neq", C::not_equals},        {"gt", C::greater_than}, {"lt", C::less_than},
      {"contains", C::contains}, {"notContains", C::not_contains}, {"isDefined", C::exists},
      {"isUndefined", C::not_exists}};
  // Operators that are recognised but cannot be checked. Without this list "gte 5" would fall
  // through to the default and become an equality check against the text "gte 5"; with it the
  // entry is left out and named.
  static constexpr std::string_view kOthers[] = {
      "gte", "lte", "in", "notIn", "length", "matches", "notMatches", "startsWith", "endsWith", "between",
      "isEmpty", "isNotEmpty", "isNull", "isTruthy", "isFalsy", "isJson", "isNumber", "isString", "isBoolean",
      "isArray"};
  std::vector<assertion::Assertion> out;
  for (const auto& block : all) {
    if (block.name != "assert") continue;
    for (const auto& [key, value] : entries_of(&block)) {
      const std::string flag = fmt::format("assert {}", key);
      if (key.starts_with('~')) {
        report::note(report, flag, "a disabled assertion, which was left out", Outcome::Skipped);
        continue;
      }
      // Splits the value at its first space or tab into a possible operator and the rest. With no
      // space the whole value is the word and the rest is empty, as for "isDefined".
      const auto space = value.find_first_of(" \t");
      const std::string_view word = std::string_view(value).substr(0, space);
      const std::string_view rest = space == std::string::npos ? std::string_view{} : std::string_view(value).substr(space);
      // Starts from the case without an operator: "res.status: 200" compares for equality with
      // "200". For "res.status: neq 404" the word is found in the table, and the operand is read
      // again from the rest as "404".
      C comparator = C::equals;
      std::string operand = assert_operand(value);
      if (const auto* m = std::ranges::find_if(kModelled, [&](const auto& p) { return p.first == word; });
          m != std::end(kModelled)) {
        comparator = m->second;
        operand = assert_operand(rest);
      } else if (std::ranges::find(kOthers, word) != std::end(kOthers)) {
        report::note(report, flag, fmt::format("the operator {} is not one this build checks, so the assertion was left out", word),
                     Outcome::Lost);
        continue;
      }
      // Looked up after the operator, so an entry that has both an unsupported operator and an
      // unsupported target gets one note, the operator's.
      auto target = assert_target(key);
      if (!target) {
        report::note(report, flag, "a value of the response this build does not check, so the assertion was left out",
                     Outcome::Lost);
        continue;
      }
      out.push_back({target->first, std::move(target->second), comparator, std::move(operand)});
    }
  }
  return out;
}

// Gives way to a Content-Type the file names itself. This works because parse_request has read the
// headers block before it calls read_body.
void set_content_type(msg::Request& request, std::string_view type) {
  if (!request.headers.contains("Content-Type"))
    request.headers.set(h::HeaderName::literal("Content-Type"), h::HeaderValue::literal_bytes(type));
}

// The block name a body mode stands for: Bruno writes the two form modes in camel case in the
// request line ("formUrlEncoded") and in kebab case in the block name.
std::string body_block_name(std::string_view mode) {
  // Modes other than the two form modes are spelled alike in both places: "json" stands for
  // "body:json".
  if (mode == "formUrlEncoded") return "body:form-urlencoded";
  if (mode == "multipartForm") return "body:multipart-form";
  return fmt::format("body:{}", mode);
}

void read_body(const std::vector<Block>& all, const std::string& mode, msg::Request& request, report::Report& report) {
  // Bruno sends no body for the mode none, whatever body blocks the file still holds from an
  // earlier mode.
  if (mode == "none") return;
  // The block of the named mode comes first. When the mode is missing, or names a block the file
  // does not hold, the first "body:" block in the file is used instead.
  const Block* block = nullptr;
  if (!mode.empty()) block = first_block(all, body_block_name(mode));
  if (block == nullptr) {
    const auto it = std::ranges::find_if(all, [](const Block& b) { return b.name.starts_with("body:"); });
    if (it != all.end()) block = &*it;
  }
  if (block == nullptr) return;
  // Both ways of finding the block guarantee the five characters "body:" at its start, so the cut
  // is in range.
  const std::string_view kind = std::string_view(block->name).substr(5);
  // Stores the text as raw bytes and then offers the type. It returns nothing, which lets each
  // branch below end the function in one statement.
  auto text_body = [&](std::string_view type, const std::string& text) {
    request.body = body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
    set_content_type(request, type);
  };
  if (kind == "json") return text_body("application/json", joined(block->lines, "\n"));
  if (kind == "xml") return text_body("application/xml", joined(block->lines, "\n"));
  if (kind == "text") return text_body("text/plain", joined(block->lines, "\n"));
  if (kind == "sparql" || kind == "spdx") return text_body("application/sparql-query", joined(block->lines, "\n"));
  if (kind == "form-urlencoded") {
    std::vector<std::string> pairs;
    // Counts enabled and disabled rows alike, so a disabled row keeps its place in the block: with
    // rows a, ~b, c the disabled b gets index 1.
    std::uint32_t position = 0;
    for (const auto& [key, value] : entries_of(block)) {
      if (key.starts_with('~'))
        request.disabled.push_back({msg::DisabledKind::form, disabled_name(key), value, position});
      else
        pairs.push_back(key + "=" + value);
      ++position;
    }
    return text_body("application/x-www-form-urlencoded", joined(pairs, "&"));
  }
  if (kind == "multipart-form") {
    body::Multipart form;
    std::uint32_t position = 0;
    for (const auto& [key, value] : entries_of(block)) {
      // Settled before the "~" test, so that a disabled file row is kept as a file row and not as
      // a text row. Its value keeps the whole "@file(...)" spelling.
      const bool file = value.starts_with('@');
      if (key.starts_with('~')) {
        request.disabled.push_back(
            {file ? msg::DisabledKind::file : msg::DisabledKind::form, disabled_name(key), value, position});
      } else if (file) {
        const std::string_view rest = trim_white_space(std::string_view(value).substr(1));
        // Bruno writes a file part as @file(path); the path is what the parentheses hold.
        std::string path;
        // The cut is made at the last ")", so a path with parentheses of its own survives:
        // "@file(a(1).png)" gives "a(1).png". Without a closing parenthesis all the rest is the
        // path.
        if (rest.starts_with("file(")) {
          const auto inner = rest.substr(5);
          path = std::string(trim_white_space(inner.substr(0, inner.rfind(')'))));
        } else {
          // The form without "file(": "@a.png" gives "a.png", and anything from a "(" on is
          // dropped.
          path = std::string(trim_white_space(rest.substr(0, rest.find('('))));
        }
        report::note(report, fmt::format("{} {}", block->name, key), local_file_reason(path), Outcome::Approximated);
        // Stores the path and not the contents, so nothing is read from disk here; the note above
        // tells the user that a send will do so.
        form.parts.push_back({key, body::File{path}});
      } else {
        form.parts.push_back({key, body::Text{value}});
      }
      ++position;
    }
    request.body = std::move(form);
    return;
  }
  if (kind == "file") {
    // The first of these keys that is present decides. If it is present but empty the search stops
    // there, and the block is reported as naming no file even when a later key has a value.
    for (const auto key : {"file", "filePath", "path", "src"}) {
      auto value = first_value(block, key);
      if (!value) continue;
      if (!value->empty()) {
        report::note(report, block->name, local_file_reason(*value), Outcome::Approximated);
        request.body = body::File{*std::move(value)};
        return;
      }
      break;
    }
    report::note(report, block->name, "the block names no file to send", Outcome::Lost);
    return;
  }
  report::note(report, block->name, "a body this build does not read", Outcome::Skipped);
}

// Each part is either absent or a trimmed text that is not empty.
struct Scripts {
  std::optional<std::string> pre_request;
  std::optional<std::string> post_response;
};

// A query name or value as a server reads it: "+" a space, escapes decoded.
std::string query_decoded(std::string_view text) {
  // The plus signs are replaced before decoding, since an escaped plus must stay a plus: "a+b%2Bc"
  // becomes "a b+c".
  std::string plus(text);
  std::ranges::replace(plus, '+', ' ');
  return api_core::url::percent_decode(plus);
}

// The scripts of a request file or of a folder's or the collection's file: the first pre-request
// script that holds anything, and the post-response scripts and tests blocks in the file's order,
// one after the other, since the request runs them all after its response.
Scripts read_scripts(const std::vector<Block>& all) {
  Scripts out;
  std::vector<std::string> post;
  for (const auto& block : all) {
    const bool pre = block.name == "script:pre-request";
    if (!pre && block.name != "script:post-response" && block.name != "tests") continue;
    const std::string script = joined(block.lines, "\n");
    const auto trimmed = trim_white_space(script);
    // A blank block is passed over before the pre-request test, so an empty first
    // "script:pre-request" does not keep a later one from being used.
    if (trimmed.empty()) continue;
    if (pre) {
      if (!out.pre_request) out.pre_request = std::string(trimmed);
    } else {
      post.emplace_back(trimmed);
    }
  }
  if (!post.empty()) out.post_response = joined(post, "\n");
  return out;
}

}  // namespace

// A line scanner with one piece of state: the character that will close the open block, or 0
// between blocks. Inside a block each line is kept with its indentation, so bodies and scripts
// come out as written; between blocks, lines that open nothing are ignored. A block that is not
// closed runs to the end of the text.
std::vector<Block> blocks(std::string_view text) {
  std::vector<Block> out;
  char closing = 0;
  std::size_t start = 0;
  // The bound includes the end of the text, so a last line without a line feed is still read. The
  // break at the bottom of the loop is what ends it.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (closing != 0) {
      // Only a closing character in the first column ends a block. The "  }" of an indented JSON
      // body therefore stays part of the body, while "}" followed by spaces still closes.
      if (trim_end(line) == std::string_view(&closing, 1) && !line.starts_with(' ') && !line.starts_with('\t'))
        closing = 0;
      else
        out.back().lines.emplace_back(line);
    } else {
      // An opening line may be indented, unlike a closing one. "meta {" gives the name "meta", and
      // a lone "{" is ignored because its name is empty.
      const auto trimmed = trim_white_space(line);
      if (trimmed.ends_with('{') || trimmed.ends_with('[')) {
        const auto name = trim_end(trimmed.substr(0, trimmed.size() - 1));
        if (is_block_name(name)) {
          out.push_back(Block{std::string(name), {}});
          // The block ends with the partner of the character that opened it, so a "}" line inside
          // a "[" block is kept as content.
          closing = trimmed.ends_with('{') ? '}' : ']';
        }
      }
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

// Splits at the first colon, so values may hold colons: "url: {{host}}:80/a" gives "url" and
// "{{host}}:80/a". An empty value is accepted, an empty key is not.
std::optional<std::pair<std::string, std::string>> split_key_value(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto key = trim_white_space(text.substr(0, colon));
  if (key.empty()) return std::nullopt;
  return std::pair{std::string(key), std::string(trim_white_space(text.substr(colon + 1)))};
}

std::optional<std::pair<std::string, std::string>> entry(std::string_view line) { return split_key_value(line); }

// Hands out one name per call and keeps its place in the cursor. The line "[token, ~old]" gives
// token as enabled, then old as disabled, then none.
std::optional<ListEntry> next_list_entry(ListCursor& cursor) {
  while (!cursor.finished) {
    const auto comma = cursor.line.find(',', cursor.next);
    std::string_view piece;
    if (comma == std::string_view::npos) {
      // No further comma: the rest of the line is the last piece, and the cursor is marked
      // finished before the piece is looked at. The bound on the start matters because substr
      // throws for a start past the end.
      piece = cursor.line.substr(std::min(cursor.next, cursor.line.size()));
      cursor.finished = true;
      cursor.next = cursor.line.size();
    } else {
      piece = cursor.line.substr(cursor.next, comma - cursor.next);
      cursor.next = comma + 1;
    }
    piece = trim_white_space(piece);
    while (!piece.empty() && (piece.front() == '[' || piece.front() == ']')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == '[' || piece.back() == ']')) piece.remove_suffix(1);
    piece = trim_white_space(piece);
    // For a piece written as "name: value" only the name is taken, so a value written beside a
    // secret's name does not enter the collection.
    std::string name;
    if (auto pair = split_key_value(piece)) name = std::move(pair->first);
    else name = std::string(piece);
    const bool enabled = !name.starts_with('~');
    // Several "~" marks count as one: "~~old" is the disabled name "old".
    const auto rest = name.find_first_not_of('~');
    const auto trimmed = trim_white_space(rest == std::string::npos ? std::string_view{} : std::string_view(name).substr(rest));
    // Empty pieces are skipped rather than taken for the end, so "a,,b" gives both names.
    if (trimmed.empty()) continue;
    return ListEntry{std::string(trimmed), enabled};
  }
  return std::nullopt;
}

namespace {

// read_vars with the names already in `variables` held in `names`, so that a file or environment
// of many variables is read in time proportional to its size.
void read_vars_indexed(std::string_view block_name, const std::vector<std::string>& lines, tree::Variables& variables,
                       std::unordered_set<std::string>& names, std::vector<msg::Disabled>& disabled,
                       std::uint32_t& counter, report::Report& report) {
  // The first definition of a name wins. The set takes its own copy of the name before the name is
  // moved into the list.
  auto add = [&](std::string name, api_core::vars::value::VariableValue value) {
    if (names.insert(name).second) variables.emplace_back(std::move(name), std::move(value));
  };
  // The file holds names of secrets without values, so an enabled one arrives as a secret with
  // nothing in it and a disabled one as a row with an empty value.
  if (block_name == "vars:secret") {
    for (const auto& line : lines) {
      ListCursor cursor{line};
      while (auto item = next_list_entry(cursor)) {
        if (item->enabled) add(item->name, api_core::vars::value::Secret{""});
        else disabled.push_back({msg::DisabledKind::variable, item->name, "", counter});
        // Advances for enabled and disabled names alike. Callers keep one counter over all blocks
        // of a file, so a disabled row's index is its place among all the variables of that file.
        ++counter;
      }
    }
    return;
  }
  // Other blocks are passed over in silence, which lets callers hand in every block of a file
  // without sorting them first.
  if (block_name != "vars" && block_name != "vars:pre-request" && block_name != "vars:post-response") return;
  bool local = false;
  for (const auto& line : lines) {
    auto e = entry(line);
    if (!e) continue;
    std::string_view key = e->first;
    // The marks are read in the order "~", then "@": "~@token" is a disabled local variable named
    // "token".
    const bool off = key.starts_with('~');
    if (off) key = trim_white_space(key.substr(1));
    if (key.starts_with('@')) {
      key = trim_white_space(key.substr(1));
      local = true;
    }
    // Taken before the test for an empty name, so a nameless entry such as "~: 1" still uses up an
    // index and the rows after it keep their places.
    const auto index = counter++;
    if (key.empty()) continue;
    if (off) disabled.push_back({msg::DisabledKind::variable, std::string(key), e->second, index});
    else add(std::string(key), api_core::vars::value::Text{std::move(e->second)});
  }
  // One note for a block, however many local variables it held.
  if (local)
    report::note(report, block_name, "local variables became collection variables", Outcome::Approximated);
}

}  // namespace

// Reads a single block into a list that may already hold variables; names present there keep their
// values. The index set is rebuilt on every call, which is why the readers of whole files below
// call read_vars_indexed with a set of their own.
void read_vars(std::string_view block_name, const std::vector<std::string>& lines, tree::Variables& variables,
               std::vector<msg::Disabled>& disabled, std::uint32_t& counter, report::Report& report) {
  std::unordered_set<std::string> names;
  for (const auto& v : variables) names.insert(v.first);
  read_vars_indexed(block_name, lines, variables, names, disabled, counter, report);
}

// Moves a literal credential into the secrets list and returns the reference to write in its
// place. An empty value, the "[redacted]" mark and a value that is one reference already are
// returned unchanged, with nothing added to the list.
std::string to_secret(std::string_view value, std::string_view name, std::string_view source,
                      std::vector<curl::ImportedSecret>& secrets) {
  if (value.empty() || value == "[redacted]" || is_one_reference(value)) return std::string(value);
  std::string chosen(name);
  // The plain name is tried first, then name_2, name_3 and so on. With "api_key" taken by another
  // value the new one becomes "api_key_2". The loop ends because each turn tries a new name
  // against a finite list.
  for (std::uint64_t counter = 2;; ++counter) {
    const auto it = std::ranges::find_if(secrets, [&](const auto& s) { return s.name == chosen; });
    if (it == secrets.end()) {
      secrets.push_back({chosen, std::string(value), std::string(source)});
      break;
    }
    // The same value under the same name is shared, so fifty requests with one token leave one
    // secret and not fifty.
    if (it->value == value) break;
    chosen = fmt::format("{}_{}", name, counter);
  }
  // In a format string a doubled brace stands for one brace, so four of them around the
  // placeholder give two on each side: "auth_token" becomes "{{auth_token}}".
  return fmt::format("{{{{{}}}}}", chosen);
}

std::expected<ParsedRequest, std::string> parse_request(std::string_view text, std::optional<std::string_view> file_name,
                                                        report::Report& report,
                                                        std::vector<curl::ImportedSecret>& secrets) {
  // The blocks must outlive the function's work, since the pointers from first_block used below
  // point into this vector.
  const auto all = blocks(text);
  if (all.empty()) return std::unexpected(std::string("the file holds no Bruno blocks"));

  // Every failure is found before anything is noted.
  const Block* line_block = first_block(all, "http");
  // Two spellings of a request are read: an "http" block with a "method" entry (get when absent),
  // or a block named after the method. In both an empty url is an error, which is what allows the
  // unchecked read of the url further down.
  std::string method;
  if (line_block != nullptr) {
    method = first_value(line_block, "method").value_or("get");
    if (first_value(line_block, "url").value_or("").empty())
      return std::unexpected(std::string("the http block names no url"));
  } else {
    // When a file holds several method blocks, the order of this list decides and not the order in
    // the file: get comes before post.
    for (const auto name : {"get", "post", "put", "delete", "patch", "head", "options", "trace"}) {
      if ((line_block = first_block(all, name)) != nullptr) break;
    }
    if (line_block == nullptr)
      return std::unexpected(std::string("the file names no request: it has neither an http block nor a method block"));
    method = line_block->name;
    if (first_value(line_block, "url").value_or("").empty())
      return std::unexpected(fmt::format("the {} block names no url", line_block->name));
  }

  ParsedRequest out;
  const Block* meta = first_block(all, "meta");
  // The name is looked for in the meta block, then in the file name, then set to "Request".
  // "Users/Get user.bru" gives "Get user"; a file name without the ".bru" ending gives "Request".
  if (auto name = first_value(meta, "name"); name && !name->empty()) {
    out.name = *std::move(name);
  } else if (file_name) {
    const auto slash = file_name->rfind('/');
    const auto last = slash == std::string_view::npos ? *file_name : file_name->substr(slash + 1);
    out.name = last.ends_with(".bru") ? std::string(last.substr(0, last.size() - 4)) : "Request";
  } else {
    out.name = "Request";
  }
  if (auto seq = first_value(meta, "seq")) out.seq = read_seq(*seq);

  auto& request = out.request;
  request.name = out.name;
  request.url = *first_value(line_block, "url");
  const std::string body_mode = first_value(line_block, "body").value_or("");
  // Method names are compared in upper case, so the text is raised first. A text that is no method
  // gives GET and a note.
  request.method = report::method_or_get(upper_ascii(method), report);

  // The row's place in the headers block, counted over enabled and disabled rows.
  std::uint32_t position = 0;
  for (const auto& [key, value] : entries_of(first_block(all, "headers"))) {
    if (key.starts_with('~')) request.disabled.push_back({msg::DisabledKind::header, disabled_name(key), value, position});
    else push_header(request.headers, key, value);
    ++position;
  }

  // Bruno keeps the enabled query parameters in the URL as well as in the params block, so an
  // entry the URL already holds is not appended a second time; each piece of the URL answers for
  // one entry. The two are compared as a server reads them, decoded, since either may spell a
  // character escaped; a piece of the same name whose value was edited in one place only takes
  // the block's value, which Bruno sends. Disabled rows are placed among the URL's own pieces and
  // the block's entries.
  struct Piece {
    // Offset and length are measured in the whole request.url and not in its query, because the
    // replacement below works on the url. In "{{host}}/s?a=1&b=2" the piece "b=2" has offset 15
    // and length 3.
    std::size_t at = 0, size = 0;
    std::string name, value;  // decoded
    bool taken = false;
  };
  std::vector<Piece> pieces;
  if (const auto q = request.url.find('?'); q != std::string::npos) {
    const std::string_view query = std::string_view(request.url).substr(q + 1);
    // Each step goes one past the next "&", so the loop ends after the last piece. Empty pieces,
    // as in "a=1&&b=2", are not recorded and take no position.
    for (std::size_t at = 0; at <= query.size();) {
      auto amp = query.find('&', at);
      if (amp == std::string_view::npos) amp = query.size();
      if (amp > at) {
        const auto text = query.substr(at, amp - at);
        const auto eq = text.find('=');
        pieces.push_back({q + 1 + at, amp - at, query_decoded(text.substr(0, eq)),
                          eq == std::string_view::npos ? std::string() : query_decoded(text.substr(eq + 1))});
      }
      at = amp + 1;
    }
  }
  std::vector<std::pair<std::string, std::string>> query_entries;
  // Entries of "params:query" stand before those of the older-looking "query" block name, and the
  // indexes of in_url and rewritten refer to this joined list.
  for (const auto name : {"params:query", "query"})
    for (auto& e : entries_of(first_block(all, name))) query_entries.push_back(std::move(e));
  std::vector<bool> in_url(query_entries.size(), false);
  std::vector<std::pair<std::size_t, std::size_t>> rewritten;  // (piece, entry)
  // The first pass pairs entries with pieces of equal name and value, the second with what is left
  // by name alone. For "?a=1&a=2" and the entries a: 2 and a: 3, the first pass gives "a=2" to the
  // first entry, and the second then rewrites "a=1" to "a=3". By name alone, a: 2 would have taken
  // the piece "a=1" and both pieces would have been rewritten.
  for (const bool same_value : {true, false}) {
    for (std::size_t i = 0; i < query_entries.size(); ++i) {
      const auto& [key, value] = query_entries[i];
      if (key.starts_with('~') || in_url[i]) continue;
      const std::string name = query_decoded(key);
      const std::string decoded_value = query_decoded(value);
      for (std::size_t j = 0; j < pieces.size(); ++j) {
        if (pieces[j].taken || pieces[j].name != name || (same_value && pieces[j].value != decoded_value)) continue;
        // Marks both sides, so a piece answers for one entry and an entry uses one piece. A second
        // equal entry finds no piece and is appended to the URL later.
        pieces[j].taken = in_url[i] = true;
        if (!same_value) rewritten.emplace_back(j, i);
        break;
      }
    }
  }
  // Replacements go from the last piece to the first. A new value may be longer or shorter than
  // the old one, and working backwards leaves the offsets of the pieces still to come valid.
  std::ranges::sort(rewritten, std::greater{});
  for (const auto& [j, i] : rewritten) {
    const auto& [key, value] = query_entries[i];
    request.url.replace(pieces[j].at, pieces[j].size, key + "=" + value);
  }
  // Walks the list backwards, so the notes appear in the order of the URL.
  for (auto it = rewritten.rbegin(); it != rewritten.rend(); ++it)
    report::note(report, fmt::format("{}: query {}", out.name, query_entries[it->second].first),
                 "the URL and the params block give it different values, so it is sent once, with the block's",
                 Outcome::Approximated);
  // Pieces that no entry claimed come first in the numbering, then the entries follow in order.
  // With "?x=1&a=2" and the entries a: 2 and ~b: 3 the count starts at 1, a is 1 and the disabled
  // b gets 2.
  position = static_cast<std::uint32_t>(std::ranges::count_if(pieces, [](const Piece& p) { return !p.taken; }));
  std::vector<std::string> params;
  for (std::size_t i = 0; i < query_entries.size(); ++i) {
    const auto& [key, value] = query_entries[i];
    // Entries the URL already holds are neither disabled nor appended, but they still count in the
    // position below.
    if (key.starts_with('~')) request.disabled.push_back({msg::DisabledKind::query, disabled_name(key), value, position});
    else if (!in_url[i]) params.push_back(key + "=" + value);
    ++position;
  }
  if (!params.empty()) {
    request.url += request.url.find('?') == std::string::npos ? '?' : '&';
    request.url += joined(params, "&");
  }

  if (const Block* path = first_block(all, "params:path")) {
    // A "params:path" block replaces whatever path variables the request has; without one they
    // stay untouched. A leading "~" is cut off, so a marked row comes in like the others.
    request.path_variables.clear();
    for (const auto& [key, value] : entries_of(path)) {
      std::string_view name = key;
      if (name.starts_with('~')) name.remove_prefix(1);
      name = trim_white_space(name);
      if (!name.empty()) request.path_variables.emplace_back(std::string(name), value);
    }
  }

  out.auth = read_auth(all, line_block, out.name, report, secrets);
  // Comes after the headers because the body's default Content-Type gives way to one already
  // there.
  read_body(all, body_mode, request, report);

  for (const auto& block : all)
    if (!is_known_block(block.name))
      report::note(report, block.name, "a block this build does not read", Outcome::Skipped);

  out.assertions = read_assertions(all, report);

  // Counter and name set run over all blocks of the file: a name set in "vars" is not set again by
  // "vars:secret", and the disabled rows are numbered through.
  std::uint32_t counter = 0;
  std::unordered_set<std::string> names;
  for (const auto& block : all)
    read_vars_indexed(block.name, block.lines, out.variables, names, request.disabled, counter, report);

  if (const Block* docs = first_block(all, "docs")) {
    const std::string text_of_docs = joined(docs->lines, "\n");
    const auto trimmed = trim_white_space(text_of_docs);
    if (!trimmed.empty()) request.description = std::string(trimmed);
  }
  auto [pre_request, post_response] = read_scripts(all);
  out.pre_request_script = std::move(pre_request);
  out.post_response_script = std::move(post_response);
  return out;
}

namespace {

// Gives a place in the file the scale the collection uses, steps of 1024: seq 3 becomes 3072. A
// product that does not fit is held at the smallest or largest value, so a huge seq still sorts to
// its end instead of wrapping round.
std::int64_t order_of(std::int64_t position) {
  std::int64_t order = 0;
  if (__builtin_mul_overflow(position, std::int64_t{1024}, &order))
    return position < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return order;
}

// What a folder's "folder.bru" or the collection's "collection.bru" sets for every request below
// it: headers, authentication, scripts, variables and a description (and a folder's name and
// place from its meta block).
struct LevelFile {
  std::string file;  // the file's name as the import was given it
  // The directory names from the top down to the file's folder; empty for the collection's own
  // file, which is how finish tells the two apart.
  std::vector<std::string> folders;
  std::optional<std::string> name;
  std::optional<std::int64_t> seq;
  std::vector<std::pair<std::string, std::string>> headers;
  auth::AuthConfig auth = auth::Inherit{};
  std::optional<std::string> pre_request_script;
  std::optional<std::string> post_response_script;
  tree::Variables variables;
  std::vector<msg::Disabled> disabled;
  std::optional<std::string> description;
};

// Narrower than is_known_block: a level file has no request line, parameters, body or assertions.
// A "get" block in a folder.bru is therefore noted as not read.
bool is_level_block(std::string_view name) {
  static constexpr std::string_view kKnown[] = {"meta", "headers", "auth", "vars", "vars:pre-request",
                                                "vars:post-response", "vars:secret", "script:pre-request",
                                                "script:post-response", "tests", "docs"};
  return name.starts_with("auth:") || std::ranges::find(kKnown, name) != std::end(kKnown);
}

// Reads leniently: a text without any blocks gives a level that sets nothing, and there is no
// error to hand back. Nothing is applied here, as the result waits in Builder::levels for finish.
LevelFile parse_level(std::string_view text, std::string file, bool collection, report::Report& report,
                      std::vector<curl::ImportedSecret>& secrets) {
  LevelFile out;
  out.file = std::move(file);
  const auto all = blocks(text);
  const Block* meta = first_block(all, "meta");
  if (auto name = first_value(meta, "name"); name && !name->empty()) out.name = *std::move(name);
  if (auto seq = first_value(meta, "seq")) out.seq = read_seq(*seq);
  // Disabled headers are left out, since the enabled ones end up copied into requests and have no
  // row on the level itself.
  for (const auto& [key, value] : entries_of(first_block(all, "headers")))
    if (!key.starts_with('~')) out.headers.emplace_back(key, value);
  // A folder that says nothing about authentication inherits. The collection has nothing above it
  // to inherit from, so its default is none.
  out.auth = read_auth(all, nullptr, out.file, report, secrets,
                       collection ? auth::AuthConfig{auth::None{}} : auth::AuthConfig{auth::Inherit{}});
  for (const auto& block : all) {
    if (block.name == "assert")
      report::note(report, fmt::format("{} assert", out.file),
                   "assertions of a folder or collection have no place here, so they were left out", Outcome::Lost);
    else if (!is_level_block(block.name))
      report::note(report, fmt::format("{} {}", out.file, block.name), "a block this build does not read", Outcome::Skipped);
  }
  std::uint32_t counter = 0;
  std::unordered_set<std::string> names;
  for (const auto& block : all)
    read_vars_indexed(block.name, block.lines, out.variables, names, out.disabled, counter, report);
  if (const Block* docs = first_block(all, "docs")) {
    const std::string joined_docs = joined(docs->lines, "\n");
    if (const auto trimmed = trim_white_space(joined_docs); !trimmed.empty()) out.description = std::string(trimmed);
  }
  auto [pre_request, post_response] = read_scripts(all);
  out.pre_request_script = std::move(pre_request);
  out.post_response_script = std::move(post_response);
  return out;
}

// The objects of Bruno's own script runtime that a request's or a level's scripts read: "bru",
// "req" and "res", and the bare "test" and "expect" it gives beside them; in name order. Their
// note is an approximation: the script is brought in, as text the user rewrites for pm.
std::set<std::string_view> bruno_objects_of(const std::optional<std::string>& pre,
                                            const std::optional<std::string>& post) {
  static const std::vector<std::string_view> kObjects = {"bru", "req", "res", "test", "expect"};
  // A set, so an object used in both scripts is named once.
  std::set<std::string_view> all;
  for (const auto* script : {&pre, &post})
    if (*script)
      for (const auto name : detail::foreign_objects(**script, kObjects)) all.insert(name);
  return all;
}

// The reason of the note on scripts that read Bruno's objects; `whose` names the scripts.
std::string bruno_objects_reason(std::string_view whose, const std::set<std::string_view>& names) {
  return fmt::format("{} use {}, script objects of Bruno's that this build does not give a script: they are kept as "
                     "written and stop with an error when they run, until they are rewritten for pm",
                     whose, detail::listed_names({names.begin(), names.end()}));
}

// Headers of a folder or the collection, added to a request that does not name them itself; the
// nearest level wins, as Bruno sends them.
void add_inherited_headers(std::vector<tree::RequestNode>& requests, std::vector<tree::Folder>& folders,
                           const std::vector<std::pair<std::string, std::string>>& inherited) {
  // Goes down through all subfolders. A header the request already has stays, and since finish
  // calls this for the nearest level first, a header copied from a near folder also blocks the
  // same name from a level further up.
  for (auto& node : requests)
    for (const auto& [name, value] : inherited)
      if (!node.request.headers.contains(name)) push_header(node.request.headers, name, value);
  for (auto& folder : folders) add_inherited_headers(folder.requests, folder.folders, inherited);
}

// Adds files one at a time, so a folder import holds one file's text at a time.
struct Builder {
  // Shared by all add calls. The parsed count gives an order to requests without a seq, and
  // variable_names mirrors the names in the collection's variables so that the first file to
  // define a name wins.
  Imported out;
  std::int64_t parsed = 0;
  std::unordered_set<std::string> variable_names;

  Builder() {
    out.collection.id = api_core::uuid::Uuid::new_v4();
    out.collection.name = "Bruno import";
    out.collection.auth = auth::None{};
  }

  // collection.bru, then each folder.bru in the order given; applied once every request is in.
  std::vector<LevelFile> levels;
  // Scripts written for Bruno's own script objects, named once a file or folder when all is in.
  struct Foreign {
    std::string where;  // the folder's path, or the file's name at the top level or for a level file
    bool level = false;
    std::size_t requests = 0;
    std::set<std::string_view> names;
  };
  std::vector<Foreign> foreign;

  // Gathers scripts under one place, so a folder with twenty such requests gives a single note
  // with the count. Level files are kept apart from requests because their note is worded
  // differently.
  void note_foreign(std::string where, bool level, const std::set<std::string_view>& names) {
    if (names.empty()) return;
    auto it = std::ranges::find_if(foreign, [&](const Foreign& f) { return f.where == where && f.level == level; });
    if (it == foreign.end()) {
      foreign.push_back({std::move(where), level, 0, {}});
      it = foreign.end() - 1;
    }
    ++it->requests;
    it->names.insert(names.begin(), names.end());
  }

  // Finds the folder at a path of names and creates what is missing on the way. The path must hold
  // at least one name, as there is no folder to return for the top level. The reference holds
  // until another folder is added beside that folder or one of its parents, since that can move
  // the vector's elements, so callers use it at once.
  template <typename Components>
  tree::Folder& folder_at(const Components& components) {
    std::vector<tree::Folder>* level = &out.collection.folders;
    tree::Folder* found = nullptr;
    for (const auto& component : components) {
      auto it = std::ranges::find_if(*level, [&](const tree::Folder& f) { return f.name == component; });
      if (it == level->end()) {
        tree::Folder folder;
        folder.id = api_core::uuid::Uuid::new_v4();
        folder.name = std::string(component);
        // The count before the new folder is added: the first folder of a level gets 0, the second
        // 1024.
        folder.order = static_cast<std::int64_t>(level->size()) * 1024;
        folder.auth = auth::Inherit{};
        level->push_back(std::move(folder));
        // Adding may move the elements, so the iterator is taken afresh.
        it = level->end() - 1;
      }
      found = &*it;
      level = &it->folders;
    }
    return *found;
  }

  // Sorts a file by its name alone: a bruno.json gives the collection's name, a collection.bru or
  // folder.bru is stored for finish, and the rest is parsed as a request. A file that fails is
  // noted and the import goes on with the next.
  void add(const BruFile& file) {
    const std::string_view name = file.name;
    const auto slash = name.rfind('/');
    if (name == "bruno.json" || (slash != std::string_view::npos && name.substr(slash + 1) == "bruno.json")) {
      if (auto named = collection_name(file.text)) out.collection.name = *std::move(named);
      return;
    }
    std::vector<std::string_view> components;
    // Empty parts and "." are dropped, so "./Users//Get.bru" leaves "Users" and "Get.bru". The
    // views point into the file's name and are copied wherever they are kept.
    for (std::size_t at = 0; at <= name.size();) {
      auto next = name.find('/', at);
      if (next == std::string_view::npos) next = name.size();
      const auto component = name.substr(at, next - at);
      if (!component.empty() && component != ".") components.push_back(component);
      at = next + 1;
    }
    const std::string_view last = components.empty() ? std::string_view{} : components.back();
    if (!components.empty()) components.pop_back();
    // The collection's and each folder's own settings: not requests.
    if ((last == "collection.bru" && components.empty()) || (last == "folder.bru" && !components.empty() &&
                                                             components.size() <= tree::kMaxFolderDepth)) {
      // Reached for collection.bru at the top level and folder.bru below it. The same names in
      // other places go on and are read as requests.
      auto level = parse_level(file.text, std::string(name), components.empty(), out.report, out.secrets);
      level.folders.assign(components.begin(), components.end());
      note_foreign(std::string(name), true, bruno_objects_of(level.pre_request_script, level.post_response_script));
      levels.push_back(std::move(level));
      return;
    }
    // A file named deeper than a collection's folders can nest would make the whole collection
    // unreadable; it alone is left out, and named.
    if (components.size() > tree::kMaxFolderDepth) {
      report::note(out.report, name,
                   fmt::format("nested more than {} folders deep, more than a collection can hold, so it was not imported",
                               tree::kMaxFolderDepth),
                   Outcome::Lost);
      return;
    }
    auto parsed_request = parse_request(file.text, name, out.report, out.secrets);
    if (!parsed_request) {
      report::note(out.report, name, parsed_request.error(), Outcome::Lost);
      return;
    }
    auto& p = *parsed_request;
    // Variables of single requests have no level of their own and join the collection's; a name
    // that an earlier file set keeps the earlier value.
    for (auto& variable : p.variables)
      if (variable_names.insert(variable.first).second) out.collection.variables.push_back(std::move(variable));
    tree::RequestNode node;
    node.id = api_core::uuid::Uuid::new_v4();
    node.name = p.name;
    // Without a seq the request takes the number of requests added before it, so such requests
    // keep the order in which the files were given.
    node.order = order_of(p.seq.value_or(parsed));
    ++parsed;
    node.request = std::move(p.request);
    node.auth = std::move(p.auth);
    node.pre_request_script = std::move(p.pre_request_script);
    node.post_response_script = std::move(p.post_response_script);
    node.assertions = std::move(p.assertions);
    {
      // Requests in a folder are grouped under the folder's path, those at the top level under
      // their own file name; finish tells the two apart by the ".bru" ending.
      std::string folder;
      for (const auto component : components) folder += (folder.empty() ? "" : "/") + std::string(component);
      note_foreign(folder.empty() ? std::string(name) : folder, false,
                   bruno_objects_of(node.pre_request_script, node.post_response_script));
    }

    if (components.empty()) out.collection.requests.push_back(std::move(node));
    else folder_at(components).requests.push_back(std::move(node));
  }

  // Lays the collection's and the folders' own files over what the requests built. Their headers
  // have no place of their own in the model: they are copied into each request below, the
  // nearest level's first (a deeper folder's file before its parents', the collection's last), so
  // that the nearest level wins as it does when Bruno sends; that is named in the report. This
  // runs while the folders still bear their directories' names, before a file renames one.
  Imported finish() {
    // Pointers into levels, which must not grow from here on.
    std::vector<LevelFile*> nearest_first;
    for (auto& level : levels) nearest_first.push_back(&level);
    // Deepest levels first. The sort has to be stable so that level files of equal depth keep the
    // order in which they were added.
    api_core::detail::stable_sort(nearest_first, [](const LevelFile* a, const LevelFile* b) {
      return a->folders.size() > b->folders.size();
    });
    for (const LevelFile* level : nearest_first) {
      if (level->headers.empty()) continue;
      if (level->folders.empty()) {
        add_inherited_headers(out.collection.requests, out.collection.folders, level->headers);
      } else {
        // Creates the folder when no request had made it, so a folder file with no request below
        // it still leaves its folder in the collection.
        auto& f = folder_at(level->folders);
        add_inherited_headers(f.requests, f.folders, level->headers);
      }
      report::note(out.report, fmt::format("{} headers", level->file),
                   "copied into each request below it, since a folder or collection here holds no headers of its own",
                   Outcome::Approximated);
    }
    // Deepest first again, so a folder renamed by its own file is still found by its parents'
    // directory names.
    for (LevelFile* level : nearest_first) {
      if (level->folders.empty()) {
        auto& c = out.collection;
        // Set without a test, unlike the scripts and description below: a collection file without
        // authentication gives none, which is the collection's default anyway.
        c.auth = level->auth;
        if (level->pre_request_script) c.pre_request_script = level->pre_request_script;
        if (level->post_response_script) c.post_response_script = level->post_response_script;
        if (level->description) c.description = level->description;
        // The collection's own variables come first: a request file's variable of the same name
        // gives way to them.
        tree::Variables variables = std::move(level->variables);
        // The set starts with the level file's names, and the variables gathered from requests are
        // then added only where the name is new.
        std::unordered_set<std::string> names;
        for (const auto& v : variables) names.insert(v.first);
        for (auto& v : c.variables)
          if (names.insert(v.first).second) variables.push_back(std::move(v));
        c.variables = std::move(variables);
        c.disabled.insert(c.disabled.end(), level->disabled.begin(), level->disabled.end());
        continue;
      }
      tree::Folder& f = folder_at(level->folders);
      f.auth = level->auth;
      f.pre_request_script = level->pre_request_script;
      f.post_response_script = level->post_response_script;
      if (level->description) f.description = level->description;
      f.variables = std::move(level->variables);
      f.disabled = std::move(level->disabled);
      // Done last and after all lookups for this folder, because folder_at searches by directory
      // name. Had a parent "Users" been renamed first, the lookup for "Users/Admin" would have
      // made a second "Users".
      if (level->name) f.name = *level->name;
      if (level->seq) f.order = order_of(*level->seq);
    }
    for (const auto& f : foreign) {
      // Three wordings: a level file, a single file at the top level, or a folder with its count,
      // such as "the scripts of 3 requests".
      const std::string whose =
          f.level ? "its scripts, which run for every request below it,"
          : f.where.ends_with(".bru") ? "its scripts"
                                      : fmt::format("the scripts of {} {}", f.requests, f.requests == 1 ? "request" : "requests");
      report::note(out.report, f.where, bruno_objects_reason(whose, f.names), Outcome::Approximated);
    }
    // Moves the result out, so a Builder is finished once and then discarded.
    return std::move(out);
  }
};

// Paths are bytes on this platform and may not be valid UTF-8; notes and names need text, so they
// go through the lossy decoder.
std::string path_text(const fs::path& path) { return api_core::text::decode_lossy(path.native()); }

}  // namespace

// Gives none when the text is no document, has no string "name" or has a blank one, so that
// callers can use a default of their own. A name that is found comes back untrimmed.
std::optional<std::string> collection_name(std::string_view text) {
  const auto document = detail::parse_document(text);
  if (!document) return std::nullopt;
  const auto* name = detail::find_string(*document, "name");
  if (name == nullptr || trim_white_space(*name).empty()) return std::nullopt;
  return *name;
}

// Compares part by part, not as text, and returns what follows the root with "/" between the
// parts. A path that does not lie under the root is returned whole.
std::string relative_name(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  while (r != root.end() && p != path.end() && *r == *p) {
    ++r;
    ++p;
  }
  std::string out;
  // A root written with a trailing "/" has an empty last part that matches nothing. "/c/api/" is
  // still taken as the start of "/c/api/x.bru", which gives "x.bru".
  if (r != root.end() && !(std::next(r) == root.end() && r->empty())) {
    out = path_text(path);
  } else {
    for (; p != path.end(); ++p) {
      if (!out.empty()) out += '/';
      out += path_text(*p);
    }
  }
  // Builder::add splits names at "/" alone, so backslashes are turned into it.
  std::ranges::replace(out, '\\', '/');
  return out;
}

// Uses the forms that report through an error code, so a missing or unreadable path gives false
// instead of an exception.
bool is_bruno_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && fs::is_regular_file(path / "bruno.json", ec);
}

namespace {

// The entries of a folder in byte order of their names; unreadable entries are passed over.
std::vector<fs::path> listing(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  // The system gives directory entries in no fixed order. Sorting them makes repeated imports
  // alike and settles which environment wins when two set the same variable.
  std::ranges::sort(out, [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return out;
}

// Whether `path` (made canonical) lies in `root` (canonical) or is the root itself.
bool is_inside(const fs::path& root, const fs::path& path) {
  // Compares whole parts, so "/c/api2/x" does not count as inside "/c/api", which a comparison of
  // the texts would let through. Both paths must be free of links for the answer to mean anything.
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a root given with a trailing "/"
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

// Owns one open descriptor and closes it on every way out of read_inside. It expects a valid
// descriptor, and copying is ruled out because a copy would close the same number twice.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() { ::close(fd); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The text of a file of the collection, read only when it is a regular file that lies in the
// collection folder (links followed only while they stay inside) and holds at most the cap. A
// FIFO, a device or a socket is refused from its metadata, so nothing here waits on a writer or
// reads without end; the file is opened without following a link and without blocking, and
// checked again on the open descriptor, so an entry swapped after the walk is refused the same way.
std::expected<std::string, std::string> read_inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  // Resolves all links first, so the inside test looks at where the file really is and not at
  // where the link stands.
  const fs::path target = fs::canonical(path, ec);
  if (ec) return std::unexpected(api_core::limits::TooLarge(api_core::limits::Io{path, ec}).message());
  if (!is_inside(root, target))
    return std::unexpected(fmt::format("{}: it links out of the collection folder, which is not followed", path_text(path)));
  int raw = -1;
  do {
    // The path is resolved already, so O_NOFOLLOW matters when the last part has become a link
    // since then. O_NONBLOCK keeps the open of a FIFO from waiting for a writer. A call broken off
    // by a signal is simply repeated.
    raw = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0)
    return std::unexpected(api_core::limits::TooLarge(api_core::limits::Io{path, {errno, std::generic_category()}}).message());
  const Fd file(raw);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0)
    return std::unexpected(api_core::limits::TooLarge(api_core::limits::Io{path, {errno, std::generic_category()}}).message());
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{}: it is not a regular file", path_text(path)));
  const auto too_large = [&] { return api_core::limits::TooLarge(api_core::limits::Exceeded{path, kMaxFileBytes}).message(); };
  // Tested before the buffer is made, so a huge file costs no memory.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return std::unexpected(too_large());
  // The size may change while reading; one byte past the cap tells a grown file apart.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    // A full buffer means the file has grown since fstat. It doubles up to one byte past the cap,
    // and a buffer that is full at that size proves that the file is too large.
    if (used == text.size()) {
      if (text.size() > kMaxFileBytes) return std::unexpected(too_large());
      text.resize(std::min<std::size_t>(text.size() * 2, kMaxFileBytes + 1));
    }
    ssize_t got = 0;
    do {
      got = ::read(file.fd, text.data() + used, text.size() - used);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
      return std::unexpected(api_core::limits::TooLarge(api_core::limits::Io{path, {errno, std::generic_category()}}).message());
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  // Cuts off the unused part of the buffer; without this the text would end in NUL bytes.
  text.resize(used);
  if (used > kMaxFileBytes) return std::unexpected(too_large());
  // The block reader and the collection take text, so other encodings are refused here, with the
  // path in the message.
  if (auto valid = api_core::text::validate_utf8(text); !valid)
    return std::unexpected(api_core::limits::TooLarge(api_core::limits::NotUtf8{path, {}, valid.error()}).message());
  return text;
}

// The walk of a collection folder. Links are followed only while they lead to somewhere inside
// the folder, and each folder is read once (by device and inode), so a link loop ends at once.
// Every entry that could have held a request and is not taken is named in the report.
struct Walk {
  // Held by reference like the lists below, so a Walk must not outlive the call that made it.
  const fs::path& root;  // as given; names are made relative to it
  fs::path inside;       // the root made canonical
  const std::vector<std::string>& ignore;
  std::vector<fs::path>& out;
  report::Report& report;
  std::set<std::pair<dev_t, ino_t>> visited;

  void note(const fs::path& path, std::string_view reason, Outcome outcome) {
    report::note(report, relative_name(root, path), reason, outcome);
  }

  // stat follows links, so a link and the folder it leads to have the same key and the second one
  // is refused. A folder that cannot be examined counts as not to be visited.
  bool first_visit(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    return visited.insert({st.st_dev, st.st_ino}).second;
  }

  // Walks one folder, with depth 0 for the collection itself. It does not mark the folder it is
  // given; whoever calls it has already done so through first_visit.
  void folder(const fs::path& folder, std::size_t depth) {
    if (depth > kMaxFolderDepth) {
      note(folder, fmt::format("nested more than {} folders below the collection, so the requests in it were not imported",
                               kMaxFolderDepth),
           Outcome::Lost);
      return;
    }
    for (const auto& path : listing(folder)) {
      const std::string name = path.filename().native();
      // Hidden entries and ignored names are skipped without a note. The ignore list is compared
      // with the bare name, at every depth.
      if (name.starts_with('.') || std::ranges::find(ignore, name) != ignore.end()) continue;
      const bool request_name = name != "bruno.json" && path.extension() == ".bru";
      std::error_code ec;
      // Looks at the entry itself without following it, which is needed to notice links at all.
      const auto own = fs::symlink_status(path, ec);
      if (ec) continue;
      if (fs::is_symlink(own)) {
        // Fails for a link whose target is missing or that runs in a circle. It is named when it
        // would have been a request file, and passed over otherwise.
        const fs::path target = fs::canonical(path, ec);
        if (ec) {
          if (request_name) note(path, "a link that cannot be followed, so it was not read", Outcome::Lost);
          continue;
        }
        if (!is_inside(inside, target)) {
          // A link to a file of another kind could not have held a request, so it is dropped
          // without a note.
          const bool folder_target = fs::is_directory(fs::status(target, ec));
          if (request_name || folder_target)
            note(path, "a link out of the collection folder, which the import does not follow", Outcome::Lost);
          continue;
        }
      }
      // This time links are followed, so a link that stays inside the collection is treated like
      // the file or folder it leads to.
      const auto status = fs::status(path, ec);
      if (ec) continue;
      if (fs::is_directory(status)) {
        // The environments folder at the top is read separately by read_environments_inside. A
        // folder of that name further down is an ordinary one.
        if (depth == 0 && name == "environments") continue;
        if (!first_visit(path)) {
          note(path, "a link to a folder already read, which is not read again", Outcome::Skipped);
          continue;
        }
        this->folder(path, depth + 1);
      } else if (request_name) {
        if (fs::is_regular_file(status)) out.push_back(path);
        else note(path, "not a regular file, so it was not read", Outcome::Lost);
      }
    }
  }
};

// A path that cannot be resolved is used as given, which leaves the error to whoever opens it.
fs::path canonical_or_given(const fs::path& path) {
  std::error_code ec;
  auto made = fs::canonical(path, ec);
  return ec ? path : made;
}

void walk(const fs::path& root, const std::vector<std::string>& ignore, std::vector<fs::path>& out,
          report::Report& report, const fs::path& folder, std::size_t depth) {
  Walk w{root, canonical_or_given(root), ignore, out, report, {}};
  // The starting folders are marked before the walk, so a link that leads back up to the root is
  // recognised as already read.
  w.first_visit(root);
  if (folder != root) w.first_visit(folder);
  w.folder(folder, depth);
}

}  // namespace

// The walk without its notes. Paths are appended to the list in walk order; import_dir sorts its
// own list afterwards.
void collect_requests(const fs::path& root, const fs::path& folder, std::size_t depth,
                      const std::vector<std::string>& ignore, std::vector<fs::path>& out) {
  report::Report unused;
  walk(root, ignore, out, unused, folder, depth);
}

namespace {

// Merges all environments into one list. The files come in byte order of their names and the first
// to set a name wins: with dev.bru and prod.bru both setting "host", the value from dev.bru stays.
tree::Variables read_environments_inside(const fs::path& root, const fs::path& inside, report::Report& report) {
  tree::Variables variables;
  std::unordered_set<std::string> names;
  for (const auto& path : listing(root / "environments")) {
    if (path.extension() != ".bru") continue;
    const std::string stem = path.stem().native();
    const std::string name = api_core::text::is_valid_utf8(stem) ? stem : "environment";
    auto text = read_inside(inside, path);
    if (!text) {
      report::note(report, name, fmt::format("the environment could not be read: {}", text.error()), Outcome::Lost);
      continue;
    }
    // Read into a list of its own first, so that an environment that defines nothing gets no note.
    // Disabled rows are collected because the reader asks for a place to put them, and then
    // dropped.
    tree::Variables own;
    std::unordered_set<std::string> own_names;
    std::vector<msg::Disabled> thrown_away;
    std::uint32_t counter = 0;
    for (const auto& block : blocks(*text))
      read_vars_indexed(block.name, block.lines, own, own_names, thrown_away, counter, report);
    if (own.empty()) continue;
    report::note(report, "environment", fmt::format("{} became base variables, not a switchable environment", name),
                 Outcome::Approximated);
    for (auto& variable : own)
      if (names.insert(variable.first).second) variables.push_back(std::move(variable));
  }
  return variables;
}

}  // namespace

tree::Variables read_environments(const fs::path& root, report::Report& report) {
  return read_environments_inside(root, canonical_or_given(root), report);
}

// Fails when bruno.json cannot be read or the finished collection does not pass the depth check. A
// request or environment file that cannot be read costs only itself and is named in the report.
std::expected<Imported, std::string> import_dir(const fs::path& path) {
  const fs::path inside = canonical_or_given(path);
  auto collection_file = read_inside(inside, path / "bruno.json");
  if (!collection_file)
    return std::unexpected(fmt::format("the collection's bruno.json could not be read: {}", collection_file.error()));
  std::vector<std::string> ignore;
  // The list is used whole or not at all: one entry that is not a string leaves nothing ignored.
  // It is read before the text of bruno.json is moved into the builder.
  if (const auto document = detail::parse_document(*collection_file)) {
    if (const auto* list = detail::find_array(*document, "ignore");
        list != nullptr && std::ranges::all_of(*list, [](const auto& v) { return v.is_string(); }))
      for (const auto& v : *list) ignore.push_back(v.template get<std::string>());
  }
  std::string name;
  if (auto named = collection_name(*collection_file)) {
    name = *std::move(named);
  } else {
    // A path with a trailing "/" has an empty last part, so its parent is asked: "/c/api/" gives
    // "api". Names such as "." that say nothing fall back to the fixed name.
    const auto last = path.filename().empty() ? path.parent_path().filename() : path.filename();
    const std::string text = last.native();
    name = !text.empty() && text != "." && text != ".." && api_core::text::is_valid_utf8(text) ? text : "Bruno import";
  }

  std::vector<fs::path> paths;
  report::Report walk_notes;
  walk(path, ignore, paths, walk_notes, path, 0);
  // Sorted before the cut below, so the same files are kept on each run. The order also numbers
  // the requests that have no seq.
  std::ranges::sort(paths);
  if (paths.size() > kMaxRequestFiles) {
    report::note(walk_notes, path_text(path),
                 fmt::format("the collection holds more than {} requests, so the rest were not imported", kMaxRequestFiles),
                 Outcome::Lost);
    paths.resize(kMaxRequestFiles);
  }

  // Files are read and parsed one after the other, so at most one request file's text is in memory
  // beside the results.
  Builder builder;
  builder.add(BruFile{"bruno.json", std::move(*collection_file)});
  for (const auto& file : paths) {
    BruFile one{relative_name(path, file), {}};
    auto text = read_inside(inside, file);
    if (!text) {
      report::note(walk_notes, one.name, fmt::format("the file could not be read: {}", text.error()), Outcome::Lost);
      continue;
    }
    one.text = *std::move(text);
    builder.add(one);
  }
  Imported out = builder.finish();
  // Replaces the name the builder chose, because the fallback to the folder's name is known only
  // here.
  out.collection.name = std::move(name);

  // Environment variables go in front and win over collection variables of the same name; the
  // others follow in their old order.
  auto variables = read_environments_inside(path, inside, out.report);
  std::unordered_set<std::string> names;
  for (const auto& variable : variables) names.insert(variable.first);
  for (auto& variable : out.collection.variables)
    if (names.insert(variable.first).second) variables.push_back(std::move(variable));
  out.collection.variables = std::move(variables);
  // The walk's notes were kept apart and come after those of the parsing.
  out.report.insert(out.report.end(), walk_notes.begin(), walk_notes.end());
  if (auto depth = check_depth(out.collection); !depth) return std::unexpected(std::move(depth.error()));
  return out;
}

// Works on names and texts already in memory: no disk, no walk and no environments folder. Files
// are added in the order given, which settles which of two equal variable names wins.
Imported import_files(const std::vector<BruFile>& files) {
  Builder builder;
  for (const auto& file : files) builder.add(file);
  return builder.finish();
}

std::expected<Imported, std::string> import(std::string_view text) {
  // Catches the likely mistake of choosing bruno.json itself. It holds no blocks, so without this
  // test the user would get the general message and not learn which file to choose.
  if (const auto document = detail::parse_document(text); document && document->is_object()) {
    const auto* type = detail::find_string(*document, "type");
    if (type != nullptr && *type == "collection" && detail::find(*document, "item") == nullptr &&
        collection_name(text))
      return std::unexpected(std::string(
          "this is the collection's bruno.json, which only names it: choose the collection's .bru files to import "
          "its requests"));
  }
  Imported out;
  // A single text comes without a file name, so a request with no name in its meta block is called
  // "Request". The variables it defines become the collection's.
  auto parsed = parse_request(text, std::nullopt, out.report, out.secrets);
  if (!parsed) return std::unexpected(parsed.error());
  out.collection.id = api_core::uuid::Uuid::new_v4();
  out.collection.name = "Bruno import";
  out.collection.auth = auth::None{};
  out.collection.variables = std::move(parsed->variables);
  tree::RequestNode node;
  node.id = api_core::uuid::Uuid::new_v4();
  node.name = parsed->name;
  node.request = std::move(parsed->request);
  node.auth = std::move(parsed->auth);
  node.pre_request_script = std::move(parsed->pre_request_script);
  node.post_response_script = std::move(parsed->post_response_script);
  node.assertions = std::move(parsed->assertions);
  // No Builder is at work here, so the note that finish would write is written directly, under the
  // request's own name.
  if (const auto names = bruno_objects_of(node.pre_request_script, node.post_response_script); !names.empty())
    report::note(out.report, node.name, bruno_objects_reason("its scripts", names), Outcome::Approximated);
  out.collection.requests.push_back(std::move(node));
  if (auto depth = check_depth(out.collection); !depth) return std::unexpected(std::move(depth.error()));
  return out;
}

}  // namespace api_format::bru
