#pragma once
// Progress of an update package's download, as the page sees it.

#include <cstdint>
#include <optional>

namespace api_app::update {

struct UpdateEvent {
  std::uint64_t downloaded = 0;         // bytes received so far
  std::optional<std::uint64_t> total;  // the package size, when the server gave one
  friend bool operator==(const UpdateEvent&, const UpdateEvent&) = default;
};

}  // namespace api_app::update
