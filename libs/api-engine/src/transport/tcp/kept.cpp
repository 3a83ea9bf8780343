#include "api_engine/transport/tcp/kept.hpp"

#include <array>
#include <charconv>
#include <span>
#include <utility>
#include <variant>

#include <openssl/evp.h>

#include "api_core/protocol/transcript.hpp"
#include "api_runtime/time.hpp"

namespace api_engine::transport::tcp {
namespace {

// The bytes the key digests: every field as a 64-bit little-endian length (or count) followed by
// its bytes, so no two different field lists give the same bytes. A field made of several texts
// (the routes, the addresses) is itself a run of length-prefixed texts.
class KeyFields {
 public:
  explicit KeyFields(std::string& out) : out_(out) { out_.clear(); }

  void count(std::uint64_t n) {
    std::array<char, 8> le{};
    for (std::size_t i = 0; i < le.size(); ++i) le[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    out_.append(le.data(), le.size());
  }
  void bytes(std::span<const std::uint8_t> data) {
    count(data.size());
    out_.append(reinterpret_cast<const char*>(data.data()), data.size());
  }
  void text(std::string_view s) {
    count(s.size());
    out_.append(s);
  }
  // Opens a field whose length is known only once its content is written.
  std::size_t open() {
    const std::size_t at = out_.size();
    count(0);
    return at;
  }
  void close(std::size_t at) {
    const std::uint64_t n = out_.size() - at - 8;
    for (int i = 0; i < 8; ++i) out_[at + i] = static_cast<char>((n >> (8 * i)) & 0xff);
  }
  std::string& out() { return out_; }

 private:
  std::string& out_;
};

void append_origin(std::string& out, const api_core::url::Url& url) {
  out.append(url.scheme());
  out.append("://");
  out.append(url.host().value_or(""));
  if (const auto port = url.port_or_default()) {
    out.push_back(':');
    char digits[8];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *port);
    out.append(digits, end);
  }
}

void routes_field(KeyFields& fields, const Routes& routes) {
  const std::size_t at = fields.open();
  fields.text(std::to_string(routes.size()));
  for (const Route& route : routes) {
    if (route.is_direct()) {
      fields.text("direct");
      continue;
    }
    const auto& proxy = std::get<ProxySettings>(route);
    fields.text("proxy");
    fields.text(proxy.url.href());
    if (!proxy.auth) {
      fields.text("no-auth");
    } else if (const auto* basic = std::get_if<ProxyAuth::Basic>(&*proxy.auth)) {
      fields.text("basic");
      fields.text(basic->username);
      fields.text(basic->password);
    } else {
      const auto& ntlm = std::get<ProxyAuth::Ntlm>(*proxy.auth);
      fields.text("ntlm");
      fields.text(ntlm.username);
      fields.text(ntlm.password);
      fields.text(ntlm.domain);
      fields.text(ntlm.workstation);
    }
  }
  fields.close(at);
}

void addresses_field(KeyFields& fields, const std::optional<std::vector<SocketAddress>>& addresses) {
  const std::size_t at = fields.open();
  if (!addresses) {
    fields.text("absent");
  } else {
    fields.text("present");
    fields.text(std::to_string(addresses->size()));
    for (const SocketAddress& a : *addresses) fields.text(a.to_string());
  }
  fields.close(at);
}

// The host's TLS policy as `TlsOptions::for_host` gives it, written without copying the options:
// their own CA certificates, then those of every matching host entry; their own identity, else
// the first matching entry's.
void tls_fields(KeyFields& fields, const TlsOptions& tls, std::string_view host, std::uint16_t port) {
  const std::uint8_t accept_invalid = tls.accept_invalid ? 1 : 0;
  fields.bytes(std::span(&accept_invalid, 1));
  fields.text(tls.server_name.value_or(""));
  fields.count(tls.pins.size());
  for (const auto& pin : tls.pins) fields.text(pin);
  std::uint64_t cas = tls.ca.size();
  const ClientIdentity* client = tls.client ? &*tls.client : nullptr;
  for (const auto& entry : tls.host_certificates) {
    if (!certificates::host_matches(entry.host, host, port)) continue;
    cas += entry.ca.size();
    if (client == nullptr && entry.client) client = &*entry.client;
  }
  fields.count(cas);
  for (const auto& ca : tls.ca) fields.bytes(ca.bytes());
  for (const auto& entry : tls.host_certificates) {
    if (!certificates::host_matches(entry.host, host, port)) continue;
    for (const auto& ca : entry.ca) fields.bytes(ca.bytes());
  }
  if (client == nullptr) {
    fields.count(0);
  } else {
    fields.count(client->chain.size());
    for (const auto& cert : client->chain) fields.bytes(cert.bytes());
    fields.bytes(client->key.der());
  }
}

std::string sha256_hex(std::string_view data) {
  // Fetched once: EVP_sha256() looks the algorithm up by name on every use.
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, fetched ? fetched : EVP_sha256(), nullptr);
  return api_core::protocol::hex_bytes::encode(std::span<const std::uint8_t>(out.data(), len));
}

// The last key this thread worked out, with the bytes it digested. A run sends request after
// request with the same destination and policy, so the digest is taken once and every later
// request only compares its bytes with these.
struct KeyMemo {
  std::string fields;
  std::string scratch;
  std::string key;
  // The key of the last plain destination (see `plain`), by its origin and certificate check.
  std::string plain_origin;
  bool plain_accept_invalid = false;
  std::string plain_key;
};

// A destination reached directly with no addresses of its own and no TLS setting but the
// certificate check, as nearly every request is: its fields follow from its origin and that
// check alone, so the key is known from those without writing the fields out.
bool plain(const ConnectionOptions& options, const Routes& routes) {
  const TlsOptions& tls = options.tls;
  return routes.size() == 1 && routes.front().is_direct() && !options.addresses &&
         !tls.server_name && tls.pins.empty() && tls.ca.empty() && tls.host_certificates.empty() &&
         !tls.client;
}

thread_local KeyMemo key_memo;

void drop(std::optional<Idle>& idle) {
  if (idle && idle->stream) idle->stream->close();
  idle.reset();
}

}  // namespace

std::string origin(const api_core::url::Url& url) {
  std::string out;
  append_origin(out, url);
  return out;
}

std::string connection_key(const Outbound& outbound, const Routes& routes) {
  const auto& options = outbound.options;
  KeyMemo& memo = key_memo;
  const bool is_plain = plain(options, routes);
  if (is_plain) {
    std::string& origin = memo.scratch;
    origin.clear();
    append_origin(origin, outbound.url);
    if (!memo.plain_key.empty() && origin == memo.plain_origin &&
        options.tls.accept_invalid == memo.plain_accept_invalid)
      return memo.plain_key;
    std::swap(memo.plain_origin, origin);
    memo.plain_accept_invalid = options.tls.accept_invalid;
  }
  const auto dest = destination(outbound.url);
  const std::string_view bare_host = dest ? std::string_view(dest->bare_host) : std::string_view();
  const std::uint16_t port = dest ? dest->port : 0;

  KeyFields fields(memo.scratch);
  const std::size_t at = fields.open();
  append_origin(fields.out(), outbound.url);
  fields.close(at);
  routes_field(fields, routes);
  addresses_field(fields, options.addresses);
  tls_fields(fields, options.tls, bare_host, port);
  if (memo.key.empty() || memo.scratch != memo.fields) {
    memo.key = sha256_hex(memo.scratch);
    std::swap(memo.fields, memo.scratch);
  }
  if (is_plain) memo.plain_key = memo.key;
  return memo.key;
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
  const auto now = api_runtime::now();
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
