#pragma once
// Bruno collections in: the ".bru" request files of a collection folder (or one pasted text),
// their "bruno.json" and their environment files. Credentials in authentication blocks are taken
// out as `{{name}}` references; local file paths stay and are noted.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_core/http/message.hpp"
#include "api_core/model/auth.hpp"
#include "api_core/model/tree.hpp"
#include "api_format/imported.hpp"

namespace api_format::bru {

inline constexpr std::uint64_t kMaxFileBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxRequestFiles = 512;
inline constexpr std::size_t kMaxFolderDepth = 16;

// One named block, its lines as written (indentation and empty lines kept, no line ends).
struct Block {
  std::string name;
  std::vector<std::string> lines;
  friend bool operator==(const Block&, const Block&) = default;
};

std::vector<Block> blocks(std::string_view text);

// The trimmed text before the first ":" (never empty) and the trimmed text after it.
std::optional<std::pair<std::string, std::string>> split_key_value(std::string_view text);
// A dictionary line's key and value; the same cut as `split_key_value`.
std::optional<std::pair<std::string, std::string>> entry(std::string_view line);

// One name of a "vars:secret" list line, on or off.
struct ListEntry {
  std::string name;
  bool enabled = true;
  friend bool operator==(const ListEntry&, const ListEntry&) = default;
};

// Reading state over one line; `line` must outlive the cursor.
struct ListCursor {
  std::string_view line;
  std::size_t next = 0;
  bool finished = false;
};

// The next entry of the line, or none once the line is used up.
std::optional<ListEntry> next_list_entry(ListCursor& cursor);

// Reads one variable block into `variables` (the first of a name stays) and `disabled`;
// `counter` counts the entries of every variable block of one file.
void read_vars(std::string_view block_name, const std::vector<std::string>& lines,
               api_core::model::tree::Variables& variables,
               std::vector<api_core::http::message::Disabled>& disabled, std::uint32_t& counter,
               report::Report& report);

// The text the request keeps in place of a credential: the value itself when it is empty,
// "[redacted]" or one reference; else a reference to a secret, shared when the value is equal
// and suffixed "_2", "_3", … when the name holds another value.
std::string to_secret(std::string_view value, std::string_view name, std::string_view source,
                      std::vector<curl::ImportedSecret>& secrets);

struct ParsedRequest {
  std::string name;
  std::optional<std::int64_t> seq;
  api_core::http::message::Request request;
  api_core::model::auth::AuthConfig auth = api_core::model::auth::Inherit{};
  std::optional<std::string> pre_request_script;
  std::optional<std::string> post_response_script;
  api_core::model::tree::Variables variables;
  // From the "assert" blocks: the checks the model can make.
  std::vector<api_core::model::assertion::Assertion> assertions;
};

// `file_name` is the path relative to the collection folder with "/" separators, or none for a
// pasted text. On an error nothing was appended to `report` or `secrets`.
std::expected<ParsedRequest, std::string> parse_request(std::string_view text,
                                                        std::optional<std::string_view> file_name,
                                                        report::Report& report,
                                                        std::vector<curl::ImportedSecret>& secrets);

struct BruFile {
  std::string name;  // relative to the collection folder, "/" between components
  std::string text;
};

// A directory holding a regular file "bruno.json" (links followed); false on any failure.
bool is_bruno_directory(const std::filesystem::path& path);

// Fails only with "the collection's bruno.json could not be read: {}".
std::expected<Imported, std::string> import_dir(const std::filesystem::path& path);

Imported import_files(const std::vector<BruFile>& files);

// One pasted or chosen ".bru" text as a collection with one request.
std::expected<Imported, std::string> import(std::string_view text);

// The "name" of a bruno.json text when it is a string that is not blank.
std::optional<std::string> collection_name(std::string_view text);

std::string relative_name(const std::filesystem::path& root, const std::filesystem::path& path);

// Appends the ".bru" request files below `folder`, names in byte order, down to the depth limit.
void collect_requests(const std::filesystem::path& root, const std::filesystem::path& folder,
                      std::size_t depth, const std::vector<std::string>& ignore,
                      std::vector<std::filesystem::path>& out);

// The variables of the collection's environment files, the first of a name winning.
api_core::model::tree::Variables read_environments(const std::filesystem::path& root,
                                                   report::Report& report);

}  // namespace api_format::bru
