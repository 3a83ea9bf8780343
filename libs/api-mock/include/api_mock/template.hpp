#pragma once
// Response templates: `{{name}}` placeholders replaced by variable values or by generated test
// data (uuids, words, names, e-mail addresses, dates, timestamps, numbers).
//
// Generation is deterministic: every value comes from one xorshift64 state (13, 7, 17) that the
// caller owns and that each draw advances, so the same state and template give the same text and
// a restarted mock server repeats its answers. Rendering never fails; inserted text is never
// scanned again.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace api_mock::template_ {

using Variables = std::map<std::string, std::string, std::less<>>;

// Advances the state and gives the new state.
std::uint64_t draw(std::uint64_t& state);

std::string render_with(std::string_view text, std::uint64_t& state, const Variables& variables);

}  // namespace api_mock::template_
