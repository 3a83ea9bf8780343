#pragma once
// Reading a command's arguments from the text a page posts.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace api_host {

// The value `text` holds, exactly as `nlohmann::json::parse(text, nullptr, false)` reads it (the
// same value, the same number types), and a discarded value where that parse refuses the text.
// A large text is read by a faster reader first: an import's megabytes otherwise spend most of
// the call in the parse.
nlohmann::json read_arguments(std::string_view text);

}  // namespace api_host
