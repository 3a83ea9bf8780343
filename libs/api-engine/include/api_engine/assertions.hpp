#pragma once
// Evaluating a request's declarative assertions against the response it got.
//
// `check` looks at one part of the response (the status, a header, a value picked out of a JSON
// body by a path, the response time or the whole body), compares it with the expected text and
// says how that went as an `AssertionResult`. A failed comparison, a body that is not JSON and a
// path that does not parse are results, never errors: the response is only read, not changed.
// The one thing that can go wrong in earnest is resolving the variable references in an
// assertion's texts, and `check_all` passes that failure on so that the send stops.
//
// Comparisons are numeric where both sides read as numbers (so "200.0" equals a 200 status) and
// byte for byte otherwise; ordering comparisons need numbers on both sides.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_core/error.hpp"
#include "api_core/http/response.hpp"
#include "api_core/model/assertion.hpp"
#include "api_core/run.hpp"

namespace api_engine::assertions {

// One step of a JSON path: a member of an object, or an element of an array.
struct Key {
  std::string name;
  friend bool operator==(const Key&, const Key&) = default;
};
struct Index {
  std::uint64_t position = 0;
  friend bool operator==(const Index&, const Index&) = default;
};
using Step = std::variant<Key, Index>;

// The steps of a JSON path such as `$.items[0].id`, `items[0]["a.b"]` or `$`, or none when the
// text is not a path. The text is trimmed of white space first. After an optional leading "$",
// steps are ".name" (up to the next "." or "[", never empty) or "[...]" holding, after trimming,
// a key quoted with '...' or "..." (taken literally, no escapes) or a decimal index with an
// optional "+" that fits in 64 bits. A path without "$" may begin with a bare name. An empty text
// is the root, as "$" is.
std::optional<std::vector<Step>> parse_path(std::string_view path);

// The number a text spells as the usual decimal floating-point syntax: an optional sign, digits
// with an optional fraction and exponent, or the words inf, infinity and nan in any case. The text
// is taken as it is (callers trim it); anything else, such as hex, a blank or "1_000", is none.
// A magnitude too large for a double reads as an infinity, one too small as zero.
std::optional<double> read_number(std::string_view text);

// Evaluates one assertion whose property and expected value are already resolved. The result is
// named by the assertion's display name; a passing result carries nothing else.
api_core::run::AssertionResult check(const api_core::model::assertion::Assertion& assertion,
                                     const api_core::http::message::Response& response);

// A text with its variable references replaced, and the secret values that took part.
struct Resolved {
  std::string text;
  std::vector<std::string> secrets;
};
// Replaces the references in one text of an assertion (the send's variable substitution).
using Resolve = std::function<std::expected<Resolved, api_core::error::Error>(std::string_view)>;

// Checks each assertion in order: resolves its property, then its expected value, checks the
// resolved assertion and appends the result, named by the assertion as written so that a name
// never shows a resolved secret. Each secret value that resolving used is appended to `secrets`
// at once (no empty text, none twice), so a later failure can still be scrubbed of it. The first
// resolving failure ends the loop and is returned; results appended before it stay.
std::expected<void, api_core::error::Error> check_all(
    std::span<const api_core::model::assertion::Assertion> assertions,
    const api_core::http::message::Response& response, const Resolve& resolve,
    std::vector<api_core::run::AssertionResult>& results, std::vector<std::string>& secrets);

}  // namespace api_engine::assertions
