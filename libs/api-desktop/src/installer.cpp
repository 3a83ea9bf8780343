/*
 * Installs a desktop update: it fetches a manifest and its signature, compares the manifest with
 * the offer and the running version, then downloads, verifies, unpacks and swaps in the archive.
 * Manifest, signature and archive all come through fetch, which wraps the connection in
 * WatchedStream to limit silent reads and report progress. The order of the steps matters: the
 * manifest is parsed only after its signature holds, and the archive is unpacked only after its
 * hash has been verified. Downloaded files live in a PrivateFolder that is removed when install
 * ends. A failure at one step returns a sentence for the user and leaves the later steps undone.
 */
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <charconv>
#include <cstdlib>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "api_desktop/update_archive.hpp"
#include "api_desktop/updater.hpp"
#include "api_app/update/version.hpp"
#include "api_engine/timing.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/duration_text.hpp"
#include "api_engine/transport/http1/head.hpp"
#include "api_engine/transport/http1/request.hpp"
#include "api_engine/transport/stream.hpp"
#include "api_engine/transport/tcp/capture.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_engine/transport/tcp/exchange.hpp"
#include "api_runtime/time.hpp"

namespace api_desktop::updater {
namespace {

constexpr std::string_view unreachable = "Couldn't reach the update server.";
constexpr std::string_view unsigned_download = "The download isn't signed by Quenlade.";
constexpr std::string_view not_in_place = "The new version couldn't be put in place.";
constexpr std::string_view no_newer = "The update server no longer offers a newer version.";
constexpr std::string_view changed = "The update server's answer changed after the check.";
constexpr std::uint64_t text_limit = 1'048'576;

// A failure with the updater's own text for the log and the user's sentence.
struct Failure {
  // A view, not a copy, so it must point at text that outlives the Failure; the constants above
  // do.
  std::string_view sentence;
  std::string detail;
};

bool loopback(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// Only https, or plain http to this machine (a local mirror or a test server).
std::expected<api_core::url::Url, std::string> address(std::string_view text) {
  auto url = api_core::url::Url::parse(text);
  if (!url) return std::unexpected(fmt::format("{} is not a URL", text));
  if (url->scheme() == "https") return *url;
  if (url->scheme() == "http" && loopback(url->bare_host())) return *url;
  return std::unexpected(fmt::format("{} is neither https nor http to this machine", text));
}

// Takes the first Content-Length that is a whole decimal number. "1200" gives 1200; "1200, 1200"
// stops at the comma and is passed over, as is a number too large for 64 bits.
std::optional<std::uint64_t> content_length(const api_core::http::headers::Headers& headers) {
  for (const auto& header : headers) {
    if (api_core::text::ascii_lower(header.name.as_str()) != "content-length") continue;
    const std::string_view text = header.value.as_byte_str();
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc{} && end == text.data() + text.size()) return value;
  }
  return std::nullopt;
}

// Size of the stored body, whether in a file or in memory; another kind of body counts as 0.
std::uint64_t body_length(const api_core::http::body::Body& body) {
  if (const auto* spool = std::get_if<api_core::http::body::Spool>(&body)) return spool->len;
  if (const auto* bytes = std::get_if<api_core::http::body::Bytes>(&body)) return bytes->bytes.size();
  return 0;
}

struct Fetched {
  std::uint16_t status = 0;
  api_core::http::body::Body body;
};

// Adds both parts before converting, so 1 s and 500000000 ns become 1.5 s; what is finer than the
// runtime's tick is cut off.
api_runtime::Duration ticks(const api_core::time::Duration& d) {
  return std::chrono::duration_cast<api_runtime::Duration>(std::chrono::seconds(d.secs) +
                                                           std::chrono::nanoseconds(d.nanos));
}

// The connection as a fetch sees it: no read waits longer than the read limit, so a server that
// falls silent ends the fetch however long the whole answer may take, and the body's bytes are
// counted as they arrive for the progress. The engine's exchange frames the answer; this only
// watches the head go by to learn where the body starts and the size the server announced.
class WatchedStream final : public api_engine::transport::ByteStream {
 public:
  // The inner stream and the progress callback are borrowed and must outlive this object; a null
  // progress means that nobody is told.
  WatchedStream(ByteStream& inner, api_core::time::Duration read_limit, const Progress* progress)
      : inner_(inner), read_limit_(read_limit), progress_(progress) {}

