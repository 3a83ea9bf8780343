#pragma once
// The format number of collection documents: the check that refuses a document written by a
// newer Quenlade, and the upgrade of older documents, which works on the JSON value before it is
// read so that stored documents of every age read with one reader.

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace api_core::model::format {

// The format this system writes, and the highest it reads.
inline constexpr std::uint64_t kCurrent = 2;

// A document written in a newer format than this system reads.
struct NewerFormat {
  std::string subject;  // "Collection {name}" or "This collection"
  std::uint64_t format = 0;

  // "{} was written by a newer Quenlade (format {}); this version reads up to format {}. Update
  // Quenlade to open it."
  std::string message() const;
  friend bool operator==(const NewerFormat&, const NewerFormat&) = default;
};

// The document's format: 0, 1 or 2 (a document without a usable number counts as 1), or the
// refusal of a newer one. The document is not changed.
std::expected<std::uint64_t, NewerFormat> check(const nlohmann::json& document);

// Brings a collection document to the current format in place; on failure it is left as it was.
std::expected<void, NewerFormat> upgrade(nlohmann::json& document);

// Brings one response record from the format-1 form to the current one, in place: a timing
// without marks gets an empty list, redirect hops without url or method get empty texts. Values
// of an unexpected shape are left for the reader to judge; applying it twice changes nothing.
void response_from_1(nlohmann::json& response);

}  // namespace api_core::model::format
