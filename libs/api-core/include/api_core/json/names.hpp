#pragma once
// The names that reading failures quote as the thing they expected: one text per record, per
// union and per variant with members, and one per kind of plain value. Users meet these texts
// inside error messages (command arguments that do not fit, stored documents, server answers), so
// they are part of the interface and are kept here in one place, beside the member counts that
// their length texts carry. Record and union forms name themselves when they are declared; the
// tables let code and tests check those declarations against the names the system promises.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace api_core::json::names {

// --- expected texts of plain values ---------------------------------------------------------

inline constexpr std::string_view kUuid = "a formatted UUID string";
inline constexpr std::string_view kOffsetDateTime = "an `OffsetDateTime`";
inline constexpr std::string_view kRfc3339 = "an RFC3339-formatted `OffsetDateTime`";
inline constexpr std::string_view kDuration = "struct Duration";
inline constexpr std::string_view kDurationField = "`secs` or `nanos`";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kSequence = "a sequence";  // lists and byte lists
inline constexpr std::string_view kPair = "a tuple of size 2";
inline constexpr std::string_view kMap = "a map";
inline constexpr std::string_view kPath = "path string";
inline constexpr std::string_view kUrl = "a string representing an URL";
inline constexpr std::string_view kSemver = "semver version";
inline constexpr std::string_view kAnyValue = "any valid JSON value";
inline constexpr std::string_view kStringKey = "a string key";
// The null a word needs beside it when it is given as a one-member object.
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kU8 = "u8";
inline constexpr std::string_view kU16 = "u16";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kUsize = "usize";
inline constexpr std::string_view kI8 = "i8";
inline constexpr std::string_view kI32 = "i32";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kF64 = "f64";
// A member name, or a variant word, given as something other than a string.
inline constexpr std::string_view kFieldIdentifier = "field identifier";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";

// --- texts built from names -----------------------------------------------------------------

// "struct {name}"
std::string struct_text(std::string_view name);
// "struct {name} with {n} elements", "... with 1 element" for one member
std::string length_text(std::string_view name, std::size_t members);
// "struct variant {union}::{variant}"
std::string variant_text(std::string_view union_name, std::string_view variant);
// "struct variant {union}::{variant} with {n} elements" ("with 1 element")
std::string variant_length_text(std::string_view union_name, std::string_view variant,
                                std::size_t members);
std::string internally_tagged_text(std::string_view union_name);
std::string adjacently_tagged_text(std::string_view union_name);
// The whole failure text when no variant fits.
std::string untagged_text(std::string_view union_name);
std::string unit_variant_text(std::string_view union_name, std::string_view variant);
// `"type", "value", or other ignored fields`
std::string tag_or_content_text(std::string_view tag, std::string_view content);

// --- the tables -----------------------------------------------------------------------------

// The member counts an array form may carry under one name. Records of different commands share
// some names, so a name may have several counts; a name whose array form never ends early (or
// that has none) has no count.
class Counts {
 public:
  constexpr Counts() = default;
  constexpr Counts(std::initializer_list<std::size_t> counts) {
    // Evaluated while the tables are built, so a longer list stops the build.
    if (counts.size() > values_.size()) throw std::length_error("too many member counts");
    for (std::size_t c : counts) values_[size_++] = c;
  }
  constexpr std::span<const std::size_t> list() const { return {values_.data(), size_}; }

 private:
  std::array<std::size_t, 3> values_{};
  std::size_t size_ = 0;
};

struct RecordName {
  std::string_view name;
  Counts counts;
};

enum class Form : std::uint8_t {
  internally_tagged,
  adjacently_tagged,
  externally_tagged,
  untagged
};

// A variant with members of its own; variants without members have no text.
struct VariantName {
  std::string_view name;
  Counts counts;  // at most one
};

struct UnionName {
  std::string_view name;
  Form form;
  std::string_view tag;      // internally and adjacently tagged unions
  std::string_view content;  // adjacently tagged unions
  std::span<const VariantName> variants;
};

std::span<const RecordName> records();
std::span<const UnionName> unions();

bool is_record(std::string_view name);
// Empty both for a name without counts and for an unknown name; is_record tells them apart.
std::span<const std::size_t> record_counts(std::string_view name);
const UnionName* find_union(std::string_view name);
const VariantName* find_variant(const UnionName& u, std::string_view variant);

}  // namespace api_core::json::names
