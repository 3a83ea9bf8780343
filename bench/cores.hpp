#pragma once
// Core placement for the benchmarks that talk to a local server over the loopback. A request's
// time there turns on whether the client's thread and the server's share a core, and the kernel
// places each new thread afresh, so two sides of a comparison could find the server beside one
// and across from the other. `Split` puts the server on the first allowed core and every client
// thread on the second, so that both sides cross between the same two cores.

#include <sched.h>

#include <vector>

namespace bench {

// The cores this process may use, in order.
inline std::vector<int> allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cores.push_back(cpu);
  return cores;
}

// Pins the calling thread, and every thread and process it starts from now on, to `core`.
inline void pin_to(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  (void)::sched_setaffinity(0, sizeof set, &set);
}

// Made before the server is started and told `clients()` once it runs; with fewer than two cores
// allowed it changes nothing.
class Split {
 public:
  Split() : cores_(allowed_cores()) {
    if (splits()) pin_to(cores_[0]);
  }
  // From here on the calling thread and what it starts run on the clients' core.
  void clients() const {
    if (splits()) pin_to(cores_[1]);
  }
  bool splits() const { return cores_.size() >= 2; }
  int server_core() const { return cores_[0]; }
  int client_core() const { return cores_[1]; }

 private:
  std::vector<int> cores_;
};

}  // namespace bench
