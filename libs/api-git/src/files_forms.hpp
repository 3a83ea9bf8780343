#pragma once
// The file values, for the sources of the files module.

#include "api_git/json.hpp"

namespace api_git::files {
using json::collection_file_value;
using json::environment_file_value;
using json::folder_file_value;
using json::identified_id;
using json::request_file_value;
}  // namespace api_git::files
