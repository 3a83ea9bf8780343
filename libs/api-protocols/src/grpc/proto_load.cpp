// Compiling `.proto` texts with the protobuf schema compiler and taking its file descriptors into
// a pool. The compiler only parses and checks; the pool is built from its FileDescriptorProtos
// by our own resolution, the same one descriptor sets and reflection go through.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <set>

#include <fmt/core.h>
#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "api_core/limits.hpp"
#include "api_core/text.hpp"
#include "api_protocols/grpc/proto.hpp"
#include "proto_internal.hpp"

namespace api_protocols::grpc::proto {

namespace load_detail {

namespace pb = google::protobuf;

// A source text handed to the compiler, which deletes the stream when it has parsed it.
class OwnedText final : public pb::io::ZeroCopyInputStream {
 public:
  explicit OwnedText(std::string text)
      : text_(std::move(text)), in_(text_.data(), static_cast<int>(text_.size())) {}
  bool Next(const void** data, int* size) override { return in_.Next(data, size); }
  void BackUp(int count) override { in_.BackUp(count); }
  bool Skip(int count) override { return in_.Skip(count); }
  int64_t ByteCount() const override { return in_.ByteCount(); }

 private:
  std::string text_;
  pb::io::ArrayInputStream in_;
};

// The import resolver: files are opened by name only, and names that could leave the include
// directories, or texts nested deep enough to exhaust the compiler's stack, are refused here
// with a reason of our own, which `named` then prefers to the compiler's "not found".
class Includes final : public pb::compiler::SourceTree {
 public:
  Includes(Source source, std::vector<std::string>& refusals)
      : source_(std::move(source)), refusals_(refusals) {}

  pb::io::ZeroCopyInputStream* Open(const std::string& name) override {
    if (refused_by_form(name)) {
      refusals_.push_back(name);
      return nullptr;
    }
    auto text = source_(name);
    if (!text) return nullptr;
    if (brace_depth(*text) > MAX_NESTING) {
      refusals_.push_back(fmt::format("{}: nested deeper than {}", name, MAX_NESTING));
      return nullptr;
    }
    return new OwnedText(std::move(*text));
  }

  std::string GetLastErrorMessage() override { return "file not found"; }

 private:
  static bool refused_by_form(std::string_view name) {
    if (name.starts_with('/')) return true;
    std::size_t start = 0;
    for (;;) {
      const auto slash = name.find('/', start);
      const auto segment = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (segment == "..") return true;
      if (slash == std::string_view::npos) return false;
      start = slash + 1;
    }
  }

  Source source_;
  std::vector<std::string>& refusals_;
};

// Keeps the compiler's first error as the text of a failed compilation.
class FirstError final : public pb::compiler::MultiFileErrorCollector {
 public:
  void AddError(const std::string& filename, int line, int column, const std::string& message) override {
    if (!text.empty()) return;
    if (line < 0)
      text = fmt::format("{}: {}", filename, message);
    else
      text = fmt::format("{}:{}:{}: {}", filename, line + 1, column + 1, message);
  }
  std::string text;
};

std::string scoped(std::string_view scope, std::string_view name) {
  if (scope.empty()) return std::string(name);
  return fmt::format("{}.{}", scope, name);
}

void absorb_enum(const pb::EnumDescriptorProto& e, std::string_view scope, Raw& raw) {
  EnumDef def;
  def.full_name = scoped(scope, e.name());
  for (const auto& v : e.value()) def.values.push_back({v.name(), v.number()});
  raw.enums.insert_or_assign(def.full_name, def);
}

void absorb_message(const pb::DescriptorProto& m, std::string_view scope, bool proto3, Raw& raw) {
  const std::string full_name = scoped(scope, m.name());
  RawMessage message;
  for (const auto& f : m.field()) {
    RawField field;
    field.name = f.name();
    if (!f.has_type()) {
      field.type = "double";
    } else {
      switch (f.type()) {
        case pb::FieldDescriptorProto::TYPE_MESSAGE:
        case pb::FieldDescriptorProto::TYPE_ENUM:
        case pb::FieldDescriptorProto::TYPE_GROUP: field.type = f.type_name(); break;
        default: field.type = std::string(pb::FieldDescriptor::TypeName(
                     static_cast<pb::FieldDescriptor::Type>(f.type())));
      }
    }
    if (f.has_json_name()) field.json_name = f.json_name();
    field.number = f.number();
    field.repeated = f.label() == pb::FieldDescriptorProto::LABEL_REPEATED;
    if (f.has_options() && f.options().has_packed()) field.packed = f.options().packed();
    if (f.has_oneof_index() && f.oneof_index() >= 0 && f.oneof_index() < m.oneof_decl_size())
      field.oneof = m.oneof_decl(f.oneof_index()).name();
    message.fields.push_back(std::move(field));
  }
  message.map_entry = m.has_options() && m.options().map_entry();
  message.packed_default = proto3;
  raw.messages.insert_or_assign(full_name, std::move(message));
  for (const auto& nested : m.nested_type()) absorb_message(nested, full_name, proto3, raw);
  for (const auto& e : m.enum_type()) absorb_enum(e, full_name, raw);
}

std::string strip_dots(std::string_view type) {
  while (type.starts_with('.')) type.remove_prefix(1);
  return std::string(type);
}

void absorb(const std::vector<pb::FileDescriptorProto>& set, Raw& raw, std::vector<std::string>& files) {
  for (const auto& file : set) {
    if (std::find(files.begin(), files.end(), file.name()) == files.end()) files.push_back(file.name());
    const std::string& scope = file.package();
    const bool proto3 = file.syntax() == "proto3";
    for (const auto& m : file.message_type()) absorb_message(m, scope, proto3, raw);
    for (const auto& e : file.enum_type()) absorb_enum(e, scope, raw);
    for (const auto& s : file.service()) {
      RawService service;
      service.package = scope;
      for (const auto& m : s.method())
        service.methods.push_back({m.name(), strip_dots(m.input_type()), strip_dots(m.output_type()),
                                   m.client_streaming(), m.server_streaming()});
      raw.services.insert_or_assign(scoped(scope, s.name()), std::move(service));
    }
  }
}

// Imports first, each file once, as the compiler's own descriptor-set output lists them.
void collect(const pb::FileDescriptor* file, std::set<std::string>& seen,
             std::vector<pb::FileDescriptorProto>& out) {
  if (!seen.insert(file->name()).second) return;
  for (int i = 0; i < file->dependency_count(); ++i) collect(file->dependency(i), seen, out);
  pb::FileDescriptorProto proto;
  file->CopyTo(&proto);
  out.push_back(std::move(proto));
}

// The directory's components without the empty one a trailing slash gives.
std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
  std::vector<std::filesystem::path> out;
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c);
  return out;
}

