#pragma once
// Update manifests: where a channel's manifest and its signature are, the checks a fetched
// manifest must pass before it is believed, the rollout bucket of an installation, and the offer
// a checked manifest makes to this build.
//
// A manifest is believed only when the detached signature verifies over its bytes exactly as they
// were fetched, under the one update key; the JSON is read only after that. Nothing here keeps
// state or touches the network.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api_app/commands/args/update.hpp"
#include "api_app/update/key.hpp"
#include "api_app/update/version.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_app::update {

using commands::update::Channel;

// "stable" or "beta".
std::string_view channel_name(Channel channel);

// This build's entry among a manifest's platforms.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
// The most bytes fetched of a manifest or of its signature.
inline constexpr std::uint64_t kDocumentLimit = 1'048'576;

struct Source {
  std::string base;
  Key key;
  // The manifest's and the signature's addresses for `channel`, or the URL parser's text.
  std::expected<std::pair<std::string, std::string>, std::string> manifest(Channel channel) const;
};

struct Platform {
  std::string url;
  std::string signature;  // the download's, handed to the installer unchanged
};

// A manifest whose signature verified, whose members all read and whose channel is the one in
// effect; `document` is the whole JSON value as fetched, for the installer to compare.
struct Checked {
  Version version;
  std::string notes;
  api_core::time::OffsetDateTime pub_date;
  Channel channel = Channel::stable;
  std::uint64_t rollout = 0;
  std::map<std::string, Platform> platforms;
  nlohmann::json document;
};

struct Offer {
  Version version;
  std::string notes;
  api_core::time::OffsetDateTime pub_date;
  std::string url;
  std::string signature;
  nlohmann::json manifest;
};

// The checks in their order, each failure a short reason for the diagnostics (never shown).
std::expected<Checked, std::string> read(const Key& key, Channel in_effect, std::string_view bytes,
                                         std::string_view signature_text);

// 0 to 99: SHA-256 of the installation id's 16 bytes and the version's canonical text, its first
// eight bytes as a big-endian number, modulo 100.
std::uint32_t bucket(const api_core::uuid::Uuid& installation, const Version& version);

// None when the version is not newer than `running`, the bucket is not below the rollout, or no
// platform entry serves `platform` (its key equal, or `platform` followed by "-" and more; the
// first in key order wins).
std::optional<Offer> offer(const Checked& checked, const Version& running, std::uint32_t bucket,
                           std::string_view platform);

}  // namespace api_app::update
