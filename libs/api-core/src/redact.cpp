#include "api_core/redact.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "api_core/url.hpp"

namespace api_core::redact {

namespace {

// From this many needles on, a text is first checked for any of them in one pass.
constexpr std::size_t kPrefilterFrom = 4;

constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

bool rfc3986_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Every byte outside the unreserved set as "%" and two upper-case digits: how credentials go into
// a query or a form.
std::string percent_encode_all(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 3);
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (rfc3986_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kUpperHexDigits[c >> 4];
      out += kUpperHexDigits[c & 0x0F];
    }
  }
  return out;
}

std::string lower_hex(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 2);
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    out += kLowerHexDigits[c >> 4];
    out += kLowerHexDigits[c & 0x0F];
  }
  return out;
}

// The literal as nlohmann's writer gives it, which is how the JSON readers' failures quote a
// string they found.
std::string json_string_literal(std::string_view value) {
  return nlohmann::json(std::string(value))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A secret inside a URL goes out as the URL writer encodes its component, which differs from the
// full percent-encoding ("p@ss word" is "p@ss%20word" in a path or a query). The parser also drops
// tabs and line breaks from the whole text before reading it.
void add_percent_forms(std::string_view value, std::vector<std::string>& out) {
  static constexpr url::Component kComponents[] = {
      url::Component::userinfo, url::Component::path, url::Component::special_query,
      url::Component::query, url::Component::fragment};
  out.push_back(percent_encode_all(value));
  std::string parsed(value);
  std::erase_if(parsed, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  for (const auto component : kComponents) {
    out.push_back(url::percent_encode(value, component));
    if (!parsed.empty()) out.push_back(url::percent_encode(parsed, component));
  }
  out.push_back(url::form_urlencode_component(value));
}

template <class S>
std::vector<std::string_view> order_by_length(std::span<const S> secrets) {
  // Secrets of one length keep their given order; the index stands in for a stable sort, whose
  // temporary buffer the standard library no longer offers without a deprecation warning.
  std::vector<std::pair<std::string_view, std::size_t>> indexed;
  indexed.reserve(secrets.size());
  for (const S& s : secrets) {
    if (!std::string_view(s).empty()) indexed.emplace_back(s, indexed.size());
  }
  std::ranges::sort(indexed, [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
    return a.second < b.second;
  });
  std::vector<std::string_view> ordered;
  ordered.reserve(indexed.size());
  for (const auto& [secret, index] : indexed) ordered.push_back(secret);
  // Only neighbours: equal texts kept apart by another secret of their length both stay, which
  // is harmless, as the second then finds nothing left to replace.
  const auto tail = std::ranges::unique(ordered);
  ordered.erase(tail.begin(), tail.end());
  return ordered;
}

template <class S>
std::vector<Secret> all_in(std::span<const S> secrets, Forms forms) {
  std::vector<Secret> out;
  out.reserve(secrets.size());
  for (const S& s : secrets) out.push_back(Secret{std::string(s), forms});
  return out;
}

}  // namespace

Scrubber::Scrubber(std::span<const std::string> secrets, std::string_view marker, Forms forms)
    : marker_(marker), ticked_marker_("`" + std::string(marker) + "`") {
  add(all_in(secrets, forms));
}

Scrubber::Scrubber(std::span<const std::string_view> secrets, std::string_view marker,
                   Forms forms)
    : marker_(marker), ticked_marker_("`" + std::string(marker) + "`") {
  add(all_in(secrets, forms));
}

Scrubber::Scrubber(std::span<const Secret> secrets, std::string_view marker)
    : marker_(marker), ticked_marker_("`" + std::string(marker) + "`") {
  add(secrets);
}

void Scrubber::add(std::span<const Secret> secrets) {
  std::vector<Needle> needles;
  for (const Secret& secret : secrets) {
    auto text = [&](std::string needle) { needles.push_back(Needle{std::move(needle), false}); };
    if (secret.forms.has(Form::plain)) text(secret.value);
    if (secret.forms.has(Form::json_string)) text(json_string_literal(secret.value));
    if (secret.forms.has(Form::ticked)) needles.push_back(Needle{"`" + secret.value + "`", true});
    if (secret.forms.has(Form::percent)) {
      std::vector<std::string> encoded;
      add_percent_forms(secret.value, encoded);
      for (std::string& e : encoded) text(std::move(e));
    }
    if (secret.forms.has(Form::hex)) text(lower_hex(secret.value));
  }
  // Longest first, equal lengths in the order built above.
  std::vector<std::size_t> order(needles.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    if (needles[a].text.size() != needles[b].text.size())
      return needles[a].text.size() > needles[b].text.size();
    return a < b;
  });
  // The views in `seen` are of needles already kept, which the reserve keeps in place.
  std::unordered_set<std::string_view> seen;
  needles_.reserve(needles.size());
  for (std::size_t i : order) {
    if (needles[i].text.empty() || seen.contains(needles[i].text)) continue;
    needles_.push_back(std::move(needles[i]));
    seen.insert(needles_.back().text);
  }
  if (needles_.size() < kPrefilterFrom) return;
  single_bytes_.assign(256 / 64, 0);
  pairs_.assign(65536 / 64, 0);
  for (std::size_t i = 0; i < needles_.size(); ++i) {
    const std::string& text = needles_[i].text;
    const auto first = static_cast<unsigned char>(text[0]);
    if (text.size() == 1) {
      single_bytes_[first / 64] |= std::uint64_t{1} << (first % 64);
      continue;
    }
    const auto pair = static_cast<std::uint16_t>(first << 8 | static_cast<unsigned char>(text[1]));
    pairs_[pair / 64] |= std::uint64_t{1} << (pair % 64);
    by_pair_.emplace_back(pair, static_cast<std::uint32_t>(i));
  }
  std::ranges::sort(by_pair_);
}

