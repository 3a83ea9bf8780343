#pragma once
// A seam for the crash-safety tests: the store calls the installed probe at the points where a
// process killed there must still leave a whole database ("migration-applied", "copy-started",
// "copy-synced"). Nothing is installed outside those tests.

#include <string_view>

namespace api_app::store {

using Probe = void (*)(std::string_view point);

void set_probe(Probe probe);
void probe(std::string_view point);

}  // namespace api_app::store
