// HTTP/1.1 requests to a local nginx, timed one by one: 5,000 sequential GETs over one kept
// connection, and 5,000 with a new TLS connection each (name-free: 127.0.0.1, so no resolution),
// beside libcurl's easy interface doing the same in the same run, the two taking turns over five
// rounds of 1,000. Prints the median time per request of each over all its rounds. The
// certificates are made for the run; nothing is committed.
//
// A plain main rather than Google Benchmark: each side is one long sequence whose per-request
// times are what matters, and both must share one server started for the run.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "api_engine/transport/certificates.hpp"
#include "api_engine/transport/tcp/kept.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_runtime/runtime.hpp"
#include "cores.hpp"
#include "nginx_server.hpp"
#include "verdict.hpp"

namespace {

namespace tcp = api_engine::transport::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRequests = 5000;
// The sides take turns in rounds, so a busy moment of the machine weighs on both.
constexpr int kRounds = 5;
// The large body: through the transport into its spool file, beside libcurl writing a file.
constexpr std::uint64_t kBigBytes = 1ull << 30;
constexpr int kBigRounds = 5;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// nginx with a plain and a TLS listener.
class Server {
 public:
  Server()
      : nginx_(
            2,
            [](const std::string& d, const std::vector<std::uint16_t>& ports) {
              return fmt::format(
                  "ssl_session_cache off; ssl_session_tickets off;\n"
                  "  server {{ listen 127.0.0.1:{1}; listen 127.0.0.1:{2} ssl;\n"
                  "    ssl_certificate {0}/cert.pem; ssl_certificate_key {0}/key.pem;\n"
                  "    location / {{ default_type text/plain; return 200 \"hello\"; }}\n"
                  "    location = /big {{ root {0}/www; default_type application/octet-stream; }} "
                  "}}\n",
                  d, ports[0], ports[1]);
            },
            true) {
    // Sparse: the server reads zeros without a gigabyte on disk; the client's spool is real.
    std::filesystem::create_directories(nginx_.dir() / "www");
    std::filesystem::create_directories(nginx_.dir() / "spool");
    std::ofstream(nginx_.dir() / "www" / "big");
    std::filesystem::resize_file(nginx_.dir() / "www" / "big", kBigBytes);
  }

  bool up() const { return nginx_.up(); }
  std::string plain_url() const { return fmt::format("http://127.0.0.1:{}/", nginx_.port(0)); }
  std::string tls_url() const { return fmt::format("https://127.0.0.1:{}/", nginx_.port(1)); }
  std::string big_url() const { return fmt::format("http://127.0.0.1:{}/big", nginx_.port(0)); }
  std::filesystem::path dir() const { return nginx_.dir(); }
  std::string cert_path() const { return (nginx_.dir() / "cert.pem").string(); }
  std::string cert_pem() const { return slurp(nginx_.dir() / "cert.pem"); }

 private:
  bench::Nginx nginx_;
};

double median_us(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

api_engine::transport::Outbound outbound(const std::string& url, const std::string& ca_pem) {
  api_engine::transport::Outbound o;
  o.url = *api_core::url::Url::parse(url);
  o.method = "GET";
  if (!ca_pem.empty())
    if (auto ca = api_engine::transport::certificates::parse_certificates(ca_pem))
      o.options.tls.ca = *ca;
  return o;
}

// Our transport: `kept` installs a scope so the connection is kept between requests; without
// it every request connects (and, for https, shakes hands) anew.
std::vector<double> ours(const std::string& url, const std::string& ca_pem, bool kept,
                         int count, int& failures) {
  api_runtime::Runtime runtime(1);
  auto slot = std::make_shared<tcp::KeptSlot>();
  tcp::TcpTransport transport;
  auto loop = [](tcp::TcpTransport& transport, api_engine::transport::Outbound base, int count,
                 int& failures) -> api_runtime::Future<std::vector<double>> {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      api_engine::transport::Outbound o = base;
      const auto start = Clock::now();
      auto response = co_await transport.send(std::move(o));
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!response || response->status != 200) ++failures;
    }
    co_return times;
  };
  auto locals = kept ? tcp::KEPT.bind(slot) : nullptr;
  auto result =
      runtime.block_on(loop(transport, outbound(url, ca_pem), count, failures), std::move(locals));
  {
    std::lock_guard guard(slot->lock);
    slot->idle.reset();
  }
  return result ? *result : std::vector<double>{};
}

// Both sides' per-request times, gathered over rounds in which they take turns; the medians of
// each side's requests. Each round's sequence starts afresh (a new connection for the kept case),
// as a user's session would.
template <class Side>
std::pair<double, double> in_turns(Side side) {
  std::vector<double> ours_us;
  std::vector<double> theirs_us;
  for (int round = 0; round < kRounds; ++round) {
    const auto a = side(true);
    ours_us.insert(ours_us.end(), a.begin(), a.end());
    const auto b = side(false);
    theirs_us.insert(theirs_us.end(), b.begin(), b.end());
  }
  return {median_us(std::move(ours_us)), median_us(std::move(theirs_us))};
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

std::vector<double> curl(const std::string& url, const std::string& ca_path, bool reuse,
                         int count, int& failures) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  if (!ca_path.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_path.c_str());
  if (!reuse) {
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    // Our transport resumes no sessions; neither does curl here.
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const CURLcode rc = curl_easy_perform(easy);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status != 200) ++failures;
  }
  curl_easy_cleanup(easy);
  return times;
}

