/*
 * Turns a property-list file into the application's policy. read loads the bytes from disk and
 * passes them to from_plist, which accepts the XML or binary form, flattens the top-level
 * dictionary into a map of JSON values and has Policy::from_keys build the result. A file that
 * doesn't exist yields a default Policy, while a directory, an I/O failure or unusable contents
 * come back as a ReadError with the path.
 */
#include "api_desktop/policy.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>
#include <plist/plist.h>

namespace api_desktop::policy {
namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct CharFree {
  void operator()(char* text) const { std::free(text); }
};
using CharPtr = std::unique_ptr<char, CharFree>;

// Strings and booleans keep their value. Every other node type, such as an integer or a nested
// dictionary, becomes JSON null, so its key still reaches from_keys.
nlohmann::json value_of(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      char* raw = nullptr;
      plist_get_string_val(node, &raw);
      CharPtr text(raw);
      return text ? nlohmann::json(std::string(text.get())) : nlohmann::json(std::string());
    }
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    default:
      return nullptr;
  }
}

}  // namespace

std::expected<api_app::policy::Policy, std::string> from_plist(std::string_view bytes) {
  // The parser takes a 32-bit length and reads the XML form as text of that length.
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string(bytes.empty() ? "it is not a property list: it is empty"
                                                     : "it is not a property list: it is too large"));
  }
  // The parser's return code is not looked at: a failed parse leaves raw null, which the check on
  // root catches.
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  PlistPtr root(raw);
  if (!root) {
    return std::unexpected(std::string("it is not a property list: it is neither XML nor binary "
                                       "property-list data"));
  }
  if (plist_get_node_type(root.get()) != PLIST_DICT) {
    return std::unexpected(std::string("it is not a dictionary"));
  }
  std::map<std::string, nlohmann::json> keys;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(root.get(), &iter);
  // The iterator is a plain allocation that the caller must free. The value nodes it yields still
  // belong to root, so they are not freed here.
  std::unique_ptr<void, decltype(&std::free)> iter_owner(iter, &std::free);
  for (;;) {
    char* raw_key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), iter, &raw_key, &value);
    CharPtr key(raw_key);
    // A null key marks the end of the dictionary.
    if (!key || value == nullptr) break;
    keys.insert_or_assign(std::string(key.get()), value_of(value));
  }
  return api_app::policy::Policy::from_keys(keys);
}

std::expected<api_app::policy::Policy, ReadError> read(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) return api_app::policy::Policy{};
  // Linux can open a directory for reading and fail only at the first read, so it is turned away
  // before the stream is opened.
  if (std::filesystem::is_directory(status)) {
    return std::unexpected(ReadError{file.string(), std::strerror(EISDIR)});
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const int error = errno;
    // The file may vanish between the status check and the open; that counts as no policy, as
    // above.
    if (error == ENOENT) return api_app::policy::Policy{};
    return std::unexpected(ReadError{file.string(), std::strerror(error != 0 ? error : EIO)});
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(ReadError{file.string(), std::strerror(EIO)});
  auto policy = from_plist(bytes);
  if (!policy) return std::unexpected(ReadError{file.string(), std::move(policy.error())});
  return *policy;
}

}  // namespace api_desktop::policy
