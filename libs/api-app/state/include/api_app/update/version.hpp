#pragma once
// Semantic versions as update manifests name them: MAJOR.MINOR.PATCH with an optional "-"
// pre-release and "+" build metadata. The order is Semantic Versioning 2.0.0 precedence, and when
// that finds two versions equal the build metadata decides (as text), so that two versions which
// differ only there are never equal.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace api_app::update {

struct Version {
  std::array<std::uint64_t, 3> core{};
  std::vector<std::string> pre;
  std::string build;

  // None for any text that is not such a version (leading zeros in the core included).
  static std::optional<Version> parse(std::string_view text);
  // The canonical form: core, then "-" and the pre-release, then "+" and the build metadata.
  std::string text() const;

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

}  // namespace api_app::update
