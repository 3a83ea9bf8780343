#pragma once
// Cutting secret values out of text that is shown, stored or logged: the one scrubber behind the
// send's shown request, the engine's redaction, the command failure texts and the transcripts.
// Each caller picks its marker ("[secret]", "********", "[redacted]") and the forms in which a
// secret can stand in its texts; the rule is the same for all of them:
//
//   - every form of every secret becomes a needle; empty needles are ignored (so is an empty
//     value, but for its quoted forms) and a needle equal to an earlier one is dropped;
//   - needles are applied longest (in bytes) first, needles of equal length in the order the
//     secrets were given (and, for one secret, in the order of `Form`), so that a secret holding
//     a shorter one disappears whole: with "tok" and "tok-suffix-XYZ" the text
//     "tok-suffix-XYZ" becomes one marker, never a marker followed by "-suffix-XYZ";
//   - each needle replaces its occurrences left to right without overlaps, working on what the
//     needles before it left (a needle that is part of the marker therefore rewrites markers);
//   - bytes are compared, not characters: text need not be valid UTF-8.
//
// Cost: one pass over the text to learn whether any needle occurs at all (a send scrubs dozens of
// short texts with hundreds of needles, nearly all of which hold none), then, only when one does,
// one pass per needle. A text holding no secret is never copied by `scrubbed`.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace api_core::redact {

// The forms in which a secret value is sought.
enum class Form : std::uint8_t {
  // The bytes as they are.
  plain = 1U << 0,
  // A JSON string literal as failure texts quote a string they found: quotes included, `"` and
  // `\` and control characters escaped, other characters as they are (invalid UTF-8 as U+FFFD).
  // The marker takes the place of the quotes too.
  json_string = 1U << 1,
  // Between backticks, as failure texts show the numbers, booleans and names they found. The
  // backticks stay around the marker.
  ticked = 1U << 2,
  // As URLs and forms carry the value: every byte outside A-Z a-z 0-9 - . _ ~ percent-encoded;
  // as the URL writer encodes it in the userinfo, the path, the query (of a special URL, then of
  // any other) and the fragment, both as given and without the tabs and line breaks the URL
  // parser drops; and form-urlencoded (a space as "+").
  percent = 1U << 3,
  // Two lower-case hex digits per byte, as binary content is shown.
  hex = 1U << 4,
};

// A set of forms.
class Forms {
 public:
  constexpr Forms() = default;
  // A set of one form: implicit, so that a single form is passed where a set is taken.
  constexpr Forms(Form form) : bits_(static_cast<std::uint8_t>(form)) {}

  constexpr bool has(Form form) const { return (bits_ & static_cast<std::uint8_t>(form)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }

  friend constexpr Forms operator|(Forms a, Forms b) {
    Forms out;
    out.bits_ = static_cast<std::uint8_t>(a.bits_ | b.bits_);
    return out;
  }
  friend constexpr bool operator==(Forms, Forms) = default;

 private:
  std::uint8_t bits_ = 0;
};

constexpr Forms operator|(Form a, Form b) { return Forms(a) | Forms(b); }

// One secret value and the forms in which it is sought.
struct Secret {
  std::string value;
  Forms forms = Form::plain;
};

// The secrets prepared once, for many texts.
class Scrubber {
 public:
  // Every secret in the same forms.
  Scrubber(std::span<const std::string> secrets, std::string_view marker,
           Forms forms = Form::plain);
  Scrubber(std::span<const std::string_view> secrets, std::string_view marker,
           Forms forms = Form::plain);
  // Each secret in its own forms.
  Scrubber(std::span<const Secret> secrets, std::string_view marker);

  // True when there is nothing to look for (no secret, or only empty ones).
  bool empty() const { return needles_.empty(); }

  // The scrubbed copy of `text`; none when no needle occurs in it.
  std::optional<std::string> scrubbed(std::string_view text) const;
  // Scrubs `text` in place; false (and `text` untouched) when no needle occurs in it.
  bool scrub(std::string& text) const;
  // The scrubbed copy of `text`, which is `text` itself when no needle occurs in it.
  std::string operator()(std::string_view text) const;

 private:
  struct Needle {
    std::string text;
    bool ticked = false;  // replaced by the ticked marker
  };

  void add(std::span<const Secret> secrets);
  // Whether some needle occurs in `text`; when none does, no needle can, as nothing is replaced.
  bool any_in(std::string_view text) const;

  std::string marker_;
  std::string ticked_marker_;
  std::vector<Needle> needles_;  // in the order they are applied
  // The prefilter, for more than a few needles (below that, looking for each costs less than
  // preparing it): the needles of one byte, and the first two bytes of the longer ones, each
  // pair once in the bitmap and with its needles in `by_pair_` (sorted by pair).
  std::vector<std::uint64_t> single_bytes_;
  std::vector<std::uint64_t> pairs_;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> by_pair_;
};

// One text scrubbed of `secrets`, each sought in `forms`.
std::string scrub(std::string_view text, std::span<const std::string> secrets,
                  std::string_view marker, Forms forms = Form::plain);
std::string scrub(std::string_view text, std::span<const std::string_view> secrets,
                  std::string_view marker, Forms forms = Form::plain);

// The order in which secrets are applied: empty ones skipped, longest (in bytes) first, equal
// lengths in the given order, a text equal to the one just before it dropped. The views refer to
// the given texts.
std::vector<std::string_view> longest_first(std::span<const std::string> secrets);
std::vector<std::string_view> longest_first(std::span<const std::string_view> secrets);

}  // namespace api_core::redact