bool Scrubber::any_in(std::string_view text) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = bytes[i];
    if ((single_bytes_[c / 64] >> (c % 64)) & 1) return true;
    if (i + 1 == n) break;
    const auto pair = static_cast<std::uint16_t>(c << 8 | bytes[i + 1]);
    if (((pairs_[pair / 64] >> (pair % 64)) & 1) == 0) continue;
    const auto from = std::ranges::lower_bound(by_pair_, std::pair<std::uint16_t, std::uint32_t>(pair, 0));
    for (auto at = from; at != by_pair_.end() && at->first == pair; ++at)
      if (text.substr(i).starts_with(needles_[at->second].text)) return true;
  }
  return false;
}

std::optional<std::string> Scrubber::scrubbed(std::string_view text) const {
  std::optional<std::string> out;
  if (needles_.empty() || (!pairs_.empty() && !any_in(text))) return out;
  for (const Needle& needle : needles_) {
    const std::string_view current = out ? std::string_view(*out) : text;
    std::size_t at = current.find(needle.text);
    if (at == std::string_view::npos) continue;
    const std::string_view replacement = needle.ticked ? ticked_marker_ : marker_;
    // Built aside and swapped in, so that each needle costs one pass however often it occurs.
    std::string next;
    next.reserve(current.size());
    std::size_t from = 0;
    while (at != std::string_view::npos) {
      next.append(current.substr(from, at - from));
      next.append(replacement);
      from = at + needle.text.size();
      at = current.find(needle.text, from);
    }
    next.append(current.substr(from));
    out = std::move(next);
  }
  return out;
}

bool Scrubber::scrub(std::string& text) const {
  auto out = scrubbed(text);
  if (!out) return false;
  text = std::move(*out);
  return true;
}

std::string Scrubber::operator()(std::string_view text) const {
  auto out = scrubbed(text);
  return out ? std::move(*out) : std::string(text);
}

std::string scrub(std::string_view text, std::span<const std::string> secrets,
                  std::string_view marker, Forms forms) {
  if (secrets.empty()) return std::string(text);
  return Scrubber(secrets, marker, forms)(text);
}

std::string scrub(std::string_view text, std::span<const std::string_view> secrets,
                  std::string_view marker, Forms forms) {
  if (secrets.empty()) return std::string(text);
  return Scrubber(secrets, marker, forms)(text);
}

std::vector<std::string_view> longest_first(std::span<const std::string> secrets) {
  return order_by_length(secrets);
}

std::vector<std::string_view> longest_first(std::span<const std::string_view> secrets) {
  return order_by_length(secrets);
}

}  // namespace api_core::redact
