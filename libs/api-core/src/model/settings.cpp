/*
 * Reads, writes and combines request settings in which a member can be left unset.
 * RequestSettings::overlay fills the unset members of a nearer level from a base, and
 * TransportConfig wraps this as a choice between inheriting everything and holding settings of its
 * own. JSON goes through static forms built on first use, except for HttpVersion, whose reader is
 * written out by hand because more words are read than there are values. The member index
 * functions look names up in those same forms, so they follow the JSON layout.
 */
#include "api_core/model/settings.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "api_core/json/forms.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"
#include "api_core/text.hpp"

namespace api_core::model::settings {
namespace {

// Written words by enum value. "http3" is a second name of auto, so it is read and listed in
// failures (in this place) but never written, and it has no index of its own: an index names a
// version by its value, as buffered content gives it.
constexpr std::array<std::string_view, 3> kVersionWords = {"auto", "http1", "http2"};
// Runs in parallel with kVersionOfWordRead: the word at a position here has its value at the same
// position there, so an insertion in one needs an insertion in the other. This is also the order
// in which an unknown word's failure lists the choices.
constexpr std::array<std::string_view, 4> kVersionWordsRead = {"auto", "http3", "http1", "http2"};
constexpr std::array<HttpVersion, 4> kVersionOfWordRead = {
    HttpVersion::automatic, HttpVersion::automatic, HttpVersion::http1, HttpVersion::http2};

// Indexed by the alternative held in TransportConfig: 0 is Inherit, 1 is RequestSettings.
constexpr std::array<std::string_view, 2> kTransportWords = {"inherit", "custom"};

const json::Record<CertificateRef>& certificate_ref_form() {
  static const json::Record<CertificateRef> form(json::names::record::CertificateRef,
                                                 {
                                                     json::field<&CertificateRef::name>("name"),
                                                 });
  return form;
}

const json::Record<RetrySettings>& retry_form() {
  static const json::Record<RetrySettings> form(
      json::names::record::RetrySettings,
      {
          json::field<&RetrySettings::attempts>("attempts", json::defaulted),
          json::field<&RetrySettings::backoff_seconds>("backoff_seconds", json::defaulted),
      });
  return form;
}

// Every member may be missing, in the array form too: a shorter list leaves the rest unset.
constexpr json::Opt kUnsetWhenMissing = json::defaulted | json::skip_if_none;

const json::Record<RequestSettings>& request_settings_form() {
  using S = RequestSettings;
  // A new member of RequestSettings needs a line here and another in overlay(). Without the first
  // it is not read or written, and without the second it is lost whenever levels are combined. The
  // list "pins" uses emptiness as its unset state, hence the different skip rule.
  static const json::Record<S> form(
      json::names::record::RequestSettings,
      {
          json::field<&S::timeout>("timeout", kUnsetWhenMissing),
          json::field<&S::follow_redirects>("follow_redirects", kUnsetWhenMissing),
          json::field<&S::max_redirects>("max_redirects", kUnsetWhenMissing),
          json::field<&S::tls_verify>("tls_verify", kUnsetWhenMissing),
          json::field<&S::client_certificate>("client_certificate", kUnsetWhenMissing),
          json::field<&S::ca>("ca", kUnsetWhenMissing),
          json::field<&S::pins>("pins", json::defaulted | json::skip_if_empty),
          json::field<&S::proxy>("proxy", kUnsetWhenMissing),
          json::field<&S::http_version>("http_version", kUnsetWhenMissing),
          json::field<&S::retries>("retries", kUnsetWhenMissing),
          json::field<&S::cookies>("cookies", kUnsetWhenMissing),
          json::field<&S::encode_url>("encode_url", kUnsetWhenMissing),
      });
  return form;
}

const json::Union<TransportConfig>& transport_form() {
  using T = TransportConfig;
  // Inherit has no members, so it is just {"type": "inherit"}, while a custom one looks like
  // {"type": "custom", "timeout": ...}.
  static const json::Union<T> form = json::Union<T>::internal(
      "TransportConfig", "type",
      {
          json::unit<T, Inherit>(kTransportWords[0]),
          // The settings stand beside the tag and fail as "struct RequestSettings".
          json::newtype<T, RequestSettings>(kTransportWords[1]),
      });
  return form;
}

// Presence decides, not the value: an optional holding false or 0 still wins over the base. The
// result refers to one of the two arguments, so it must be used while both are alive.
template <class T>
const std::optional<T>& nearer(const std::optional<T>& self, const std::optional<T>& base) {
  return self ? self : base;
}

// Lookups report a name they do not know as a negative number, which must not reach the cast,
// where it would become a huge index.
std::size_t index_or(int found, std::size_t ignored) {
  return found < 0 ? ignored : static_cast<std::size_t>(found);
}

}  // namespace

// A version that was read as "http3" is held as automatic and comes out here as "auto".
std::string_view word(HttpVersion version) {
  return kVersionWords[static_cast<std::size_t>(version)];
}

// Each member is decided separately, this object being the nearer level. With timeout 5 here, and
// timeout 30 and max_redirects 10 in the base, the result has timeout 5 and max_redirects 10. A
// member that is itself a group, such as retries, is taken whole from one side and not mixed.
RequestSettings RequestSettings::overlay(const RequestSettings& base) const {
  RequestSettings out;
  out.timeout = nearer(timeout, base.timeout);
  out.follow_redirects = nearer(follow_redirects, base.follow_redirects);
  out.max_redirects = nearer(max_redirects, base.max_redirects);
  out.tls_verify = nearer(tls_verify, base.tls_verify);
  out.client_certificate = nearer(client_certificate, base.client_certificate);
  out.ca = nearer(ca, base.ca);
  // An empty list means unset, so a nearer level can replace the pins of the base but cannot clear
  // them. Lists are not joined either.
  out.pins = pins.empty() ? base.pins : pins;
  out.proxy = nearer(proxy, base.proxy);
  out.http_version = nearer(http_version, base.http_version);
  out.retries = nearer(retries, base.retries);
  out.cookies = nearer(cookies, base.cookies);
  out.encode_url = nearer(encode_url, base.encode_url);
  return out;
}

// Compares with a default-made object, so a member explicitly set to false or 0 counts as set.
bool RequestSettings::sets_nothing() const {
  return *this == RequestSettings{};
}

TransportConfig TransportConfig::of(RequestSettings laid) {
  // Settings that say nothing become Inherit, so the same meaning gets one stored form. The test
  // has to come before the move, which may empty the object.
  if (laid.sets_nothing()) return Inherit{};
  return TransportConfig(std::move(laid));
}

std::string_view TransportConfig::word() const {
  return kTransportWords[index()];
}

// The reference points into this object for custom settings and to a shared, all-unset object
// otherwise. In the first case it is valid only while this object lives and keeps that
// alternative.
const RequestSettings& TransportConfig::own() const {
  static const RequestSettings unset;
  const auto* custom = std::get_if<RequestSettings>(this);
  return custom ? *custom : unset;
}

// Inherit yields a copy of the base; custom settings with every member unset give an equal result
// through overlay.
RequestSettings TransportConfig::lay_over(const RequestSettings& base) const {
  const auto* custom = std::get_if<RequestSettings>(this);
  return custom ? custom->overlay(base) : base;
}

std::span<const std::string_view> transport_config_words() {
  return kTransportWords;
}

// Holds four words for three versions, so a position in this list must not be taken for an enum
// value. Position 1 is "http3", while value 1 is http1.
std::span<const std::string_view> http_version_words_read() {
  return kVersionWordsRead;
}

std::size_t request_settings_member_index(std::string_view name) {
  return index_or(request_settings_form().members().find(name), kRequestSettingsMemberIgnored);
}

std::size_t retry_settings_member_index(std::string_view name) {
  return index_or(retry_form().members().find(name), kRetrySettingsMemberIgnored);
}

// A word set of its own rather than json::Words: the words read are not the values' words, and
// an index counts values, not words.
bool read_form(json::Reader& r, HttpVersion& out) {
  json::Key key;
  bool payload = false;
  // The reader calls form a fixed sequence: begin_enum gives the key, a payload is consumed if
  // there is one, and end_enum closes the value.
  if (!r.begin_enum(key, payload)) return false;
  HttpVersion version = HttpVersion::automatic;
  if (key.kind == json::Key::Kind::index) {
    // Checked before the cast, so that no enum value outside the three is made. Indexes 0, 1 and 2
    // give auto, http1 and http2; index 3 fails although four words can be read.
    if (key.index >= kVersionWords.size()) {
      return r.fail_here(json::failure::invalid_value(json::Unexpected::of_unsigned(key.index),
                                                      "variant index 0 <= i < 3"));
    }
    version = static_cast<HttpVersion>(key.index);
  } else {
    const auto* found = std::find(kVersionWordsRead.begin(), kVersionWordsRead.end(), key.text);
    if (found == kVersionWordsRead.end()) {
      // A key given as bytes need not be valid text, so it is decoded leniently before it is put
      // in the message.
      const std::string text =
          key.kind == json::Key::Kind::bytes ? text::decode_lossy(key.text) : std::string(key.text);
      return r.fail_here(json::failure::unknown_variant(text, kVersionWordsRead));
    }
    // The offset links the two arrays: "http1" is found at 2 and gives HttpVersion::http1, and
    // "http3" at 1 gives automatic.
    version = kVersionOfWordRead[static_cast<std::size_t>(found - kVersionWordsRead.begin())];
  }
  // A version carries no data, so a value that follows the key has to read as a unit. It must be
  // consumed before end_enum.
  if (payload) {
    if (!r.begin_value()) return false;
    if (!json::read_unit(r)) return false;
  }
  if (!r.end_enum(payload)) return false;
  // Assigned last, so a read that fails at any step leaves the caller's value as it was.
  out = version;
  return true;
}
void write_form(json::Writer& w, HttpVersion v) {
  w.string(word(v));
}

bool read_form(json::Reader& r, CertificateRef& out) {
  return certificate_ref_form().read(r, out);
}
void write_form(json::Writer& w, const CertificateRef& v) {
  certificate_ref_form().write(w, v);
}
bool read_form(json::Reader& r, RetrySettings& out) {
  return retry_form().read(r, out);
}
void write_form(json::Writer& w, const RetrySettings& v) {
  retry_form().write(w, v);
}
bool read_form(json::Reader& r, RequestSettings& out) {
  return request_settings_form().read(r, out);
}
void write_form(json::Writer& w, const RequestSettings& v) {
  request_settings_form().write(w, v);
}
bool read_form(json::Reader& r, TransportConfig& out) {
  return transport_form().read(r, out);
}
void write_form(json::Writer& w, const TransportConfig& v) {
  transport_form().write(w, v);
}

}  // namespace api_core::model::settings