  Result<std::size_t> read_some(std::span<std::uint8_t> into) override {
    auto reading = inner_.read_some(into);
    // The deadline is set anew for every read, so a slow but steady server is not cut off here;
    // the limit on the whole answer is a separate option in fetch.
    auto timed = api_runtime::deadline(api_runtime::clock()->now() + ticks(read_limit_),
                                       std::move(reading));
    auto got = co_await std::move(timed);
    // Two results are nested: the outer one fails when the deadline passes, the inner one carries
    // the read's own outcome and is handed on unchanged below.
    if (!got) {
      co_return std::unexpected(api_engine::transport::IoError{
          api_engine::transport::IoError::Kind::other,
          fmt::format("nothing arrived for {}",
                      api_engine::transport::short_duration(read_limit_))});
    }
    // A read of zero bytes or a failed one is not counted and causes no progress call.
    if (*got && **got > 0) watch(std::span<const std::uint8_t>(into.data(), **got));
    co_return std::move(*got);
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    return inner_.write_some(bytes);
  }
  Result<void> flush() override { return inner_.flush(); }
  bool quiet() override { return inner_.quiet(); }
  void close() noexcept override { inner_.close(); }

  // The size the head announced, once it has arrived.
  std::optional<std::uint64_t> total() const { return total_; }

 private:
  // Gathers bytes until a complete final head parses, then only counts. If 100 bytes arrive and
  // the head takes 80 of them, body_ starts at 20 and later pieces are added whole.
  void watch(std::span<const std::uint8_t> bytes) {
    namespace http1 = api_engine::transport::http1;
    if (in_body_) {
      body_ += bytes.size();
    } else {
      head_.insert(head_.end(), bytes.begin(), bytes.end());
      // Loops because one piece may hold an interim answer and the real head together; after the
      // interim one is cut off, the rest must be parsed at once rather than at the next read.
      for (;;) {
        auto parsed = http1::parse_head(head_, "GET");
        // A head that never ends or does not parse is the exchange's to refuse.
        if (!parsed || !*parsed) return;
        const http1::Head& head = **parsed;
        // Capped at what is buffered, so that the erase stays inside the vector and the
        // subtraction for body_ cannot wrap around.
        const std::size_t length = std::min(head.head_len, head_.size());
        // Status 101 is left out because it is a final answer: no further HTTP head follows it.
        if (head.status >= 100 && head.status < 200 && head.status != 101) {
          // An interim answer; the real head follows it.
          head_.erase(head_.begin(), head_.begin() + static_cast<std::ptrdiff_t>(length));
          continue;
        }
        // Only a body framed by length has a known size; with other framing total_ stays empty and
        // progress is told of no total.
        if (const auto* sized = std::get_if<http1::frame::Length>(&head.framing)) {
          total_ = sized->bytes;
        }
        body_ = head_.size() - length;
        head_.clear();
        in_body_ = true;
        break;
      }
    }
    // Not reached while the head is incomplete, so the first call comes once the body's start is
    // known, possibly with a count of 0.
    if (progress_ != nullptr) (*progress_)(body_, total_);
  }

