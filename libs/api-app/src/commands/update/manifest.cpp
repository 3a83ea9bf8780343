/*
 * Turns a signed update manifest into an offer for one installation. Source::manifest builds the
 * two addresses to fetch, and read takes the fetched bytes, has the key verify them and converts
 * the loose JSON form into a Checked value, refusing the manifest at the first field that fails.
 * bucket gives an installation its fixed place from 0 to 99 for a version, and offer compares that
 * place with the rollout and picks the platform's entry. Nothing is kept between calls, so the
 * caller holds the results and must call in that order.
 */
#include "api_app/update/manifest.hpp"

#include <openssl/evp.h>

#include <array>

#include <fmt/format.h>

#include "api_core/json/document.hpp"
#include "api_core/json/record.hpp"
#include "api_core/url.hpp"

namespace api_app::update {

namespace json = api_core::json;

namespace {

struct PlatformFile {
  std::string url;
  std::string signature;
};

// The manifest as its JSON spells it, with version and date still plain text; read converts them
// and copies the result into Checked.
struct ManifestFile {
  std::string version;
  std::string notes;
  std::string pub_date;
  Channel channel = Channel::stable;
  // Wider than the 0 to 255 that read accepts, so a value such as 300 arrives intact and is
  // refused by the range check.
  std::uint64_t rollout = 0;
  std::map<std::string, PlatformFile> platforms;
};

// The member's name is also the JSON key, so renaming a member changes which manifests can be
// read.
#define REQUIRED(T, M) json::field<&T::M>(#M)

const json::Record<PlatformFile>& platform_form() {
  static const json::Record<PlatformFile> form(
      "Platform", {REQUIRED(PlatformFile, url), REQUIRED(PlatformFile, signature)}, false);
  return form;
}

const json::Record<ManifestFile>& manifest_form() {
  static const json::Record<ManifestFile> form(
      "Manifest",
      {REQUIRED(ManifestFile, version), REQUIRED(ManifestFile, notes),
       REQUIRED(ManifestFile, pub_date), REQUIRED(ManifestFile, channel),
       REQUIRED(ManifestFile, rollout), REQUIRED(ManifestFile, platforms)},
      false);
  return form;
}

#undef REQUIRED

bool read_form(json::Reader& r, PlatformFile& out) { return platform_form().read(r, out); }
[[maybe_unused]] void write_form(json::Writer& w, const PlatformFile& v) {
  platform_form().write(w, v);
}
bool read_form(json::Reader& r, ManifestFile& out) { return manifest_form().read(r, out); }

std::unexpected<std::string> unreadable(std::string_view why) {
  return std::unexpected(fmt::format("the manifest is not one this version reads: {}", why));
}

}  // namespace

// These words go into the manifest's address, the stored setting and the answers to commands, so
// changing one affects all three.
std::string_view channel_name(Channel channel) {
  return channel == Channel::beta ? "beta" : "stable";
}

std::expected<std::pair<std::string, std::string>, std::string> Source::manifest(
    Channel channel) const {
  // Trailing slashes are dropped so the join has exactly one: a base ending in "/app//" gives
  // "/app/beta.json" and "/app/beta.json.sig" for beta.
  std::string_view trimmed = base;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string manifest_url = fmt::format("{}/{}.json", trimmed, channel_name(channel));
  std::string signature_url = manifest_url + ".sig";
  // Both addresses are checked here, so a malformed base is reported before anything is fetched.
  for (const std::string* text : {&manifest_url, &signature_url}) {
    auto parsed = api_core::url::Url::parse(*text);
    if (!parsed) return std::unexpected(parsed.error().message());
  }
  return std::pair{std::move(manifest_url), std::move(signature_url)};
}

std::expected<Checked, std::string> read(const Key& key, Channel in_effect, std::string_view bytes,
                                         std::string_view signature_text) {
  // Nothing of the manifest is looked at before its bytes are known to be the publisher's.
  if (auto verified = key.verify(bytes, signature_text); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  // The bytes are parsed twice: this generic tree is handed on whole as the offer's document,
  // while the typed form below supplies the checked fields.
  auto value = json::parse_value(bytes);
  if (!value) return std::unexpected(fmt::format("the manifest is not JSON: {}", value.error().message()));
  auto file = json::from_text<ManifestFile>(bytes);
  if (!file) return unreadable(file.error().message());

  Checked out;
  auto version = Version::parse(file->version);
  if (!version) return unreadable(fmt::format("{} is not a semantic version", file->version));
  out.version = std::move(*version);
  auto published = api_core::time::OffsetDateTime::parse_rfc3339(file->pub_date);
  if (!published) {
    return unreadable(fmt::format("{} is not an RFC 3339 date-time", file->pub_date));
  }
  out.pub_date = *published;
  if (file->rollout > 255) {
    return unreadable(fmt::format("the rollout {} is not from 0 to 255", file->rollout));
  }
  out.rollout = file->rollout;
  // One bad url refuses the whole manifest, even when it belongs to another platform. The parsed
  // form serves only as the check; the entry keeps its original text.
  for (auto& [name, entry] : file->platforms) {
    auto url = api_core::url::Url::parse(entry.url);
    if (!url) return unreadable(fmt::format("the url of {} is not an absolute URL", name));
    out.platforms.emplace(name, Platform{std::move(entry.url), std::move(entry.signature)});
  }
  out.notes = std::move(file->notes);
  out.channel = file->channel;
  // A valid signature doesn't tell the channels apart: a signed beta manifest found at the stable
  // address passes the key and is stopped here.
  if (out.channel != in_effect) {
    return std::unexpected(
        fmt::format("the manifest is for the {} channel", channel_name(out.channel)));
  }
  out.document = std::move(*value);
  return out;
}

// The same installation and version always give the same bucket, so repeated checks agree, while a
// new version draws a new one. Changing the order or the form of the hashed input would move
// installations in the middle of a rollout.
std::uint32_t bucket(const api_core::uuid::Uuid& installation, const Version& version) {
  const std::string text = version.text();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  EVP_DigestUpdate(context, installation.bytes().data(), installation.bytes().size());
  EVP_DigestUpdate(context, text.data(), text.size());
  EVP_DigestFinal_ex(context, digest.data(), &length);
  EVP_MD_CTX_free(context);
  std::uint64_t number = 0;
  // The first eight digest bytes are read as one big-endian number. If they end in 01 2d after six
  // zero bytes, the number is 301 and the bucket is 1.
  for (std::size_t i = 0; i < 8; ++i) number = (number << 8) | digest[i];
  return static_cast<std::uint32_t>(number % 100);
}

std::optional<Offer> offer(const Checked& checked, const Version& running, std::uint32_t bucket,
                           std::string_view platform) {
  // An equal version is no offer. A rollout of 25 admits buckets 0 to 24, 0 admits none, and 100
  // or more admits everyone.
  if (!(checked.version > running) || bucket >= checked.rollout) return std::nullopt;
  // The map keeps its keys in ascending byte order: the first that serves the platform wins.
  for (const auto& [name, entry] : checked.platforms) {
    const std::string_view key = name;
    // For the platform "linux-x86_64", the key "linux-x86_64-deb" serves but "linux-x86_64v3"
    // doesn't, because the suffix must begin with a dash. An exact key sorts before its suffixed
    // forms, so it wins over them.
    const bool serves =
        key == platform || (key.starts_with(platform) && key.size() > platform.size() &&
                            key[platform.size()] == '-');
    if (!serves) continue;
    return Offer{checked.version, checked.notes,   checked.pub_date,
                 entry.url,       entry.signature, checked.document};
  }
  return std::nullopt;
}

}  // namespace api_app::update
