// The one fuzz program: picks the target by the name it was started under and hands libFuzzer's
// inputs to it.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "target.hpp"

extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

namespace {

// Built during static initialisation, before main, in whatever order the batches come.
std::map<std::string, quenlade_fuzz::Entry>& entries() {
  static std::map<std::string, quenlade_fuzz::Entry> all;
  return all;
}

quenlade_fuzz::Entry chosen = nullptr;

}  // namespace

bool quenlade_fuzz::add(const char* name, Entry entry) {
  if (!entries().emplace(name, entry).second) {
    std::fprintf(stderr, "fuzz: two targets are named %s\n", name);
    std::abort();
  }
  return true;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::string name = *argc > 0 ? (*argv)[0] : "";
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // Started as the program itself (not through a target's link), the environment names it.
  if (const char* wanted = std::getenv("QUENLADE_FUZZ_TARGET"); wanted && *wanted) name = wanted;
  if (const auto found = entries().find(name); found != entries().end()) {
    chosen = found->second;
    return 0;
  }
  std::fprintf(stderr, "fuzz: no target named \"%s\"; start it under a target's name or set QUENLADE_FUZZ_TARGET to one of:\n",
               name.c_str());
  for (const auto& [known, entry] : entries()) std::fprintf(stderr, "  %s\n", known.c_str());
  std::exit(2);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return chosen(data, size);
}