// The rest of `path` after the directory, when the directory is a prefix of it.
std::optional<std::filesystem::path> under(const std::filesystem::path& path, const std::filesystem::path& dir) {
  const auto whole = components(path);
  const auto prefix = components(dir);
  if (prefix.size() > whole.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (whole[i] != prefix[i]) return std::nullopt;
  std::filesystem::path rest;
  for (std::size_t i = prefix.size(); i < whole.size(); ++i) rest /= whole[i];
  return rest;
}

std::string compiler_name(const std::filesystem::path& relative) {
  std::string name = api_core::text::decode_lossy(relative.generic_string());
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// What a path was when a compilation looked at it: absent, or the file's identity, size and
// change times. A rewrite, a replacement, a new file where none was or a removed one all show.
struct Signature {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static Signature of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  }
  friend bool operator==(const Signature& a, const Signature& b) {
    const auto same = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
    if (a.exists != b.exists) return false;
    return !a.exists || (a.device == b.device && a.inode == b.inode && a.size == b.size && same(a.modified, b.modified) &&
                         same(a.changed, b.changed));
  }
};

using LookedAt = std::vector<std::pair<std::filesystem::path, Signature>>;

// The import's text from the first include directory that has it, then from the well-known
// texts; every path tried is noted in `looked_at` when given, before it is read, so that a file
// changed after its note differs from the note.
std::optional<std::string> find_import(const std::vector<std::filesystem::path>& includes, std::string_view name,
                                       LookedAt* looked_at) {
  for (const auto& dir : includes) {
    const auto candidate = dir / std::filesystem::path(name);
    if (!under(candidate, dir)) continue;
    if (looked_at) {
      const auto signature = Signature::of(candidate);
      looked_at->emplace_back(candidate, signature);
      if (!signature.exists) continue;
    }
    auto text = api_core::limits::read_capped_to_string(candidate, MAX_PROTO_BYTES);
    if (text) return std::move(*text);
  }
  if (auto text = well_known(name)) return std::string(*text);
  return std::nullopt;
}

}  // namespace load_detail

int brace_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const auto end = text.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const auto end = text.find('\n', i + 2);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}') {
      if (depth > 0) --depth;
    }
  }
  return deepest;
}

std::string named(std::span<const std::string> refusals, std::string_view compiler_text) {
  if (!refusals.empty()) return refusals.front();
  return std::string(compiler_text);
}

Source search_includes(std::vector<std::filesystem::path> includes) {
  return [includes = std::move(includes)](std::string_view name) {
    return load_detail::find_import(includes, name, nullptr);
  };
}

