#include "api_engine/transport/tcp/kept.hpp"

#include <array>
#include <span>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "api_core/protocol/transcript.hpp"
#include "api_runtime/time.hpp"

namespace api_engine::transport::tcp {
namespace {

// Every field goes in as a 64-bit little-endian length (or count) followed by its bytes, so no
// two different field lists can feed the digest the same bytes.
class KeyDigest {
 public:
  KeyDigest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, sha256(), nullptr); }
  ~KeyDigest() { EVP_MD_CTX_free(ctx_); }
  KeyDigest(const KeyDigest&) = delete;
  KeyDigest& operator=(const KeyDigest&) = delete;

  void count(std::uint64_t n) {
    std::array<unsigned char, 8> le{};
    for (std::size_t i = 0; i < le.size(); ++i) le[i] = static_cast<unsigned char>(n >> (8 * i));
    EVP_DigestUpdate(ctx_, le.data(), le.size());
  }
  void bytes(std::span<const std::uint8_t> data) {
    count(data.size());
    if (!data.empty()) EVP_DigestUpdate(ctx_, data.data(), data.size());
  }
  void text(std::string_view s) {
    bytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }

  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, out.data(), &len);
    return api_core::protocol::hex_bytes::encode(std::span<const std::uint8_t>(out.data(), len));
  }

 private:
  // Every request works out its connection's key: fetched once, the digest skips OpenSSL's
  // lookup of the algorithm by name, which EVP_sha256() repeats on every initialisation.
  static const EVP_MD* sha256() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }

  EVP_MD_CTX* ctx_;
};

// Length-prefixed texts, so that a field made of several texts stays unambiguous when it is
// fed to the digest as one.
class LengthPrefixed {
 public:
  LengthPrefixed& add(std::string_view s) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((s.size() >> (8 * i)) & 0xff));
    out_.append(s);
    return *this;
  }
  const std::string& str() const { return out_; }

 private:
  std::string out_;
};

std::string routes_form(const Routes& routes) {
  LengthPrefixed fields;
  fields.add(std::to_string(routes.size()));
  for (const Route& route : routes) {
    if (route.is_direct()) {
      fields.add("direct");
      continue;
    }
    const auto& proxy = std::get<ProxySettings>(route);
    fields.add("proxy").add(proxy.url.href());
    if (!proxy.auth) {
      fields.add("no-auth");
    } else if (const auto* basic = std::get_if<ProxyAuth::Basic>(&*proxy.auth)) {
      fields.add("basic").add(basic->username).add(basic->password);
    } else {
      const auto& ntlm = std::get<ProxyAuth::Ntlm>(*proxy.auth);
      fields.add("ntlm").add(ntlm.username).add(ntlm.password).add(ntlm.domain).add(
          ntlm.workstation);
    }
  }
  return fields.str();
}

std::string addresses_form(const std::optional<std::vector<SocketAddress>>& addresses) {
  LengthPrefixed fields;
  if (!addresses) return fields.add("absent").str();
  fields.add("present").add(std::to_string(addresses->size()));
  for (const SocketAddress& a : *addresses) fields.add(a.to_string());
  return fields.str();
}

void drop(std::optional<Idle>& idle) {
  if (idle && idle->stream) idle->stream->close();
  idle.reset();
}

}  // namespace

std::string origin(const api_core::url::Url& url) {
  const std::string_view host = url.host().value_or("");
  if (const auto port = url.port_or_default())
    return fmt::format("{}://{}:{}", url.scheme(), host, *port);
  return fmt::format("{}://{}", url.scheme(), host);
}

std::string connection_key(const Outbound& outbound, const Routes& routes) {
  const auto& options = outbound.options;
  const auto dest = destination(outbound.url);
  const std::string bare_host = dest ? dest->bare_host : std::string();
  const std::uint16_t port = dest ? dest->port : 0;
  const TlsOptions host = options.tls.for_host(bare_host, port);

  KeyDigest digest;
  digest.text(origin(outbound.url));
  digest.text(routes_form(routes));
  digest.text(addresses_form(options.addresses));
  const std::uint8_t accept_invalid = host.accept_invalid ? 1 : 0;
  digest.bytes(std::span(&accept_invalid, 1));
  digest.text(host.server_name.value_or(""));
  digest.count(host.pins.size());
  for (const auto& pin : host.pins) digest.text(pin);
  digest.count(host.ca.size());
  for (const auto& ca : host.ca) digest.bytes(ca.bytes());
  if (!host.client) {
    digest.count(0);
  } else {
    digest.count(host.client->chain.size());
    for (const auto& cert : host.client->chain) digest.bytes(cert.bytes());
    digest.bytes(host.client->key.der());
  }
  return digest.hex();
}

std::optional<Idle> take_kept(const std::string& key) {
  const std::shared_ptr<KeptSlot> slot = KEPT.get();
  if (!slot) return std::nullopt;
  std::optional<Idle> idle;
  {
    std::lock_guard guard(slot->lock);
    idle = std::exchange(slot->idle, std::nullopt);
  }
  if (!idle) return std::nullopt;
  if (idle->key != key || !idle->stream) {
    drop(idle);
    return std::nullopt;
  }
  // A clock reading earlier than `kept_at` counts as fresh.
  const auto now = api_runtime::clock()->now();
  if (now > idle->kept_at && now - idle->kept_at >= kIdleLimit) {
    drop(idle);
    return std::nullopt;
  }
  if (!idle->stream->quiet()) {
    drop(idle);
    return std::nullopt;
  }
  return idle;
}

void put_kept(Idle idle) {
  std::optional<Idle> incoming(std::move(idle));
  const std::shared_ptr<KeptSlot> slot = KEPT.get();
  if (!slot) {
    drop(incoming);
    return;
  }
  std::optional<Idle> replaced;
  {
    std::lock_guard guard(slot->lock);
    replaced = std::exchange(slot->idle, std::move(incoming));
  }
  // Closed outside the lock: closing may take a system call.
  drop(replaced);
}

}  // namespace api_engine::transport::tcp
