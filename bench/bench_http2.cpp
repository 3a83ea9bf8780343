// HTTP/2 GETs to a local nginx (over TLS by ALPN, keepalive_requests far above the count) over
// one connection: 5,000 one at a time, and 5,000 with 100 streams in flight at once, beside
// libcurl's multi interface with HTTP/2 multiplexing doing the same in the same run. Prints the
// median time per request and the requests per second of each.
//
// Our side holds one connection slot: the first request opens the connection and every later one
// rides it, as a send and its Digest answer do.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "api_engine/transport/certificates.hpp"
#include "api_engine/transport/http2/send.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task.hpp"
#include "nginx_server.hpp"
#include "verdict.hpp"

namespace {

namespace http2 = api_engine::transport::http2;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRequests = 5000;
constexpr int kStreams = 100;
// The download: a body this large over a new TLS connection each time.
constexpr std::size_t kBigBytes = 1'048'576;
constexpr int kDownloads = 20;
constexpr int kDownloadRounds = 5;

// nginx speaking HTTP/2 over TLS.
class Server {
 public:
  Server()
      : nginx_(
            1,
            [](const std::string& d, const std::vector<std::uint16_t>& ports) {
              return fmt::format(
                  "server {{ listen 127.0.0.1:{1} ssl http2; http2_max_concurrent_streams 128;\n"
                  "    ssl_session_cache off; ssl_session_tickets off;\n"
                  "    ssl_certificate {0}/cert.pem; ssl_certificate_key {0}/key.pem;\n"
                  "    location / {{ default_type text/plain; return 200 \"hello\"; }}\n"
                  "    location = /big {{ root {0}/www; default_type application/octet-stream; }} "
                  "}}\n",
                  d, ports[0]);
            },
            true) {
    std::filesystem::create_directories(nginx_.dir() / "www");
    std::ofstream(nginx_.dir() / "www" / "big", std::ios::binary) << std::string(kBigBytes, 'b');
  }

  bool up() const { return nginx_.up(); }
  std::string url() const { return fmt::format("https://127.0.0.1:{}/", nginx_.port()); }
  std::string big_url() const { return fmt::format("https://127.0.0.1:{}/big", nginx_.port()); }
  std::string cert_path() const { return (nginx_.dir() / "cert.pem").string(); }
  std::string authority() const { return fmt::format("127.0.0.1:{}", nginx_.port()); }

 private:
  bench::Nginx nginx_;
};

struct Run {
  std::vector<double> times_us;
  double seconds = 0;
  int failures = 0;
};

double median_us(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

api_engine::transport::Outbound outbound(const std::string& url, const std::string& ca_path) {
  api_engine::transport::Outbound o;
  std::ifstream in(ca_path, std::ios::binary);
  const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (auto ca = api_engine::transport::certificates::parse_certificates(pem)) o.options.tls.ca = *ca;
  o.url = *api_core::url::Url::parse(url);
  o.method = "GET";
  o.options.http_version = api_engine::transport::HttpVersion::Http2;
  return o;
}

// `streams` workers share the slot and send `kRequests` between them.
Run ours(const Server& server, int streams) {
  api_runtime::Runtime runtime(2);
  Run run;
  auto slot = http2::new_slot();
  const auto base = outbound(server.url(), server.cert_path());
  const std::string authority = server.authority();
  std::atomic<int> next{0};
  std::mutex lock;
  auto worker = [&]() -> api_runtime::Future<void> {
    std::vector<double> times;
    int failures = 0;
    while (next.fetch_add(1) < kRequests) {
      api_engine::timing::Stopwatch stopwatch;
      const auto start = Clock::now();
      auto response = co_await http2::send(base, authority, true, slot, stopwatch);
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!response || response->status != 200) ++failures;
    }
    std::lock_guard guard(lock);
    run.times_us.insert(run.times_us.end(), times.begin(), times.end());
    run.failures += failures;
  };
  auto all = [&]() -> api_runtime::Future<void> {
    // One request first, so that the workers find the connection open.
    api_engine::timing::Stopwatch stopwatch;
    auto first = co_await http2::send(base, authority, true, slot, stopwatch);
    if (!first) ++run.failures;
    const auto executor = co_await boost::asio::this_coro::executor;
    const auto start = Clock::now();
    std::vector<api_runtime::Task<void>> tasks;
    for (int i = 1; i < streams; ++i) tasks.push_back(api_runtime::spawn(executor, worker()));
    // The task that opened the connection sends too, as a send and its Digest answer do.
    co_await worker();
    for (auto& task : tasks) (void)co_await task.join();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  };
  (void)runtime.block_on(all());
  slot.reset();
  return run;
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

CURL* easy_for(const std::string& url, const std::string& ca_path) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_CAINFO, ca_path.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  return easy;
}

// libcurl's multi interface multiplexing `streams` transfers at a time on one connection.
Run curl(const Server& server, int streams) {
  Run run;
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
  std::vector<CURL*> easies;
  std::vector<Clock::time_point> started(static_cast<std::size_t>(streams));
  int launched = 0;
  const auto launch = [&](std::size_t i) {
    started[i] = Clock::now();
    curl_multi_add_handle(multi, easies[i]);
    ++launched;
  };
  // One transfer first, so that the connection is open.
  {
    CURL* warm = easy_for(server.url(), server.cert_path());
    curl_multi_add_handle(multi, warm);
    int running = 1;
    while (running) {
      curl_multi_perform(multi, &running);
      if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi, warm);
    curl_easy_cleanup(warm);
  }
  const auto start = Clock::now();
  for (int i = 0; i < streams; ++i) {
    CURL* easy = easy_for(server.url(), server.cert_path());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(static_cast<std::intptr_t>(i)));
    easies.push_back(easy);
  }
  for (int i = 0; i < streams && launched < kRequests; ++i) launch(static_cast<std::size_t>(i));
  int done = 0;
  while (done < kRequests) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      char* tag = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &tag);
      const auto i = static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(tag));
      long status = 0;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
      if (msg->data.result != CURLE_OK || status != 200) ++run.failures;
      run.times_us.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - started[i]).count());
      ++done;
      curl_multi_remove_handle(multi, msg->easy_handle);
      if (launched < kRequests) launch(i);
    }
    if (done < kRequests) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (CURL* easy : easies) curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  return run;
}

