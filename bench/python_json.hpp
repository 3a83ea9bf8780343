#pragma once
// The anchor of the import benchmarks: what a user without this program would reach for to read
// the same file, Python's json module (/usr/bin/python3, Debian's). The text is written to a file
// and read back by a child process, which parses it `runs` times and answers its median in
// seconds; the child also checks that the text parsed to an object or array, so a failed read
// cannot pass as a fast one.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace verdict {

inline std::optional<double> python_json_seconds(const std::string& text, int runs = 5) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("quenlade-bench-python-json-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) return std::nullopt;
  }
  const std::string command =
      "/usr/bin/python3 -c '\n"
      "import json, statistics, sys, time\n"
      "text = open(sys.argv[1], encoding=\"utf-8\").read()\n"
      "times = []\n"
      "for _ in range(int(sys.argv[2])):\n"
      "    start = time.perf_counter()\n"
      "    value = json.loads(text)\n"
      "    times.append(time.perf_counter() - start)\n"
      "    assert isinstance(value, (dict, list))\n"
      "print(statistics.median(times))\n"
      "' '" +
      path.string() + "' " + std::to_string(runs);
  std::optional<double> seconds;
  if (FILE* child = ::popen(command.c_str(), "r")) {
    double value = 0.0;
    if (std::fscanf(child, "%lf", &value) == 1 && value > 0.0) seconds = value;
    if (::pclose(child) != 0) seconds.reset();
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return seconds;
}

}  // namespace verdict
