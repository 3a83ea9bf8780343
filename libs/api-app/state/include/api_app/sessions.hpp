#pragma once
// The live sessions of this process: events, the connector and outlet seams, and the registry.

#include "api_app/sessions/connector.hpp"
#include "api_app/sessions/events.hpp"
#include "api_app/sessions/registry.hpp"