std::uint64_t received_bytes(const api_core::http::body::Body& body) {
  if (const auto* bytes = std::get_if<api_core::http::body::Bytes>(&body))
    return bytes->bytes.size();
  if (const auto* spool = std::get_if<api_core::http::body::Spool>(&body)) return spool->len;
  return 0;
}

// `kDownloads` GETs of the large body, each over a connection of its own (a fresh slot).
std::vector<double> ours_downloads(const Server& server, int& failures) {
  api_runtime::Runtime runtime(2);
  const auto base = outbound(server.big_url(), server.cert_path());
  const std::string authority = server.authority();
  auto loop = [&]() -> api_runtime::Future<std::vector<double>> {
    std::vector<double> times;
    for (int i = 0; i < kDownloads; ++i) {
      auto slot = http2::new_slot();
      api_engine::timing::Stopwatch stopwatch;
      const auto start = Clock::now();
      auto response = co_await http2::send(base, authority, true, slot, stopwatch);
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!response || response->status != 200 || received_bytes(response->body) != kBigBytes)
        ++failures;
    }
    co_return times;
  };
  auto result = runtime.block_on(loop());
  return result ? *result : std::vector<double>{};
}

std::vector<double> curl_downloads(const Server& server, int& failures) {
  std::vector<double> times;
  for (int i = 0; i < kDownloads; ++i) {
    CURL* easy = easy_for(server.big_url(), server.cert_path());
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    const auto start = Clock::now();
    const CURLcode rc = curl_easy_perform(easy);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    long status = 0;
    curl_off_t size = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &size);
    if (rc != CURLE_OK || status != 200 || static_cast<std::size_t>(size) != kBigBytes) ++failures;
    curl_easy_cleanup(easy);
  }
  return times;
}

void print(std::string_view what, const Run& a, const Run& b) {
  fmt::print("  {:<26} {:>9.1f} us {:>9.0f} req/s   libcurl {:>9.1f} us {:>9.0f} req/s\n", what,
             median_us(a.times_us), kRequests / a.seconds, median_us(b.times_us),
             kRequests / b.seconds);
}

}  // namespace

// With an argument ("one", "many" or "download") only that case runs, so a profile shows one
// path.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  Server server;
  if (!server.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int failures = 0;
  const auto runs = [&](std::string_view what, int streams) {
    const Run ours_run = ours(server, streams);
    const Run curl_run = curl(server, streams);
    print(what, ours_run, curl_run);
    verdict::report(fmt::format("{}, ours / libcurl per request", what),
                    median_us(ours_run.times_us) / median_us(curl_run.times_us),
                    verdict::Aim::at_most, 1.0, "",
                    {ours_run.failures + curl_run.failures, 2L * kRequests});
    failures += ours_run.failures + curl_run.failures;
    if (ours_run.failures + curl_run.failures)
      fmt::print("  requests failed: ours {}, libcurl {}\n", ours_run.failures, curl_run.failures);
  };
  fmt::print("{} HTTP/2 GETs over one connection, median per request and throughput\n",
             kRequests);
  if (only.empty() || only == "one") runs("one at a time", 1);
  if (only.empty() || only == "many") runs(fmt::format("{} streams at once", kStreams), kStreams);
  if (only.empty() || only == "download") {
    // Rounds alternate between the two sides, so that a busy moment of the machine weighs on both.
    std::vector<double> ours_times;
    std::vector<double> curl_times;
    for (int round = 0; round < kDownloadRounds; ++round) {
      const auto a = ours_downloads(server, failures);
      ours_times.insert(ours_times.end(), a.begin(), a.end());
      const auto b = curl_downloads(server, failures);
      curl_times.insert(curl_times.end(), b.begin(), b.end());
    }
    fmt::print("  {:<26} {:>9.1f} us                 libcurl {:>9.1f} us\n",
               "1 MiB, new TLS connection", median_us(ours_times), median_us(curl_times));
    // Our connection window stays at the protocol's 65,535 bytes where libcurl opens its own
    // wide, so the server waits for room here and there: the aim leaves that much.
    verdict::report("1 MiB download, ours / libcurl", median_us(ours_times) / median_us(curl_times),
                    verdict::Aim::at_most, 1.2, "", {failures, 2L * kDownloadRounds * kDownloads});
  }
  curl_global_cleanup();
  return failures == 0 ? 0 : 1;
}
