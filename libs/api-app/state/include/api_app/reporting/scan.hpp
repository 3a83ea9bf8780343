#pragma once
// The content scanner: the one gate every text passes before it may go into a report. It rewrites
// nothing; it names the first kind of forbidden content it finds, so the caller can refuse the
// text or drop it. Pure and thread-safe; the rules run in a fixed order (URL, e-mail address, IPv4
// address, home folder path, credential) and the first that matches decides.

#include <optional>
#include <string_view>

namespace api_app::reporting {

// One of "a URL", "an email address", "an IP address", "a home folder path", "a credential", or
// none when the text holds none of them.
std::optional<std::string_view> scan(std::string_view text);

}  // namespace api_app::reporting
