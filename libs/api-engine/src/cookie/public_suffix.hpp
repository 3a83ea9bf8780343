#pragma once
// The public suffix list, as the cookie jar consults it to keep a response from setting cookies
// for a whole registry ("co.uk", "github.io") or grouping unrelated sites under one.
//
// The list is Debian's copy, loaded on first use and kept for the life of the process; loading
// is thread-safe and lookups never change it. Both the list's ICANN and private sections count,
// and a name that no rule covers is a public suffix of one label (the list's implicit "*" rule),
// as browsers treat an unknown top-level domain.
//
// Should the list be missing, every name counts as a public suffix: cookies then stay with the
// exact host that set them instead of spreading to hosts the jar cannot vouch for.

#include <string_view>

namespace api_engine::cookie::public_suffix {

// `domain` is a lower-case host name (ASCII, punycode for international names).
bool is_public_suffix(std::string_view domain);

// The public suffix of `domain` and the one label before it ("www.example.co.uk" gives
// "example.co.uk"), as a view into `domain`; `domain` itself when it has no such label (it is a
// public suffix) or when the list is missing.
std::string_view registrable_domain(std::string_view domain);

}  // namespace api_engine::cookie::public_suffix
