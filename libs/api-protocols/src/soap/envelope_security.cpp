// The WS-Security UsernameToken header, spliced into the envelope's own text.

#include <openssl/sha.h>

#include <fmt/format.h>

#include "api_core/base64.hpp"
#include "api_protocols/soap/envelope.hpp"
#include "api_protocols/xml/tree.hpp"

namespace api_protocols::soap::envelope {
namespace {

// The view borrows the nonce's bytes, so the nonce must outlive it.
std::string_view nonce_bytes(const Nonce& nonce) {
  return {reinterpret_cast<const char*>(nonce.data()), nonce.size()};
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// Rounds down rather than toward zero, so the time of day stays positive even before 1970. An
// instant 1.2345 seconds after the epoch gives 1970-01-01T00:00:01.234Z.
std::string utc_timestamp(Instant instant) {
  const auto day = std::chrono::floor<std::chrono::days>(instant);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::milliseconds>(instant - day));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

// Hashes the raw nonce bytes, not their Base64 form, followed by the creation time and the
// password. The receiver repeats the sum from the header, so created must match the text in
// wsu:Created exactly. The 20 hash bytes become 28 Base64 characters.
std::string Security::digest_of(const Nonce& nonce, std::string_view created,
                                std::string_view password) {
  std::string input(nonce_bytes(nonce));
  input += created;
  input += password;
  std::array<unsigned char, SHA_DIGEST_LENGTH> sum{};
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), sum.data());
  return api_core::base64::encode(
      std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

// The prefix must be one bound to the envelope's namespace, because mustUnderstand has meaning
// only there.
std::string Security::header(std::string_view prefix, Instant now, const Nonce& nonce) const {
  std::string out =
      fmt::format(R"(<wsse:Security xmlns:wsse="{}" xmlns:wsu="{}" {}:mustUnderstand="1">)",
                  WSSE_NS, WSU_NS, prefix);
  // Formatted once and used for the Timestamp, the digest and the token, so the three cannot
  // differ.
  const std::string created = utc_timestamp(now);
  if (lifetime) {
    const auto expires = now + *lifetime;
    out += fmt::format(
        R"(<wsu:Timestamp wsu:Id="TS-1"><wsu:Created>{}</wsu:Created><wsu:Expires>{}</wsu:Expires></wsu:Timestamp>)",
        created, utc_timestamp(expires));
  }
  // The digest takes the password as it is, since escaping would change the hash. The plain form
  // is written into the XML and has to be escaped.
  const std::string value = digest ? digest_of(nonce, created, password) : escape(password);
  const std::string_view word = digest ? "PasswordDigest" : "PasswordText";
  out += fmt::format(
      R"(<wsse:UsernameToken wsu:Id="UT-1"><wsse:Username>{}</wsse:Username><wsse:Password Type="{}#{}">{}</wsse:Password><wsse:Nonce EncodingType="{}#Base64Binary">{}</wsse:Nonce><wsu:Created>{}</wsu:Created></wsse:UsernameToken>)",
      escape(username), USERNAME_TOKEN_PROFILE, word, value, MESSAGE_SECURITY,
      api_core::base64::encode(nonce_bytes(nonce)), created);
  out += "</wsse:Security>";
  return out;
}

// Edits the text instead of writing the parsed tree out, so everything outside the insertion keeps
// its exact bytes. The offsets come from the original envelope, and each path makes a single edit
// and returns, so they are still valid when used.
std::expected<std::string, std::string> Security::apply(std::string_view envelope, Instant now,
                                                        const Nonce& nonce) const {
  auto document = xml::parse(envelope);
  if (!document) {
    return std::unexpected(
        fmt::format("the envelope is not well-formed XML: {}", document.error().message()));
  }
  const xml::Element& root = *document->root;
  if (root.name != "Envelope" ||
      (root.namespace_uri != SOAP12_NS && root.namespace_uri != SOAP11_NS)) {
    return std::unexpected("the request is not a SOAP envelope");
  }
  // Looks through the root's descendants, not just the Header's children, so a Security element
  // inside the Body also leads to a refusal.
  for (const auto* e : xml::descendants(root)) {
    if (e->namespace_uri == WSSE_NS && e->name == "Security") {
      return std::unexpected("the envelope already has a wsse:Security header");
    }
  }
  std::optional<std::string> prefix;
  for (const auto& binding : root.in_scope()) {
    if (binding.uri == root.namespace_uri) {
      prefix = binding.prefix;
      break;
    }
  }
  // An unprefixed attribute belongs to no namespace, so an envelope that uses a default namespace
  // cannot carry mustUnderstand without a prefix.
  if (!prefix || prefix->empty())
    return std::unexpected("the envelope namespace needs a prefix for mustUnderstand");
  const std::string security = header(*prefix, now, nonce);
  std::string out(envelope);
  if (const auto* head = root.child(root.namespace_uri, "Header")) {
    const auto range = head->range;
    const std::string_view tag = envelope.substr(range.begin, range.end - range.begin);
    // A self-closing Header has to be opened first. From "<soap:Header />" the open part becomes
    // "<soap:Header" and the name "soap:Header", giving "<soap:Header>", the token and
    // "</soap:Header>". Attributes stay in the open part, and the name ends at the first
    // whitespace.
    if (tag.size() >= 2 && tag.ends_with("/>")) {
      std::string_view open = tag.substr(0, tag.size() - 2);
      while (!open.empty() && is_space(open.back())) open.remove_suffix(1);
      std::string_view name = open;
      while (!name.empty() && name.front() == '<') name.remove_prefix(1);
      std::size_t end = 0;
      while (end < name.size() && !is_space(name[end])) ++end;
      name = name.substr(0, end);
      out.replace(range.begin, range.end - range.begin,
                  fmt::format("{}>{}</{}>", open, security, name));
      return out;
    }
    // Searches from the end because header entries have closing tags of their own; the last one is
    // the Header's. The token therefore becomes its last child.
    const auto close = tag.rfind("</");
    if (close == std::string_view::npos) return std::unexpected("the Header has no closing tag");
    out.insert(range.begin + close, security);
    return out;
  }
  const auto* body = root.child(root.namespace_uri, "Body");
  if (body == nullptr) return std::unexpected("the envelope has no Body");
  // SOAP wants the Header ahead of the Body, so a new one goes right before the Body's start tag.
  out.insert(body->range.begin,
             fmt::format("<{}:Header>{}</{}:Header>", *prefix, security, *prefix));
  return out;
}

}  // namespace api_protocols::soap::envelope
