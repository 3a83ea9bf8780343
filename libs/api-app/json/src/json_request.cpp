/*
 * Reads API requests and their parts from JSON text, nlohmann values or buffered Content, and
 * writes them back. The exported readers pick a target type and pass the work to the
 * api_core::json engine, handing its error back in std::expected. Variants can be read in two
 * steps: a word becomes an index into a word list, then that index and an optional payload are
 * rebuilt into a whole union and read. The functions at the end add one named member to an
 * enclosing record, through a streaming writer or into a JSON object. No state is kept between
 * calls.
 */
#include "api_app/json_request.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"

namespace api_app::json {
namespace {

namespace engine = api_core::json;
using engine::Content;
using engine::Error;
using StringPairs = std::vector<std::pair<std::string, std::string>>;

// Emits the key before the value, the order a streaming writer needs. It returns nothing, so the
// caller learns of no failure from this call.
template <class T>
void request_member(engine::Writer& w, std::string_view name, const T& value) {
  w.key(name);
  engine::Default::write(w, value);
}

// Converts the value before touching the object, so a failed conversion returns its error and
// leaves the object as it was. On success an existing member of the same name is replaced. The
// target must be a JSON object, or null, which nlohmann turns into an object; on other kinds
// operator[] throws.
template <class T>
std::expected<void, Error> request_put(nlohmann::json& object, std::string_view name, const T& value) {
  auto v = engine::to_value(value);
  if (!v) return std::unexpected(std::move(v.error()));
  object[std::string(name)] = std::move(*v);
  return {};
}

// Compares exactly, case included, and returns the position of the first match: with the words
// {"a", "b"}, "b" gives 1 and "B" fails. An empty list fails for any word. The position has
// meaning just for the list searched, so later steps must use the same one.
std::expected<std::size_t, Error> variant_of(std::string_view word,
                                             std::span<const std::string_view> words) {
  const auto it = std::ranges::find(words, word);
  if (it == words.end()) return std::unexpected(engine::failure::unknown_variant(word, words));
  return static_cast<std::size_t>(it - words.begin());
}

// Bytes that are not UTF-8 match no word, and are quoted with U+FFFD in place of the bad ones.
std::expected<std::size_t, Error> variant_of_bytes(std::span<const std::uint8_t> word,
                                                   std::span<const std::string_view> words) {
  // Views the bytes as characters without copying them. The decoded text lasts until variant_of
  // has returned, and the index that comes back does not refer to it.
  const std::string_view text(reinterpret_cast<const char*>(word.data()), word.size());
  return variant_of(api_core::text::decode_lossy(text), words);
}

// Turns an index back into its word, the reverse of variant_of. With three words, 0 to 2 pass and
// 3 fails with "variant index 0 <= i < 3". The returned view points at the list's own characters,
// so those must outlive it.
std::expected<std::string_view, Error> word_at(std::size_t variant,
                                               std::span<const std::string_view> words) {
  if (variant < words.size()) return words[variant];
  return std::unexpected(engine::failure::invalid_value(
      engine::Unexpected::of_unsigned(variant),
      "variant index 0 <= i < " + std::to_string(words.size())));
}

// The variant and its payload put back together as the externally tagged form they came from,
// so that the union's own rules and texts decide.
template <class T>
std::expected<T, Error> variant_from_content(std::size_t variant,
                                             const std::optional<Content>& payload,
                                             std::span<const std::string_view> words) {
  // The index is checked before the payload is looked at, so an index out of range is the error
  // reported even when the payload is bad too.
  auto word = word_at(variant, words);
  if (!word) return std::unexpected(std::move(word.error()));
  // Without a payload the form stays a bare string. With the word "a" and the payload 5 it becomes
  // the one-member map {"a": 5}.
  Content tagged{std::string(*word)};
  if (payload) {
    engine::ContentMap member;
    // The string moves into the map as its key, which leaves tagged free to take the finished map
    // on the next line. The payload is copied because the caller keeps its own.
    member.emplace_back(std::move(tagged), *payload);
    tagged = Content(std::move(member));
  }
  return engine::from_content<T>(tagged);
}

// Does for nlohmann values what variant_from_content does for Content. A null pointer means no
// payload and gives the bare word, whereas a pointer to a JSON null is a payload and gives {"a":
// null}.
template <class T>
std::expected<T, Error> variant_from_value(std::size_t variant, const nlohmann::json* payload,
                                           std::span<const std::string_view> words) {
  auto word = word_at(variant, words);
  if (!word) return std::unexpected(std::move(word.error()));
  nlohmann::json tagged = std::string(*word);
  if (payload) {
    // The string has to become an object first, since indexing a JSON string by key throws.
    tagged = nlohmann::json::object();
    tagged[std::string(*word)] = *payload;
  }
  return engine::from_value<T>(tagged);
}

}  // namespace

// --- requests ------------------------------------------------------------------------------

std::expected<Request, Error> read_request_from_value(const nlohmann::json& value) {
  return engine::from_value<Request>(value);
}

std::expected<Request, Error> read_request_from_content(const Content& content) {
  return engine::from_content<Request>(content);
}

// Success can still carry no request, because the target is an optional: test the result first,
// then the optional.
std::expected<std::optional<Request>, Error> read_request_from_str(std::string_view text) {
  return engine::from_text<std::optional<Request>>(text);
}

std::expected<std::string, Error> write_request(const Request& request) {
  return engine::to_compact(request);
}

std::expected<nlohmann::json, Error> write_request_to_value(const Request& request) {
  return engine::to_value(request);
}

// --- bodies and part values ----------------------------------------------------------------

std::expected<Body, Error> read_body_from_content(const Content& content) {
  return engine::from_content<Body>(content);
}

std::expected<Body, Error> read_body_from_value(const nlohmann::json& value) {
  return engine::from_value<Body>(value);
}

std::expected<Body, Error> read_body_from_str(std::string_view text) {
  return engine::from_text<Body>(text);
}

std::expected<PartValue, Error> read_part_value_from_content(const Content& content) {
  return engine::from_content<PartValue>(content);
}

std::expected<PartValue, Error> read_part_value_from_value(const nlohmann::json& value) {
  return engine::from_value<PartValue>(value);
}

std::expected<PartValue, Error> read_part_value_from_str(std::string_view text) {
  return engine::from_text<PartValue>(text);
}

// Gives the index to pass to read_body_variant_from_content or read_body_variant_from_value, which
// look it up in the same body_words() list. The word is taken bare, not as quoted JSON text.
std::expected<std::size_t, Error> body_variant_from_str(std::string_view word) {
  return variant_of(word, api_core::http::body::body_words());
}
std::expected<std::size_t, Error> body_variant_from_bytes(std::span<const std::uint8_t> word) {
  return variant_of_bytes(word, api_core::http::body::body_words());
}
// Part values have a word list of their own, so this index belongs with the part value readers;
// the body readers would look it up among other words.
std::expected<std::size_t, Error> part_value_variant_from_bytes(
    std::span<const std::uint8_t> word) {
  return variant_of_bytes(word, api_core::http::body::part_value_words());
}

// Nothing here checks whether the chosen variant wants a payload; reading the rebuilt union
// settles that.
std::expected<Body, Error> read_body_variant_from_content(std::size_t variant,
                                                          const std::optional<Content>& payload) {
  return variant_from_content<Body>(variant, payload, api_core::http::body::body_words());
}
std::expected<Body, Error> read_body_variant_from_value(std::size_t variant,
                                                        const nlohmann::json* payload) {
  return variant_from_value<Body>(variant, payload, api_core::http::body::body_words());
}
std::expected<PartValue, Error> read_part_value_variant_from_content(
    std::size_t variant, const std::optional<Content>& payload) {
  return variant_from_content<PartValue>(variant, payload,
                                         api_core::http::body::part_value_words());
}
std::expected<PartValue, Error> read_part_value_variant_from_value(
    std::size_t variant, const nlohmann::json* payload) {
  return variant_from_value<PartValue>(variant, payload,
                                       api_core::http::body::part_value_words());
}

// --- header lists --------------------------------------------------------------------------

std::expected<Headers, Error> read_headers_from_content(const Content& content) {
  return engine::from_content<Headers>(content);
}

std::expected<Headers, Error> read_headers_from_value(const nlohmann::json& value) {
  return engine::from_value<Headers>(value);
}

std::expected<Headers, Error> read_headers_from_str(std::string_view text) {
  return engine::from_text<Headers>(text);
}

// --- switched-off rows ---------------------------------------------------------------------

std::expected<DisabledKind, Error> read_disabled_kind_from_content(const Content& content) {
  return engine::from_content<DisabledKind>(content);
}

std::expected<DisabledKind, Error> read_disabled_kind_from_value(const nlohmann::json& value) {
  return engine::from_value<DisabledKind>(value);
}

std::expected<DisabledKind, Error> read_disabled_kind_from_str(std::string_view text) {
  return engine::from_text<DisabledKind>(text);
}

std::expected<std::vector<Disabled>, Error> read_disabled_from_content(const Content& content) {
  return engine::from_content<std::vector<Disabled>>(content);
}

std::expected<std::vector<Disabled>, Error> read_disabled_from_value(const nlohmann::json& value) {
  return engine::from_value<std::vector<Disabled>>(value);
}

std::expected<std::vector<Disabled>, Error> read_disabled_list_from_str(std::string_view text) {
  return engine::from_text<std::vector<Disabled>>(text);
}

// --- path variables and byte lists ---------------------------------------------------------

std::expected<StringPairs, Error> read_string_pairs_from_value(const nlohmann::json& value) {
  // A vector of pairs can hold repeated names and keeps their order, which a std::map would not.
  return engine::from_value<StringPairs>(value);
}

std::expected<StringPairs, Error> read_string_pairs_from_str(std::string_view text) {
  return engine::from_text<StringPairs>(text);
}

// Parses the text as JSON that describes the bytes; the characters of the text are not themselves
// the result.
std::expected<std::vector<std::uint8_t>, Error> read_bytes_from_str(std::string_view text) {
  return engine::from_text<std::vector<std::uint8_t>>(text);
}

// --- members of enclosing records ----------------------------------------------------------

void compact_headers_field(engine::Writer& w, const Headers& headers) {
  request_member(w, "headers", headers);
}

void pretty_headers_field(engine::Writer& w, const Headers& headers) {
  request_member(w, "headers", headers);
}

void compact_body_field(engine::Writer& w, const Body& body) {
  request_member(w, "body", body);
}

void pretty_body_field(engine::Writer& w, const Body& body) {
  request_member(w, "body", body);
}

void compact_disabled_entry(engine::Writer& w, const std::vector<Disabled>& rows) {
  request_member(w, "disabled", rows);
}

void value_headers_field(nlohmann::json& object, const Headers& headers) {
  // A header list always has a JSON form.
  (void)request_put(object, "headers", headers);
}

// A body may fail to convert, so the error is handed on and the object gains no member. Check the
// result before treating the object as complete.
std::expected<void, Error> value_body_field(nlohmann::json& object, const Body& body) {
  return request_put(object, "body", body);
}

// The conversion result is dropped here, so this function hands on no failure, unlike
// value_body_field.
void value_disabled_entry(nlohmann::json& object, const std::vector<Disabled>& rows) {
  (void)request_put(object, "disabled", rows);
}

std::expected<void, Error> value_request_field(nlohmann::json& object, const Request& request) {
  return request_put(object, "request", request);
}

}  // namespace api_app::json
