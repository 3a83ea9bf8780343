#pragma once
// The live-session connectors and outlets of every protocol.

#include "api_app/connectors/ask.hpp"
#include "api_app/connectors/raw.hpp"
#include "api_app/connectors/received.hpp"
#include "api_app/connectors/stop.hpp"
