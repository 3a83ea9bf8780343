#include "api_engine/cookie.hpp"

#include <algorithm>
#include <charconv>
#include <compare>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "api_core/text.hpp"
#include "api_engine/cookie/parse.hpp"
#include "cookie/public_suffix.hpp"

namespace api_engine::cookie {
namespace {

using api_core::time::OffsetDateTime;

constexpr std::int64_t kSecondsPerDay = 86'400;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian), for any year.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + static_cast<std::int64_t>(day_of_era) - 719'468;
}

struct YearOrdinal {
  std::int32_t year;
  std::uint16_t ordinal;
};

constexpr YearOrdinal civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto day_of_era = static_cast<unsigned>(z - era * 146'097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2);
  return {static_cast<std::int32_t>(year),
          static_cast<std::uint16_t>(days_from_civil(year, month, day) -
                                     days_from_civil(year, 1, 1) + 1)};
}

std::int64_t days_since_epoch(const OffsetDateTime& t) {
  return days_from_civil(t.year(), 1, 1) + t.ordinal() - 1;
}

// Seconds of the wall-clock reading, as if it were at UTC.
std::int64_t local_seconds(const OffsetDateTime& t) {
  return days_since_epoch(t) * kSecondsPerDay + t.hour() * 3600 + t.minute() * 60 + t.second();
}

std::int64_t offset_seconds(const OffsetDateTime& t) {
  return t.offset_hours() * 3600 + t.offset_minutes() * 60 + t.offset_seconds();
}

// Orders two date-times as moments. Whole seconds since the epoch stay far inside 64 bits for
// every year the type holds, unlike nanoseconds.
std::strong_ordering compare_moments(const OffsetDateTime& a, const OffsetDateTime& b) {
  const std::int64_t a_secs = local_seconds(a) - offset_seconds(a);
  const std::int64_t b_secs = local_seconds(b) - offset_seconds(b);
  if (a_secs != b_secs) return a_secs <=> b_secs;
  return a.nanosecond() <=> b.nanosecond();
}

// now + seconds on now's wall clock, saturating at the last moment of the year 9999.
OffsetDateTime add_seconds_saturating(const OffsetDateTime& now, std::int64_t seconds) {
  const std::int64_t last = days_from_civil(9999, 12, 31) * kSecondsPerDay + kSecondsPerDay - 1;
  const std::int64_t first = days_from_civil(-9999, 1, 1) * kSecondsPerDay;
  const std::int64_t start = local_seconds(now);
  std::int64_t target = last;
  std::uint32_t nanos = 999'999'999;
  if (seconds < first - start) {
    target = first;
    nanos = 0;
  } else if (seconds <= last - start) {
    target = start + seconds;
    nanos = now.nanosecond();
  }
  const std::int64_t days = (target >= 0 ? target : target - (kSecondsPerDay - 1)) / kSecondsPerDay;
  const std::int64_t second_of_day = target - days * kSecondsPerDay;
  const YearOrdinal date = civil_from_days(days);
  const auto moment = OffsetDateTime::from_parts(
      date.year, date.ordinal, static_cast<std::uint8_t>(second_of_day / 3600),
      static_cast<std::uint8_t>(second_of_day / 60 % 60),
      static_cast<std::uint8_t>(second_of_day % 60), nanos, now.offset_hours(),
      now.offset_minutes(), now.offset_seconds());
  // Every component is in range by construction; should that ever fail, keep the cookie.
  return moment ? *moment : now;
}

// An IPv6 address in brackets, or an IPv4 address in the dotted form the URL layer writes.
bool is_ip_address(std::string_view host) {
  if (host.starts_with('[')) return true;
  int labels = 0;
  while (true) {
    const auto dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(label.data(), label.data() + label.size(), number);
    if (label.empty() || ec != std::errc{} || end != label.data() + label.size() || number > 255) {
      return false;
    }
    ++labels;
    if (dot == std::string_view::npos) return labels == 4;
    host.remove_prefix(dot + 1);
  }
}

// host equals domain, or is a longer name ending in "." and domain.
bool is_subdomain_or_same(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// The directory of the request path: up to its last "/", or "/" when that is the first
// character or the path is not absolute.
std::string default_path(std::string_view url_path) {
  if (!url_path.starts_with('/')) return "/";
  const auto last = url_path.rfind('/');
  if (last == 0) return "/";
  return std::string(url_path.substr(0, last));
}

bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

// The cookies that count against one domain limit: those whose domains share a registrable
// domain. An address, an empty host or a public suffix is a group of its own.
std::string_view group_of(std::string_view domain) {
  if (domain.empty() || is_ip_address(domain)) return domain;
  return public_suffix::registrable_domain(domain);
}

bool in_group(std::string_view domain, std::string_view group) {
  // A cheap suffix test first, so that the list is consulted only for near relatives.
  return is_subdomain_or_same(domain, group) && group_of(domain) == group;
}

// Removes the cookies whose index `doomed` admits, keeping the order of the rest.
template <typename Doomed>
void erase_at(std::vector<Cookie>& cookies, Doomed doomed) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    if (doomed(i)) continue;
    if (kept != i) cookies[kept] = std::move(cookies[i]);
    ++kept;
  }
  cookies.resize(kept);
}

