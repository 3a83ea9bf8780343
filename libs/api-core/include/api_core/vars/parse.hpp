#pragma once
// The `{{name}}` reference syntax. Everything that substitutes variables (the send pipeline,
// scripts, runs, code snippets, exports) finds references with find_references, so one text means
// the same thing everywhere.
//
// A reference is "{{", a name of at least one byte holding neither "{" nor "}", and "}}". Blanks
// are part of the name ("{{ id }}" names " id "). Of several "{" in a row before a name the last
// two open the reference: "{{{id}}}" holds one reference, from offset 1 to 7, and its outer braces
// stay text. There are no escapes. Unclosed, empty and malformed references are plain text.
//
// find_references makes one left-to-right pass, in time linear in the text's length, copies
// nothing and allocates only the list it returns: it runs over every text of every request on
// each send. It never fails.

#include <cstddef>
#include <string_view>
#include <vector>

namespace api_core::vars::parse {

// One reference found in a text. The name is a view into the text that was searched: a list of
// references must not outlive that text.
struct Reference {
  // The bytes between "{{" and "}}", untrimmed; never empty.
  std::string_view name;
  // Byte offset of the first "{" of the opening "{{".
  std::size_t start = 0;
  // Byte offset just past the closing "}}". Both offsets fall on character boundaries, since the
  // braces are one byte each in UTF-8.
  std::size_t end = 0;

  friend bool operator==(const Reference& a, const Reference& b) {
    return a.start == b.start && a.end == b.end && a.name == b.name;
  }
};

// The references of `text` in the order of their start; they never overlap. Pass a text that
// outlives the result (not a temporary string).
std::vector<Reference> find_references(std::string_view text);

}  // namespace api_core::vars::parse
