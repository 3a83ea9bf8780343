#pragma once
// Text files of HTTP requests (".http"): blocks separated by "###" lines, each a request line,
// header lines, a blank line and a body. Each block with a request line becomes one request of a
// new collection; the file's variable definitions become the collection's variables. What other
// tools' request files add and this model does not run (response handlers "> {% … %}" and
// "> file", pre-request scripts "< {% … %}", values chained from another request's exchange) is
// named in the report, never sent as body text; a body that is one "< path" is that file.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_format/imported.hpp"

namespace api_format::http {

// One block of the file, in file order.
struct Segment {
  std::vector<std::string> lines;  // without their line endings
  std::optional<std::string> title;  // from the "###" line that opened the block
};

// The file's blocks; the lines before the first "###" line are the first one, possibly empty.
std::vector<Segment> segments(std::string_view text);

// The secrets are always empty: a request file carries its values as written. Fails with "the
// file holds no requests: a request is a METHOD line and a url" when no block has a request line.
std::expected<Imported, std::string> import(std::string_view text);

}  // namespace api_format::http
