/*
 * Parses versions of three numbers with optional pre-release and build parts, writes them back and
 * gives them a total order. A text that parse accepts comes back unchanged from text().
 */
#include "api_app/update/version.hpp"

#include <charconv>

namespace api_app::update {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<std::string> dot_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    // With no further dot the count is still at least what remains, and substr stops at the end.
    // Empty text gives one empty part.
    parts.emplace_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Numeric identifiers numerically and below alphanumeric ones; those by their bytes.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    // More digits rank higher, so "9" comes before "10" and no conversion can overflow.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  Version v;
  // The build is cut off first because it may hold a "-": "1.2.3-rc.1+b-7" gives build "b-7", then
  // pre "rc" and "1", then the core.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = dot_parts(text.substr(dash + 1));
    for (const auto& id : v.pre) {
      if (id.empty()) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  const auto core = dot_parts(text);
  if (core.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!all_digits(core[i]) || (core[i].size() > 1 && core[i][0] == '0')) return std::nullopt;
    // The digits are already checked, so the error left to catch is a number too large for its
    // field.
    auto [end, ec] = std::from_chars(core[i].data(), core[i].data() + core[i].size(), v.core[i]);
    if (ec != std::errc{}) return std::nullopt;
  }
  return v;
}

std::string Version::text() const {
  std::string out = std::to_string(core[0]) + "." + std::to_string(core[1]) + "." +
                    std::to_string(core[2]);
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (a.core != b.core) return a.core <=> b.core;
  // A release outranks its own pre-releases: 1.2.0-rc.1 comes before 1.2.0.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    if (const auto c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // When the shared identifiers are equal the longer list wins, so "rc" comes before "rc.1".
  // Builds decide last, by bytes, with none before any.
  if (a.pre.size() != b.pre.size()) return a.pre.size() <=> b.pre.size();
  return a.build.compare(b.build) <=> 0;
}

}  // namespace api_app::update
