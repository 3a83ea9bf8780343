#pragma once
// The shell's event bridge is the one every door uses (api_host/events.hpp): the shell's web
// views are one more `Emitter`.

#include "api_host/events.hpp"

namespace api_desktop {
namespace events = api_host::events;
}
