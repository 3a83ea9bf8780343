#pragma once
// What a script run sees and changes. The variable scopes live in context/scopes.hpp; this header
// gathers the context's parts for code that wants all of them.

#include "api_script/context/scopes.hpp"