// Removes all but `keep` of the cookies at `candidates`, losing expired cookies first (when a
// time is known) and then the lowest creation numbers; the jar's order is kept.
void evict(std::vector<Cookie>& cookies, std::vector<std::size_t> candidates, std::size_t keep,
           const std::optional<OffsetDateTime>& now) {
  if (candidates.size() <= keep) return;
  const auto rank = [&](std::size_t i) {
    const bool alive = !now || !cookies[i].is_expired(*now);
    return std::tuple(alive, cookies[i].created, i);
  };
  std::sort(candidates.begin(), candidates.end(),
            [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
  std::vector<bool> doomed(cookies.size(), false);
  for (std::size_t k = 0; k < candidates.size() - keep; ++k) doomed[candidates[k]] = true;
  erase_at(cookies, [&](std::size_t i) { return doomed[i]; });
}

std::vector<std::size_t> all_indices(std::size_t count) {
  std::vector<std::size_t> indices(count);
  for (std::size_t i = 0; i < count; ++i) indices[i] = i;
  return indices;
}

}  // namespace

bool Cookie::matches_host(std::string_view host) const {
  const std::string lower = api_core::text::ascii_lower(host);
  if (host_only) return lower == domain;
  if (lower == domain) return true;
  return !is_ip_address(lower) && is_subdomain_or_same(lower, domain);
}

bool Cookie::is_expired(const OffsetDateTime& now) const {
  return expires && compare_moments(now, *expires) >= 0;
}

bool CookieJar::set_from_header(std::string_view header, const api_core::url::Url& url,
                                const OffsetDateTime& now) {
  auto parsed = parse::parse_set_cookie(header);
  if (!parsed) return false;
  // A control character would make every later `Cookie` header for this URL invalid.
  if (has_control_character(parsed->name) || has_control_character(parsed->value)) return false;

  const std::string host = api_core::text::ascii_lower(url.host().value_or(""));
  const bool secure_scheme = url.scheme() == "https";
  const bool ip_host = url.host_kind() == api_core::url::HostKind::ipv4 ||
                       url.host_kind() == api_core::url::HostKind::ipv6;

  Cookie cookie;
  cookie.name = std::move(parsed->name);
  cookie.value = std::move(parsed->value);
  cookie.secure = parsed->secure;
  cookie.http_only = parsed->http_only;
  cookie.same_site = std::move(parsed->same_site);

  if (!parsed->domain) {
    cookie.domain = host;
    cookie.host_only = true;
  } else {
    std::string_view attribute = *parsed->domain;
    attribute.remove_prefix(std::min(attribute.find_first_not_of('.'), attribute.size()));
    if (attribute.empty()) return false;
    const std::string domain = api_core::text::ascii_lower(attribute);
    if (!is_subdomain_or_same(host, domain)) return false;
    // A registry or an address cannot be shared with other hosts; naming itself is allowed
    // and keeps the cookie with that one host (RFC 6265 section 5.3, step 5).
    if (ip_host || public_suffix::is_public_suffix(domain)) {
      if (domain != host) return false;
      cookie.domain = host;
      cookie.host_only = true;
    } else {
      cookie.domain = domain;
      cookie.host_only = false;
    }
  }

  if (cookie.secure && !secure_scheme) return false;

  if (parsed->path && parsed->path->starts_with('/')) {
    cookie.path = std::move(*parsed->path);
  } else {
    cookie.path = default_path(url.path());
  }

  if (parsed->max_age) {
    cookie.expires = add_seconds_saturating(now, *parsed->max_age);
  } else {
    cookie.expires = parsed->expires;
  }

  if (cookie.name.starts_with("__Host-")) {
    if (cookie.name.size() <= 7 || !cookie.secure || parsed->domain || cookie.path != "/") {
      return false;
    }
  } else if (cookie.name.starts_with("__Secure-")) {
    if (cookie.name.size() <= 9 || !cookie.secure) return false;
  }

  const auto same_key = [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  };
  // A Max-Age below one is how a server deletes a cookie: its namesake goes, and nothing is
  // stored in its place.
  if (parsed->max_age && *parsed->max_age < 1) {
    std::erase_if(cookies_, same_key);
    return true;
  }
  // A replacement is a new cookie: it leaves its namesake's place and goes last.
  std::erase_if(cookies_, same_key);
  cookie.created = next_created_++;
  const std::string group(group_of(cookie.domain));
  cookies_.push_back(std::move(cookie));

  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < cookies_.size(); ++i) {
    if (in_group(cookies_[i].domain, group)) members.push_back(i);
  }
  evict(cookies_, std::move(members), kMaxCookiesPerDomain, now);
  evict(cookies_, all_indices(cookies_.size()), kMaxCookies, now);
  return true;
}

