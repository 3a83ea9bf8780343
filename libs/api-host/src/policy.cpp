/*
 * Turns a property-list file into an application policy. The bytes pass from the file through a
 * size check to a forked child, which parses them and sends the keys back over a pipe as a tagged
 * answer; the parent rebuilds the map and builds the policy from it. A parser crash therefore
 * costs only the child and comes back as an ordinary error. A file that does not exist yields a
 * default policy, while one that cannot be read or parsed yields an error with its path.
 */
#include "api_host/policy.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>
#include <plist/plist.h>

namespace api_host::policy {
namespace {

// Freeing a node frees its whole tree, so only the root is held this way; values met while
// iterating are borrowed from it.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct CharFree {
  void operator()(char* text) const { std::free(text); }
};
using CharPtr = std::unique_ptr<char, CharFree>;

// Only strings and booleans carry their value over. Every other node type becomes null, so its key
// still shows up in the map.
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

// Parses in the calling process; libplist aborts on some malformed input (keys or strings with
// an embedded NUL fail its assertions), so only a child process runs this.
std::expected<std::map<std::string, nlohmann::json>, std::string> parse_keys(
    std::string_view bytes) {
  plist_t raw = nullptr;
  // The narrowing cast relies on from_plist having refused sizes above 32 bits. On failure raw
  // stays null, which the check below reports.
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
  // The iterator is a plain heap block separate from the tree, so it needs its own release.
  std::unique_ptr<void, decltype(&std::free)> iter_owner(iter, &std::free);
  for (;;) {
    char* raw_key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), iter, &raw_key, &value);
    CharPtr key(raw_key);
    // libplist marks the end of the dictionary by handing back no key and no value.
    if (!key || value == nullptr) break;
    keys.insert_or_assign(std::string(key.get()), value_of(value));
  }
  return keys;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A pipe may take only part of the bytes: if 4096 of 10000 go in, the loop continues with the
    // remaining 5904. An interrupted call is retried.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Runs parse_keys in a child and reads its answer: "K" and the key map in CBOR (which keeps text
// that is not UTF-8 as it stands), or "E" and the message.
std::expected<std::map<std::string, nlohmann::json>, std::string> parse_keys_apart(
    std::string_view bytes) {
  const std::string failed = "it is not a property list: the property-list reader failed on it";
  int fds[2];
  if (::pipe(fds) != 0) return std::unexpected(failed);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(failed);
  }
  if (pid == 0) {
    ::close(fds[0]);
    // The child's death is the answer; handlers of the parent (crash reporters, sanitizers) must
    // not treat it as the application's crash.
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, SIG_DFL);
    // The child works on its copy of the parent's memory, so the input needs no sending; only the
    // answer crosses the pipe.
    auto keys = parse_keys(bytes);
    std::string answer;
    if (keys) {
      nlohmann::json object = nlohmann::json::object();
      for (auto& [name, value] : *keys) object[name] = std::move(value);
      const std::vector<std::uint8_t> packed = nlohmann::json::to_cbor(object);
      answer = "K" + std::string(packed.begin(), packed.end());
    } else {
      answer = "E" + keys.error();
    }
    ::_exit(write_all(fds[1], answer) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[4096];
  for (;;) {
    // The pipe is drained before waitpid: an answer larger than the pipe's buffer would otherwise
    // leave the child blocked in write and the parent blocked waiting. Reading ends once no write
    // end is open, which is why the parent has closed its own.
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by signal, a failed write or an empty answer all give the same general message, and a
  // partly received answer is never decoded.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty()) {
    return std::unexpected(failed);
  }
  if (answer.front() == 'E') return std::unexpected(answer.substr(1));
  // Decoding starts after the tag byte. The flags demand that all input is consumed and turn
  // exceptions off, so bad data gives a discarded value that the object check rejects.
  auto object = nlohmann::json::from_cbor(answer.begin() + 1, answer.end(), true, false);
  if (!object.is_object()) return std::unexpected(failed);
  std::map<std::string, nlohmann::json> keys;
  for (auto& [name, value] : object.items()) keys.emplace(name, value);
  return keys;
}

}  // namespace

std::expected<api_app::policy::Policy, std::string> from_plist(std::string_view bytes) {
  // The parser takes a 32-bit length.
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string(bytes.empty() ? "it is not a property list: it is empty"
                                                     : "it is not a property list: it is too large"));
  }
  auto keys = parse_keys_apart(bytes);
  if (!keys) return std::unexpected(std::move(keys.error()));
  return api_app::policy::Policy::from_keys(*keys);
}

// Absence is not an error here: it gives a default-constructed Policy. Other failures to open,
// read or parse are returned with the file's path.
std::expected<api_app::policy::Policy, ReadError> read(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) return api_app::policy::Policy{};
  if (std::filesystem::is_directory(status)) {
    return std::unexpected(ReadError{file.string(), std::strerror(EISDIR)});
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // errno is saved at once, before another library call can overwrite it. The file may also
    // vanish between the status check and the open, hence the second test for absence.
    const int error = errno;
    if (error == ENOENT) return api_app::policy::Policy{};
    return std::unexpected(ReadError{file.string(), std::strerror(error != 0 ? error : EIO)});
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() tells a read error from the normal end of file; without it a truncated read would be
  // parsed as if complete.
  if (in.bad()) return std::unexpected(ReadError{file.string(), std::strerror(EIO)});
  auto policy = from_plist(bytes);
  if (!policy) return std::unexpected(ReadError{file.string(), std::move(policy.error())});
  return *policy;
}

}  // namespace api_host::policy