// The process's resident set, in MB.
double rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// One GET of the large body into a spool file; seconds, or a negative number on failure.
double ours_big(const Server& server) {
  api_runtime::Runtime runtime(2);
  tcp::TcpTransport transport;
  auto once = [&]() -> api_runtime::Future<double> {
    api_engine::transport::Outbound o = outbound(server.big_url(), "");
    o.options.spool_dir = server.dir() / "spool";
    o.options.timeout = api_core::time::Duration{600, 0};
    const auto start = Clock::now();
    auto response = co_await transport.send(std::move(o));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!response || response->status != 200) co_return -1.0;
    const auto* spool = std::get_if<api_core::http::body::Spool>(&response->body);
    const bool whole = spool && spool->len == kBigBytes;
    response->body.discard_spool();
    co_return whole ? took : -1.0;
  };
  auto result = runtime.block_on(once());
  return result ? *result : -1.0;
}

std::size_t to_file(char* data, std::size_t size, std::size_t n, void* file) {
  return std::fwrite(data, size, n, static_cast<std::FILE*>(file)) * size;
}

double curl_big(const Server& server) {
  const auto path = server.dir() / "spool" / "curl.bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return -1.0;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, server.big_url().c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, to_file);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
  const auto start = Clock::now();
  const CURLcode rc = curl_easy_perform(easy);
  std::fclose(file);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  curl_easy_cleanup(easy);
  std::filesystem::remove(path);
  return rc == CURLE_OK ? took : -1.0;
}

}  // namespace

// With an argument ("kept", "tls" or "big") only that case runs, so a profile shows one path;
// "kept-ours" or "kept-libcurl" runs one side of the kept case alone.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  // Our side's runtime starts a thread each round while libcurl runs on the main thread: left to
  // the kernel, one could find nginx beside it and the other across, by a factor of two.
  const bench::Split split;
  Server server;
  if (!server.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  split.clients();
  if (split.splits())
    fmt::print("nginx on core {}, both clients on core {}\n", split.server_core(), split.client_core());
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int failures = 0;
  const std::string ca = server.cert_pem();

  fmt::print("{} sequential GETs each, median per request\n", kRequests);
  // "kept-ours" and "kept-libcurl" run one side alone, for a profile of that side only.
  if (only == "kept-ours" || only == "kept-libcurl") {
    const bool our_side = only == "kept-ours";
    const auto times = our_side ? ours(server.plain_url(), "", true, kRequests, failures)
                                : curl(server.plain_url(), "", true, kRequests, failures);
    fmt::print("  {:<34} {:>10.1f} us\n", only, median_us(times));
  }
  if (only.empty() || only == "kept") {
    const auto [ours_kept, curl_kept] = in_turns([&](bool our_side) {
      return our_side ? ours(server.plain_url(), "", true, kRequests / kRounds, failures)
                      : curl(server.plain_url(), "", true, kRequests / kRounds, failures);
    });
    fmt::print("  {:<34} {:>10.1f} us   libcurl {:>10.1f} us\n", "one kept connection (http)",
               ours_kept, curl_kept);
    verdict::report("one kept connection, ours / libcurl", ours_kept / curl_kept,
                    verdict::Aim::at_most, 1.0, "", {failures, 2L * kRequests});
  }
  if (only.empty() || only == "tls") {
    const auto [ours_tls, curl_tls] = in_turns([&](bool our_side) {
      return our_side ? ours(server.tls_url(), ca, false, kRequests / kRounds, failures)
                      : curl(server.tls_url(), server.cert_path(), false, kRequests / kRounds, failures);
    });
    fmt::print("  {:<34} {:>10.1f} us   libcurl {:>10.1f} us\n", "new TLS connection each (https)",
               ours_tls, curl_tls);
    verdict::report("new TLS connection each, ours / libcurl", ours_tls / curl_tls,
                    verdict::Aim::at_most, 1.0, "", {failures, 4L * kRequests});
  }
  if (only == "big") {
    // Only on request: a gigabyte each way is too long for the everyday run. The idle figure is
    // taken after a small request of each side, so that it counts the code and the caches both
    // paths load, not only the bodies.
    (void)ours(server.plain_url(), "", false, 1, failures);
    (void)curl(server.plain_url(), "", false, 1, failures);
    const double idle = rss_mb();
    std::vector<double> ours_s;
    std::vector<double> curl_s;
    for (int round = 0; round < kBigRounds; ++round) {
      ours_s.push_back(ours_big(server));
      curl_s.push_back(curl_big(server));
    }
    const double after = rss_mb();
    for (const double s : ours_s) failures += s < 0;
    for (const double s : curl_s) failures += s < 0;
    fmt::print("  {:<34} {:>10.3f} s    libcurl -o FILE {:>7.3f} s\n", "1 GiB into a file",
               median_us(ours_s), median_us(curl_s));
    fmt::print("  {:<34} {:>10.1f} MB idle, {:.1f} MB after\n", "resident set", idle, after);
    verdict::report("1 GiB into a file, ours / libcurl", median_us(ours_s) / median_us(curl_s),
                    verdict::Aim::at_most, 1.0, "", {failures, 2L * kBigRounds});
  }
  if (failures) fmt::print("  {} requests failed\n", failures);
  curl_global_cleanup();
  return failures == 0 ? 0 : 1;
}
