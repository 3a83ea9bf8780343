// Import of large files: 100,000 Postman requests, 100,000 Postman variables, 100,000 `.http`
// blocks, an Insomnia export whose folders are one parent chain 50,000 deep, a native collection
// file of 100,000 requests and one whose only request carries a 20 MB body written as a byte
// array. The inputs are generated in memory.
//
// Each import runs in a child process of its own, so that its peak memory is its own: the peak is
// the child's largest resident size less what it had when it started. Time is the best of three
// runs, memory the largest of them; both are also given per megabyte of input. The aim is under
// 2 s for each input and a peak under 8 times the input's size.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "api_core/model/tree.hpp"
#include "api_format/http.hpp"
#include "api_format/insomnia.hpp"
#include "api_format/postman.hpp"
#include "api_format/quenlade_json.hpp"
#include "verdict.hpp"

namespace {

constexpr int kCount = 100'000;

std::string postman_requests() {
  std::string out = R"({"info": {"name": "Big", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}, "item": [)";
  for (int i = 0; i < kCount; ++i) {
    if (i > 0) out += ',';
    out += fmt::format(
        R"({{"name": "request {0}", "request": {{"method": "POST", "url": {{"raw": "https://api.example.com/items/{0}?page=2"}},)"
        R"( "header": [{{"key": "Accept", "value": "application/json"}}, {{"key": "X-Trace", "value": "t{0}"}}],)"
        R"( "body": {{"mode": "raw", "raw": "{{\"id\": {0}, \"name\": \"item\"}}"}}}}}})",
        i);
  }
  out += "]}";
  return out;
}

std::string postman_variables() {
  std::string out = R"({"info": {"name": "Vars"}, "item": [], "variable": [)";
  for (int i = 0; i < kCount; ++i) {
    if (i > 0) out += ',';
    out += fmt::format(R"({{"key": "variable_{0}", "value": "value {0}"}})", i);
  }
  out += "]}";
  return out;
}

std::string http_blocks() {
  std::string out;
  for (int i = 0; i < kCount; ++i)
    out += fmt::format(
        "### request {0}\nPOST https://api.example.com/items/{0}\nAccept: application/json\n"
        "Content-Type: application/json\n\n{{\"id\": {0}}}\n\n",
        i);
  return out;
}

// Each folder the parent of the next, far past the folder depth a collection keeps, with a request
// every thousand folders.
std::string insomnia_chain() {
  constexpr int kChain = 50'000;
  std::string out = R"({"resources": [)";
  for (int i = 0; i < kChain; ++i) {
    if (i > 0) out += ',';
    out += fmt::format(R"({{"_id": "f{}", "_type": "request_group", "parentId": "f{}", "name": "F{}"}})", i, i - 1, i);
    if (i % 1000 == 0)
      out += fmt::format(R"(,{{"_id": "r{}", "_type": "request", "parentId": "f{}", "method": "GET", "url": "u"}})", i, i);
  }
  out += "]}";
  return out;
}

api_core::model::tree::RequestNode node(int i) {
  api_core::model::tree::RequestNode n;
  n.id = api_core::uuid::Uuid::new_v4();
  n.name = fmt::format("request {}", i);
  n.order = static_cast<std::int64_t>(i) * 1024;
  n.request.name = n.name;
  n.request.url = fmt::format("https://api.example.com/items/{}", i);
  n.request.headers.append(api_core::http::headers::HeaderName::literal("Accept"),
                           api_core::http::headers::HeaderValue::literal_bytes("application/json"));
  const std::string body = fmt::format(R"({{"id": {}}})", i);
  n.request.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(body.begin(), body.end())};
  return n;
}

std::string native_requests() {
  api_core::model::tree::Collection c;
  c.id = api_core::uuid::Uuid::new_v4();
  c.name = "Big";
  for (int i = 0; i < kCount; ++i) c.requests.push_back(node(i));
  return api_format::quenlade_json::export_text(c).value_or("");
}

std::string native_large_body() {
  api_core::model::tree::Collection c;
  c.id = api_core::uuid::Uuid::new_v4();
  c.name = "Body";
  auto n = node(0);
  std::vector<std::uint8_t> bytes(20u << 20);
  // Not text, so the body is written as the array of its bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 7));
  n.request.body = api_core::http::body::Bytes{std::move(bytes)};
  c.requests.push_back(std::move(n));
  return api_format::quenlade_json::export_text(c).value_or("");
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// One run in a child: the time comes back through a pipe, the peak from the child's usage.
Measure run_once(const std::function<bool()>& import) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  // Memory the generators freed goes back first, so that the child's growth is its own.
  malloc_trim(0);
  const long before = resident_kib();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = import();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double result[2] = {s, ok ? 1.0 : 0.0};
    const auto written = write(fds[1], result, sizeof result);
    _exit(written == sizeof result ? 0 : 1);
  }
  close(fds[1]);
  double result[2] = {0, 0};
  const auto got = read(fds[0], result, sizeof result);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Measure m;
  m.ok = got == sizeof result && WIFEXITED(status) && WEXITSTATUS(status) == 0 && result[1] == 1.0;
  m.seconds = result[0];
  m.peak_kib = std::max(0L, usage.ru_maxrss - before);
  return m;
}

// With an argument, only the inputs whose label holds it are run (one import under a profiler).
const char* g_only = nullptr;

void report(const char* label, const std::function<std::string()>& make,
            const std::function<bool(const std::string&)>& import) {
  if (g_only != nullptr && std::string_view(label).find(g_only) == std::string_view::npos) return;
  const std::string input = make();
  Measure best{1e9, 0, true};
  for (int i = 0; i < 3; ++i) {
    const auto m = run_once([&] { return import(input); });
    best.ok = best.ok && m.ok;
    best.seconds = std::min(best.seconds, m.seconds);
    best.peak_kib = std::max(best.peak_kib, m.peak_kib);
  }
  const double mb = static_cast<double>(input.size()) / (1 << 20);
  const double peak_mb = static_cast<double>(best.peak_kib) / 1024;
  std::printf("%-34s %8.1f MB  %7.3f s  %7.3f s/MB  peak %8.1f MB  %5.1f x input%s\n", label, mb,
              best.seconds, best.seconds / mb, peak_mb, peak_mb / mb, best.ok ? "" : "  FAILED");
  const verdict::Loss loss{best.ok ? 0L : 1L, 3L};
  verdict::report(fmt::format("{}, time", label), best.seconds, verdict::Aim::at_most, 2.0, " s", loss);
  verdict::report(fmt::format("{}, peak / input", label), peak_mb / mb, verdict::Aim::at_most, 8.0,
                  " x", loss);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_only = argv[1];
  std::printf("import of generated inputs; best time of 3, largest peak of 3 (aim: under 2 s, under 8 x)\n");
  report("Postman, 100,000 requests", postman_requests,
         [](const std::string& t) { return api_format::postman::import_any(t).has_value(); });
  report("Postman, 100,000 variables", postman_variables,
         [](const std::string& t) { return api_format::postman::import_any(t).has_value(); });
  report(".http, 100,000 blocks", http_blocks,
         [](const std::string& t) { return api_format::http::import(t).has_value(); });
  report("Insomnia, a 50,000-deep folder chain", insomnia_chain,
         [](const std::string& t) { return api_format::insomnia::import(t).has_value(); });
  report("native file, 100,000 requests", native_requests,
         [](const std::string& t) { return api_format::quenlade_json::import(t).has_value(); });
  report("native file, 20 MB body as bytes", native_large_body,
         [](const std::string& t) { return api_format::quenlade_json::import(t).has_value(); });
  return 0;
}
