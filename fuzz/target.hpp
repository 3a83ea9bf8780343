#pragma once
// Every fuzz target is an entry of one program, built once with its sources joined in batches;
// the program runs the target whose name it is started under (each target's name is a link to
// it), so the runner and the seed corpora see one program per target as before.

#include <cstddef>
#include <cstdint>

namespace quenlade_fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

// Called from each target's static initialiser; the name is the target's program name.
bool add(const char* name, Entry entry);

}  // namespace quenlade_fuzz

// Defines the target's entry: QUENLADE_FUZZ_TARGET(fuzz_x)(const std::uint8_t* data, std::size_t size) { … }
#define QUENLADE_FUZZ_TARGET(name)                                                   \
  int name##_entry(const std::uint8_t*, std::size_t);                                 \
  [[maybe_unused]] const bool name##_added = ::quenlade_fuzz::add(#name, &name##_entry); \
  int name##_entry