std::expected<Pool, std::string> compile(std::span<const std::string> names, Source source) {
  namespace pb = google::protobuf;
  std::vector<std::string> refusals;
  load_detail::Includes includes(std::move(source), refusals);
  load_detail::FirstError errors;
  pb::compiler::Importer importer(&includes, &errors);
  std::set<std::string> seen;
  std::vector<pb::FileDescriptorProto> set;
  for (const std::string& name : names) {
    const pb::FileDescriptor* file = importer.Import(name);
    if (file == nullptr) {
      const std::string text = errors.text.empty() ? fmt::format("{}: could not be compiled", name) : errors.text;
      return std::unexpected(named(refusals, text));
    }
    load_detail::collect(file, seen, set);
  }
  Raw raw;
  std::vector<std::string> files;
  load_detail::absorb(set, raw, files);
  auto pool = raw.resolve();
  if (!pool) return std::unexpected(pool.error());
  pool->files = std::move(files);
  return pool;
}

namespace load_detail {

// The compiler names of `files` and the include directories that find them: a file under one of
// `includes` is named relative to it; any other file's directory joins the list.
std::pair<std::vector<std::string>, std::vector<std::filesystem::path>> plan(
    std::span<const std::string> files, std::span<const std::filesystem::path> includes) {
  std::vector<std::filesystem::path> working(includes.begin(), includes.end());
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const std::string& file : files) {
    const std::filesystem::path path(file);
    std::optional<std::filesystem::path> rest;
    for (const auto& dir : working)
      if ((rest = under(path, dir))) break;
    if (rest) {
      names.push_back(compiler_name(*rest));
      continue;
    }
    working.push_back(path.parent_path());
    const auto last = path.filename();
    names.push_back(last == ".." ? std::string() : compiler_name(last));
  }
  return {std::move(names), std::move(working)};
}

// One compilation kept for the next request that names the same files and directories: its pool
// and every path its import search looked at, found or not, with what each was then.
struct Compiled {
  PoolRef pool;
  LookedAt looked_at;

  // A file written within the file system's timestamp step of its note could be rewritten at the
  // same size with the same times: a compilation that read such a file is not kept.
  bool settled() const {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto recent = std::chrono::duration_cast<std::chrono::seconds>(now).count() - 2;
    return std::all_of(looked_at.begin(), looked_at.end(),
                       [&](const auto& seen) { return !seen.second.exists || seen.second.modified.tv_sec < recent; });
  }
  bool current() const {
    return std::all_of(looked_at.begin(), looked_at.end(),
                       [](const auto& seen) { return Signature::of(seen.first) == seen.second; });
  }
};

// A few recent compilations, so that sending the same gRPC request again costs a look at its
// files instead of a compilation. Pools are read-only and shared, so a kept one can be handed
// to any number of sends; the lock guards only the list, never a compilation or a file check.
class CompiledCache {
 public:
  static constexpr std::size_t kKept = 8;

  std::shared_ptr<const Compiled> find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    for (const auto& [k, compiled] : entries_)
      if (k == key) return compiled;
    return nullptr;
  }
  void keep(std::string key, std::shared_ptr<const Compiled> compiled) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
    if (entries_.size() >= kKept) entries_.pop_front();
    entries_.emplace_back(std::move(key), std::move(compiled));
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, std::shared_ptr<const Compiled>>> entries_;
};

CompiledCache& compiled_cache() {
  static CompiledCache cache;
  return cache;
}

}  // namespace load_detail

std::expected<Pool, std::string> Pool::load(std::span<const std::string> files,
                                            std::span<const std::filesystem::path> includes) {
  auto [names, working] = load_detail::plan(files, includes);
  return compile(names, search_includes(std::move(working)));
}

std::expected<PoolRef, std::string> Pool::load_shared(std::span<const std::string> files,
                                                      std::span<const std::filesystem::path> includes) {
  namespace d = load_detail;
  auto [names, working] = d::plan(files, includes);
  std::string key;
  for (const auto& name : names) (key += name) += '\0';
  key += '\0';
  for (const auto& dir : working) (key += dir.native()) += '\0';
  if (auto kept = d::compiled_cache().find(key); kept && kept->current()) return kept->pool;

  auto compiled = std::make_shared<d::Compiled>();
  Source source = [&looked_at = compiled->looked_at, &working](std::string_view name) {
    return d::find_import(working, name, &looked_at);
  };
  auto pool = compile(names, std::move(source));
  if (!pool) return std::unexpected(std::move(pool.error()));
  compiled->pool = std::make_shared<const Pool>(std::move(*pool));
  PoolRef out = compiled->pool;
  if (compiled->settled()) d::compiled_cache().keep(std::move(key), std::move(compiled));
  return out;
}

}  // namespace api_protocols::grpc::proto
