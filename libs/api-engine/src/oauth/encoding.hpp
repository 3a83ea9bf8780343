#pragma once
// The unpadded Base64url form that PKCE, JWS parts and JWT ids share.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "api_core/base64.hpp"

namespace api_engine::oauth::detail {

inline std::string base64url(std::string_view bytes) {
  return api_core::base64::encode(bytes, api_core::base64::Alphabet::url_safe, false);
}

inline std::string base64url(std::span<const std::uint8_t> bytes) {
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace api_engine::oauth::detail
