#pragma once
// What a script run sees and changes. The variable scopes live in context/scopes.hpp and the run's
// record in context/script_context.hpp; this header gathers the context's parts for code that wants
// all of them.

#include "api_script/context/scopes.hpp"
#include "api_script/context/script_context.hpp"