  ByteStream& inner_;
  api_core::time::Duration read_limit_;
  const Progress* progress_;
  // Holds bytes only until the final head has been parsed; body bytes are not kept here.
  std::vector<std::uint8_t> head_;
  bool in_body_ = false;
  std::uint64_t body_ = 0;
  std::optional<std::uint64_t> total_;
};

// One GET without redirects, through the engine's connect and exchange: each step of connecting
// within `limits.connect`, each read within `limits.read`, the whole answer within
// `limits.overall` of the request. The body stays in memory up to `threshold` bytes and goes
// into a file in `spool_dir` beyond; `progress` hears every piece that arrives.
api_runtime::Future<std::expected<Fetched, std::string>> fetch(
    api_core::url::Url url, std::filesystem::path spool_dir, std::uint64_t threshold,
    FetchLimits limits, const Progress* progress) {
  api_engine::transport::Outbound outbound;
  outbound.options.connect_budget = limits.connect;
  outbound.options.timeout = limits.overall;
  outbound.options.spool_dir = std::move(spool_dir);
  outbound.options.spool_threshold = threshold;
  outbound.url = std::move(url);
  outbound.method = "GET";
  outbound.headers = {{"Accept", "*/*"}, {"Connection", "close"}};
  // A trial run: the written request is dropped and only its failure matters, so a request that
  // cannot be written ends here before a connection is opened.
  if (auto request = api_engine::transport::http1::write_request(outbound); !request) {
    co_return std::unexpected(request.error().message());
  }
  auto connecting = api_engine::transport::connect(outbound);
  auto connection = co_await std::move(connecting);
  if (!connection) co_return std::unexpected(connection.error().message());

  // Refers to the stream inside connection, which stays alive in this coroutine's frame until the
  // fetch is over.
  WatchedStream stream(*connection->stream, limits.read, progress);
  api_engine::timing::Stopwatch stopwatch;
  api_engine::transport::tcp::Capture capture;
  api_engine::transport::tcp::ExchangeFlags flags;
  auto exchanging =
      api_engine::transport::tcp::exchange(stream, outbound, stopwatch, capture, flags);
  auto exchanged = co_await std::move(exchanging);
  // Closed before the result is looked at, so a failed exchange and a successful one both end the
  // connection.
  stream.close();
  if (!exchanged) co_return std::unexpected(exchanged.error().message());
  // A last report with the size of the body as stored, which may differ from the bytes counted on
  // the wire, for instance when chunk framing was counted too.
  if (progress != nullptr) {
    // The head's own length, when it gave one; else the header as the response keeps it.
    std::optional<std::uint64_t> total = stream.total();
    if (!total) total = content_length(exchanged->headers);
    (*progress)(body_length(exchanged->body), total);
  }
  // The status is handed on without judgement; callers must refuse what is not 2xx themselves.
  co_return Fetched{exchanged->status, std::move(exchanged->body)};
}

// Copies a body held in memory; one that went to a file gives nothing, which fetch_text reports as
// too large.
std::optional<std::string> text_of(const api_core::http::body::Body& body) {
  const auto* bytes = std::get_if<api_core::http::body::Bytes>(&body);
  if (bytes == nullptr) return std::nullopt;
  return std::string(bytes->bytes.begin(), bytes->bytes.end());
}

api_runtime::Future<std::expected<std::string, Failure>> fetch_text(api_core::url::Url url,
                                                                    std::filesystem::path dir,
                                                                    FetchLimits limits) {
  // The URL is copied rather than moved because the failure texts below still name it. There is no
  // progress for these small texts; only the archive's download reports any.
  auto fetching = fetch(url, dir, text_limit + 1, limits, nullptr);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(Failure{unreachable, fetched.error()});
  if (fetched->status < 200 || fetched->status > 299) {
    co_return std::unexpected(
        Failure{unreachable, fmt::format("{} answered status {}", url.href(), fetched->status)});
  }
  auto text = text_of(fetched->body);
  if (!text) {
    co_return std::unexpected(Failure{not_in_place, fmt::format("{} is larger than 1 MiB", url.href())});
  }
  co_return std::move(*text);
}

// A folder only this user may enter, for the download; removed with everything in it.
class PrivateFolder {
 public:
  // mkdtemp replaces the six X characters in pattern itself and creates the folder with mode 0700.
  // If that fails, path_ stays empty, which the caller has to check.
  explicit PrivateFolder(const std::filesystem::path& parent) {
    std::string pattern = (parent / ".quenlade-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~PrivateFolder() {
    // The error_code form keeps a failed removal from throwing out of the destructor; the error is
    // dropped.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, and possibly while the other object still
  // uses it.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Reads 64 KiB at a time, so memory use does not grow with the size of the download.
std::expected<std::array<std::uint8_t, 64>, std::string> hash_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected(fmt::format("{} cannot be read", path.string()));
  api_app::update::Blake2b512 hash;
  std::array<char, 65'536> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    hash.update(std::string_view(buffer.data(), n));
  }
  // fread returns 0 both at the end and on an error, so the flag tells them apart; it must be read
  // before fclose, after which the handle is invalid. Without it, the hash of a partly read file
  // would pass for the whole.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::unexpected(fmt::format("{} cannot be read", path.string()));
  return hash.finish();
}

}  // namespace

DesktopInstaller::DesktopInstaller(api_app::update::Key key, std::filesystem::path installation,
                                   std::string running_version, std::function<void()> restart,
                                   std::FILE* diagnostics, FetchLimits limits)
    : key_(key),
      installation_(std::move(installation)),
      running_version_(std::move(running_version)),
      restart_(std::move(restart)),
      diagnostics_(diagnostics),
      limits_(limits) {}

// Returns nothing on success and otherwise the sentence to show. It uses members after each wait,
// so the installer must outlive the returned future.
api_runtime::Future<std::optional<std::string>> DesktopInstaller::install(Offer offer,
                                                                          Progress progress) const {
  // Splits a failure in two: the detail goes to the diagnostics, flushed at once, and the sentence
  // goes back to the caller. The no_newer and changed outcomes bypass it and are not logged.
  auto fail = [this](const Failure& failure) -> std::optional<std::string> {
    const std::string line = fmt::format("quenlade: the update failed: {}\n", failure.detail);
    std::fwrite(line.data(), 1, line.size(), diagnostics_);
    std::fflush(diagnostics_);
    return std::string(failure.sentence);
  };

  auto manifest_url = address(offer.manifest_url);
  if (!manifest_url) co_return fail({not_in_place, manifest_url.error()});
  // The signature's address is the manifest's with a suffix, so "latest.json" is paired with
  // "latest.json.sig".
  auto signature_url = address(offer.manifest_url + ".sig");
  if (!signature_url) co_return fail({not_in_place, signature_url.error()});
  // Lives in the coroutine's frame, so each co_return below also removes whatever was downloaded.
  PrivateFolder folder(installation_.parent_path());
  if (folder.path().empty()) {
    co_return fail({not_in_place, fmt::format("no private folder beside {}", installation_.string())});
  }

  auto manifest_fetch = fetch_text(*manifest_url, folder.path() / "manifest", limits_);
  auto manifest_text = co_await std::move(manifest_fetch);
  if (!manifest_text) co_return fail(manifest_text.error());
  auto signature_fetch = fetch_text(*signature_url, folder.path() / "manifest", limits_);
  auto signature_text = co_await std::move(signature_fetch);
  if (!signature_text) co_return fail(signature_text.error());
  // Checked over the exact text received, before parsing; a manifest that was parsed and written
  // out again could differ in its bytes and no longer match.
  if (auto verified = key_.verify(*manifest_text, *signature_text); !verified) {
    co_return fail({unsigned_download, "manifest: " + verified.error()});
  }

  // The false argument turns off exceptions: bad JSON comes back as a discarded value, tested
  // next.
  const auto manifest = nlohmann::json::parse(*manifest_text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    co_return fail({not_in_place, "the manifest is not a JSON object"});
  }
  const auto version = manifest.find("version");
  const auto offered = api_app::update::Version::parse(offer.version);
  const auto running = api_app::update::Version::parse(running_version_);
  if (version == manifest.end() || !version->is_string() || !offered || !running) {
    co_return fail({not_in_place, "the manifest or the offer has no semantic version"});
  }
  const auto found = api_app::update::Version::parse(version->get_ref<const std::string&>());
  // With 1.3.2 running and 1.4.0 offered, only 1.4.0 goes on. A manifest with 1.3.2 would
  // reinstall the running version, and 1.5.0 is not what the user was offered; both end here,
  // although their signature holds.
  if (!found || *found != *offered || *found <= *running) {
    co_return std::string(no_newer);
  }
  // Compares parsed values, not text, so different spacing or key order is no change, while
  // another URL or signature under the same version is.
  const auto kept = nlohmann::json::parse(offer.manifest, nullptr, false);
  if (kept != manifest) co_return std::string(changed);

  const auto platforms = manifest.find("platforms");
  const nlohmann::json* entry = nullptr;
  if (platforms != manifest.end() && platforms->is_object()) {
    if (auto it = platforms->find(std::string(platform_key)); it != platforms->end()) entry = &*it;
  }
  // The order matters: operator[] on a constant JSON object needs the key to exist, so contains
  // has to come first, and is_object before that.
  if (entry == nullptr || !entry->is_object() || !entry->contains("url") ||
      !entry->contains("signature") || !(*entry)["url"].is_string() ||
      !(*entry)["signature"].is_string()) {
    co_return fail({not_in_place, fmt::format("the manifest has no entry for {}", platform_key)});
  }
  auto download_url = address((*entry)["url"].get<std::string>());
  if (!download_url) co_return fail({not_in_place, download_url.error()});

  // Every byte goes to the private file, so nothing is unpacked before the signature holds.
  auto downloading = fetch(*download_url, folder.path() / "download", 1, limits_, &progress);
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return fail({unreachable, downloaded.error()});
  // An error page is turned away here by its status instead of failing later as a badly signed
  // download.
  if (downloaded->status < 200 || downloaded->status > 299) {
    co_return fail({unreachable, fmt::format("{} answered status {}", download_url->href(),
                                             downloaded->status)});
  }
  const auto* spooled = std::get_if<api_core::http::body::Spool>(&downloaded->body);
  if (spooled == nullptr) co_return fail({not_in_place, "the download is empty"});
  // Hashes the spooled file from disk, the same path that extract_beside reads afterwards. The
  // signature in the entry is checked against this hash, not against the raw bytes.
  auto hash = hash_file(spooled->path);
  if (!hash) co_return fail({not_in_place, hash.error()});
  if (auto verified = key_.verify_prehashed(*hash, (*entry)["signature"].get<std::string>());
      !verified) {
    co_return fail({unsigned_download, "download: " + verified.error()});
  }

  // Unpacking and swapping are separate steps, so an archive that fails to unpack ends the update
  // before swap_in is called.
  auto staged = extract_beside(spooled->path, installation_);
  if (!staged) co_return fail({not_in_place, staged.error()});
  if (auto swapped = swap_in(*staged, installation_); !swapped) {
    co_return fail({not_in_place, swapped.error()});
  }
  // Comes last, because restarting before the swap would start the old version again.
  restart_();
  co_return std::nullopt;
}

// On success execv replaces this process and does not return; if it fails, control simply comes
// back to the caller. The new program gets its own path as its single argument and inherits the
// environment.
void exec_installed(const std::filesystem::path& installation) {
  const std::string program = (installation / "quenlade").string();
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  ::execv(program.c_str(), argv);
}

}  // namespace api_desktop::updater
