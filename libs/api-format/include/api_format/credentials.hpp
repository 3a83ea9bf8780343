#pragma once
// The rule for single credential values that leave the device, and the securing of credentials
// found in imported collections.
//
// A value that is exactly one `{{name}}` reference may travel: it names a variable, not a
// secret. Every other non-empty credential is replaced by "[redacted]".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/http/headers.hpp"
#include "api_core/http/message.hpp"
#include "api_core/model/auth.hpp"
#include "api_core/model/tree.hpp"
#include "api_format/curl.hpp"

namespace api_format::credentials {

inline constexpr std::string_view kRedacted = "[redacted]";

// Empty stays empty; one reference (white space around it allowed, kept) stays as it is;
// anything else is "[redacted]".
std::string mask_secret(std::string_view value);

// Removes the user name and password from the request's URL, writing the URL in its serialized
// form; a URL without them, or a text that is no absolute URL, is left byte for byte.
void strip_userinfo(api_core::http::message::Request& request);

// What a backup keeps of the user information of the request's URL: the user name, which is no
// secret, followed by ":[redacted]" where a password was ("[redacted]" alone without a name), so
// that the restore can name the password to enter again and the request still goes out as that
// user. A mask already there is kept as written. None when the URL carries neither.
std::optional<std::string> kept_userinfo(const api_core::http::message::Request& request);
// Puts `userinfo` and "@" back in front of the host of a URL that `strip_userinfo` has stripped;
// a text without "://" stays.
void put_userinfo(api_core::http::message::Request& request, std::string_view userinfo);
// Whether the URL's user information holds the mask `kept_userinfo` leaves.
bool url_password_masked(const api_core::http::message::Request& request);

// The credential fields of the authentication masked; user names, endpoints and the like stay.
void mask_auth(api_core::model::auth::AuthConfig& auth);

// The credential fields of the authentication that hold "[redacted]" where the secret was, as a
// backup or a shared export leaves them, each named as a person knows it ("password", "token",
// "client secret"), in the order `mask_auth` masks them.
std::vector<std::string_view> masked_fields(const api_core::model::auth::AuthConfig& auth);
// The names of the credential headers whose values hold "[redacted]", in their order.
std::vector<std::string> masked_headers(const api_core::http::headers::Headers& headers);

// A proxy address with "[redacted]" in place of the user information of its authority.
std::string strip_proxy(std::string_view address);

// Credential headers with their masked values; one whose masked value is no header value is
// dropped. Other headers stay as they are.
api_core::http::headers::Headers strip_headers(const api_core::http::headers::Headers& headers);

// Moves the literal values of credential headers into the list of imported secrets, leaving a
// `{{name}}` reference in their place; equal values share one secret. Example responses lose
// their credential header values.
void secure_request(api_core::model::tree::RequestNode& node,
                    std::vector<curl::ImportedSecret>& secrets);
// Every subfolder first, at every depth, then the folder's own request nodes.
void secure_folder(api_core::model::tree::Folder& folder,
                   std::vector<curl::ImportedSecret>& secrets);

}  // namespace api_format::credentials
