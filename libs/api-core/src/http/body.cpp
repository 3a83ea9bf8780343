/*
 * Gives access to HTTP bodies held in memory or spooled to a file, parses media types and maps the
 * body types to JSON. A shared, mutex-guarded list holds the trusted spool directories. Reading a
 * spool, deleting it and accepting one from a document go through confined, which resolves links
 * and compares the result with that list. A spool directory must therefore be trusted before
 * stored bodies are read back, or a spooled body shrinks to its preview.
 */
#include "api_core/http/body.hpp"

#include <limits>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "api_core/json/forms.hpp"
#include "api_core/json/names.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"
#include "api_core/limits.hpp"
#include "api_core/text.hpp"

namespace api_core::http::body {
namespace fs = std::filesystem;

namespace {

// The functions here that touch directories hold mutex while they do so.
struct SpoolRegistry {
  std::mutex mutex;
  std::vector<fs::path> directories;  // in the order they were trusted
};

// Built on first use, which C++ makes thread-safe, so it does not depend on the order in which
// static objects of other files are set up.
SpoolRegistry& registry() {
  static SpoolRegistry r;
  return r;
}

// Returns a copy so that confined can make its slow file system calls without holding the lock.
std::vector<fs::path> trusted_directories() {
  auto& r = registry();
  const std::lock_guard lock(r.mutex);
  return r.directories;
}

// The view borrows the vector's memory and must not outlive it or a change of its size.
std::string_view bytes_view(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A native path may hold bytes that are not UTF-8, which a message cannot carry unchanged.
std::string path_text(const fs::path& path) {
  return text::decode_lossy(path.native());
}

// weakly_canonical follows links in the part of the path that exists and accepts a missing rest,
// so a file that is already gone still gets a location to compare. On an error the result is empty
// and ec is set.
fs::path resolved(const fs::path& path, std::error_code& ec) {
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return {};
  out = out.lexically_normal();
  // "/spool/" and "/spool" are the same directory.
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// Whether `file` (resolved) lies strictly inside `directory`.
bool inside(const fs::path& file, const fs::path& directory) {
  std::error_code ec;
  const fs::path root = resolved(directory, ec);
  // An empty root has no components to compare, so the loop below would accept any file.
  if (ec || root.empty()) return false;
  auto f = file.begin();
  // Compares whole components, not characters: "/spool2/a" shares a text prefix with "/spool" but
  // differs at the second component.
  for (auto d = root.begin(); d != root.end(); ++d, ++f) {
    if (f == file.end() || *d != *f) return false;
  }
  if (f == file.end()) return false;  // the directory itself
  for (; f != file.end(); ++f) {
    // What remains below the directory must be plain names; a ".." left in it could lead back out.
    if (f->empty() || *f == "." || *f == "..") return false;
  }
  return true;
}

// The spool file's real location when, with every link resolved, it lies strictly inside one of
// the trusted spool directories; none otherwise (and always when none is trusted).
std::optional<fs::path> confined(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  const std::vector<fs::path> directories = trusted_directories();
  if (directories.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path file = resolved(path, ec);
  if (ec || file.empty()) return std::nullopt;
  for (const fs::path& directory : directories) {
    // Callers get the resolved path and must use it in place of the one they passed in, since it
    // is the one that was checked.
    if (!directory.empty() && inside(file, directory)) return file;
  }
  return std::nullopt;
}

error::Error spool_failure(std::string detail) {
  return error::Read{"body", std::move(detail)};
}

std::expected<std::vector<std::uint8_t>, error::Error> read_spool(const Spool& spool) {
  const auto at = confined(spool.path);
  if (!at) {
    return std::unexpected(spool_failure(
        fmt::format("{}: the spool file is not in the spool directory", path_text(spool.path))));
  }
  // The whole file, as large as it is: the transport already bounded it when it wrote it.
  auto bytes = limits::read_capped(*at, std::numeric_limits<std::uint64_t>::max());
  if (!bytes) {
    // A system error has no path in its text, so the spool's path is put in front; other failures
    // bring their own message.
    const auto* io = std::get_if<limits::Io>(&bytes.error());
    return std::unexpected(
        spool_failure(io ? fmt::format("{}: {}", path_text(spool.path), io->error.message())
                         : bytes.error().message()));
  }
  return std::move(*bytes);
}

// --- JSON forms ------------------------------------------------------------------------------

struct PathForm {
  static bool read(json::Reader& r, fs::path& out) {
    const json::Token t = r.peek();
    if (t != json::Token::string && t != json::Token::bytes) {
      return r.fail_invalid_type(json::names::kPath);
    }
    std::string text;
    if (!r.take_string(text)) return false;
    out = fs::path(std::move(text));
    return true;
  }
  static void write(json::Writer& w, const fs::path& v) {
    // JSON text is UTF-8 while a path may hold other bytes. Such a path is reported as a failure
    // rather than altered, and null fills the place of the value.
    if (!text::is_valid_utf8(v.native())) {
      w.fail("path contains invalid UTF-8 characters");
      w.null();
      return;
    }
    w.string(v.native());
  }
};

// A variant that holds one value: the value's own form.
template <auto Member>
struct Inner {
  // Passes the one member straight to its default form, so the wrapping struct adds no level to
  // the JSON: with Inner<&Bytes::bytes> the variant's content is the byte list itself.
  template <class T>
  static bool read(json::Reader& r, T& v) {
    return json::Default::read(r, v.*Member);
  }
  template <class T>
  static void write(json::Writer& w, const T& v) {
    json::Default::write(w, v.*Member);
  }
};

// Each form is built once, on the first call, and shared by reference from then on.
const json::Record<Spool>& spool_form() {
  static const json::Record<Spool> form(json::names::record::Spool, {
                                                     json::field<&Spool::path, PathForm>("path"),
                                                     json::field<&Spool::len, json::Usize>("len"),
                                                     json::field<&Spool::preview>("preview"),
                                                 });
  return form;
}

const json::Record<Part>& part_form() {
  static const json::Record<Part> form(json::names::record::Part, {
                                                   json::field<&Part::name>("name"),
                                                   json::field<&Part::value>("value"),
                                                   json::field<&Part::content_type>("content_type", json::skip_if_none | json::defaulted),
                                               });
  return form;
}

const json::Union<PartValue>& part_value_form() {
  // Upload has two members, so it gets named fields, while Text and File hold one value each and
  // are unwrapped through Inner.
  static const json::Members upload{
      json::field<&Upload::file_name>("file_name"),
      json::field<&Upload::bytes>("bytes"),
  };
  static const json::Union<PartValue> form = json::Union<PartValue>::external(
      "PartValue", {
                       json::newtype<PartValue, Text, Inner<&Text::text>>("text"),
                       json::newtype<PartValue, File, Inner<&File::path>>("file"),
                       json::variant<PartValue, Upload>("upload", "Upload", upload),
                   });
  return form;
}

const json::Union<Body>& body_form() {
  static const json::Union<Body> form = json::Union<Body>::external(
      "Body", {
                  json::unit<Body, Empty>("empty"),
                  json::newtype<Body, Bytes, Inner<&Bytes::bytes>>("bytes"),
                  json::newtype<Body, Spool>("spooled"),
                  json::newtype<Body, File, Inner<&File::path>>("file"),
                  json::newtype<Body, Multipart, Inner<&Multipart::parts>>("multipart"),
              });
  return form;
}

}  // namespace

void trust_spool_directory(fs::path directory) {
  if (directory.empty()) return;
  auto& r = registry();
  const std::lock_guard lock(r.mutex);
  // Removing an earlier entry first avoids duplicates and moves the directory to the end: trusting
  // A, B, then A leaves B, A, and spool_directory returns A.
  std::erase(r.directories, directory);
  r.directories.push_back(std::move(directory));
}

void forget_spool_directory(const fs::path& directory) {
  auto& r = registry();
  const std::lock_guard lock(r.mutex);
  // Compares paths as they were given, without resolving them: "/spool/" does not remove an entry
  // stored as "/spool".
  std::erase(r.directories, directory);
}

std::span<const std::string_view> body_words() {
  return body_form().desc().words();
}
std::span<const std::string_view> part_value_words() {
  return part_value_form().desc().words();
}

// Replaces the whole list. An empty path leaves nothing trusted, and confined then refuses
// whatever it is given.
void set_spool_directory(fs::path directory) {
  auto& r = registry();
  const std::lock_guard lock(r.mutex);
  r.directories.clear();
  if (!directory.empty()) r.directories.push_back(std::move(directory));
}

fs::path spool_directory() {
  auto& r = registry();
  const std::lock_guard lock(r.mutex);
  // The directory trusted last is the current one; an empty path means there is none.
  return r.directories.empty() ? fs::path() : r.directories.back();
}

// Works on memory alone: a spooled body gives its preview, and kinds other than Bytes and Spool
// give an empty string. to_text_full reads the spool file.
std::string Body::to_text() const {
  if (const auto* b = std::get_if<Bytes>(this)) return text::decode_lossy(bytes_view(b->bytes));
  if (const auto* s = std::get_if<Spool>(this)) return text::decode_lossy(bytes_view(s->preview));
  return {};
}

// None means the bytes are not valid UTF-8, not that they are missing. A preview that ends inside
// a multi-byte character gives none as well.
std::optional<std::string> Body::to_text_strict() const {
  std::string_view bytes;
  if (const auto* b = std::get_if<Bytes>(this)) {
    bytes = bytes_view(b->bytes);
  } else if (const auto* s = std::get_if<Spool>(this)) {
    bytes = bytes_view(s->preview);
  }
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

// Bytes are copied out and a spool is read from its file. The remaining kinds yield an empty
// vector, not an error.
std::expected<std::vector<std::uint8_t>, error::Error> Body::read_all() const {
  if (const auto* b = std::get_if<Bytes>(this)) return b->bytes;
  if (const auto* s = std::get_if<Spool>(this)) return read_spool(*s);
  return std::vector<std::uint8_t>{};
}

std::expected<std::string, error::Error> Body::to_text_full() const {
  auto bytes = read_all();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return text::decode_lossy(bytes_view(*bytes));
}

// Best effort: a refused path or a failed removal is not reported. The body keeps its Spool value,
// which then names a file that is gone.
void Body::discard_spool() const {
  const auto* s = std::get_if<Spool>(this);
  if (!s) return;
  const auto at = confined(s->path);
  if (!at) return;
  std::error_code ec;
  // Only a file: a document could name a directory inside the spool directory.
  if (!fs::is_regular_file(fs::symlink_status(*at, ec))) return;
  fs::remove(*at, ec);
}

std::optional<MediaType> MediaType::parse(std::string_view value) {
  const auto trim = text::trim_white_space;
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      // Handles ASCII letters alone, so the result does not depend on the locale.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  };

  value = trim(value);
  const std::size_t semi = value.find(';');
  const std::string_view essence = trim(value.substr(0, semi));
  const std::size_t slash = essence.find('/');
  // The slash is the one thing required. For example, Text/HTML; Charset="UTF-8" gives type text,
  // subtype html and charset UTF-8.
  if (slash == std::string_view::npos) return std::nullopt;

  MediaType media;
  media.type = lower(trim(essence.substr(0, slash)));
  media.subtype = lower(trim(essence.substr(slash + 1)));
  if (semi == std::string_view::npos) return media;

  std::string_view rest = value.substr(semi + 1);
  for (;;) {
    const std::size_t end = rest.find(';');
    const std::string_view piece = rest.substr(0, end);
    // A piece without '=' is skipped, and when a parameter is repeated the last one wins.
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      const std::string name = lower(trim(piece.substr(0, eq)));
      std::string_view v = trim(piece.substr(eq + 1));
      while (!v.empty() && v.front() == '"') v.remove_prefix(1);
      while (!v.empty() && v.back() == '"') v.remove_suffix(1);
      // The name was lowered for this comparison, but the value keeps its case because a multipart
      // boundary is case-sensitive.
      if (name == "charset") {
        media.charset = std::string(v);
      } else if (name == "boundary") {
        media.boundary = std::string(v);
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return media;
}

bool read_form(json::Reader& r, Body& out) {
  // Reads into a local value so that out stays untouched when the read fails.
  Body body;
  if (!body_form().read(r, body)) return false;
  // A document may name any file as a spool; keep only what it carries in memory unless the
  // file is one of ours.
  if (auto* s = std::get_if<Spool>(&body); s && !confined(s->path)) {
    // s points into body, so the new Bytes has to take the preview before the assignment destroys
    // the Spool; the temporary ensures that order.
    body = Bytes{std::move(s->preview)};
  }
  out = std::move(body);
  return true;
}

void write_form(json::Writer& w, const Body& v) {
  body_form().write(w, v);
}
bool read_form(json::Reader& r, Spool& out) {
  // The path is not checked against the spool directories here; read_spool and discard_spool do
  // that when they use it.
  return spool_form().read(r, out);
}
void write_form(json::Writer& w, const Spool& v) {
  spool_form().write(w, v);
}
bool read_form(json::Reader& r, Part& out) {
  return part_form().read(r, out);
}
void write_form(json::Writer& w, const Part& v) {
  part_form().write(w, v);
}
bool read_form(json::Reader& r, PartValue& out) {
  return part_value_form().read(r, out);
}
void write_form(json::Writer& w, const PartValue& v) {
  part_value_form().write(w, v);
}

}  // namespace api_core::http::body