std::vector<std::pair<std::string, std::string>> CookieJar::cookies_for(
    const api_core::url::Url& url, const OffsetDateTime& now) const {
  const std::string_view host = url.host().value_or("");
  const bool secure_scheme = url.scheme() == "https";
  const std::string& path = url.path();

  std::vector<const Cookie*> matching;
  for (const Cookie& cookie : cookies_) {
    if (cookie.is_expired(now)) continue;
    if (cookie.secure && !secure_scheme) continue;
    if (!cookie.matches_host(host)) continue;
    if (!path_matches(path, cookie.path)) continue;
    matching.push_back(&cookie);
  }
  // Equal numbers keep the jar's order: the pointers point into one vector.
  std::sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
    if (a->created != b->created) return a->created < b->created;
    return std::less<const Cookie*>()(a, b);
  });

  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(matching.size());
  for (const Cookie* cookie : matching) pairs.emplace_back(cookie->name, cookie->value);
  return pairs;
}

std::optional<std::string> CookieJar::header_for(const api_core::url::Url& url,
                                                 const OffsetDateTime& now) const {
  const auto pairs = cookies_for(url, now);
  if (pairs.empty()) return std::nullopt;
  std::string header;
  for (const auto& [name, value] : pairs) {
    if (!header.empty()) header += "; ";
    header += name;
    header += '=';
    header += value;
  }
  return header;
}

void CookieJar::remove_expired(const OffsetDateTime& now) {
  std::erase_if(cookies_, [&](const Cookie& cookie) { return cookie.is_expired(now); });
}

void CookieJar::restore(std::vector<Cookie> cookies) {
  next_created_ = 0;
  for (const Cookie& cookie : cookies) {
    const std::uint64_t after = cookie.created == std::numeric_limits<std::uint64_t>::max()
                                    ? cookie.created
                                    : cookie.created + 1;
    next_created_ = std::max(next_created_, after);
  }
  cookies_ = std::move(cookies);

  // Groups are evicted one at a time, so indices are collected afresh for each.
  std::unordered_map<std::string, std::size_t> sizes;
  for (const Cookie& cookie : cookies_) ++sizes[std::string(group_of(cookie.domain))];
  for (const auto& [group, size] : sizes) {
    if (size <= kMaxCookiesPerDomain) continue;
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < cookies_.size(); ++i) {
      if (group_of(cookies_[i].domain) == group) members.push_back(i);
    }
    evict(cookies_, std::move(members), kMaxCookiesPerDomain, std::nullopt);
  }
  evict(cookies_, all_indices(cookies_.size()), kMaxCookies, std::nullopt);
}

}  // namespace api_engine::cookie
