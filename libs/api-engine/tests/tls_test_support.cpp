#include "tls_test_support.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdlib.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace api_engine::test_tls {
namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

[[noreturn]] void fail(const char* what) {
  ERR_print_errors_fp(stderr);
  throw std::runtime_error(what);
}

void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

std::string drain(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

template <typename Write>
std::string pem_of(Write write) {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  check(write(bio.get()), "writing PEM");
  return drain(bio.get());
}

// `encode` is one of the library's i2d functions bound to its object: it allocates the output.
template <typename Encode>
std::vector<std::uint8_t> der_of(Encode encode) {
  unsigned char* data = nullptr;
  const int length = encode(&data);
  if (length <= 0 || !data) fail("encoding DER");
  std::vector<std::uint8_t> out(data, data + length);
  OPENSSL_free(data);
  return out;
}

std::string hex(const unsigned char* data, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0xF]);
  }
  return out;
}

enum class Role { authority, server, client };

struct Validity {
  long not_before_days = -1;
  long not_after_days = 30;
  // Replaces `not_after_days` when set ("YYYYMMDDHHMMSSZ").
  const char* fixed_not_after = nullptr;
};

struct Made {
  KeyPtr key;
  CertPtr cert;
};

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail("making an extension");
  check(X509_add_ext(cert, ext, -1), "adding an extension");
  X509_EXTENSION_free(ext);
}

Made make(const char* common_name, bool rsa, const Made* issuer, Role role, Validity validity,
          const char* names) {
  static long serial = 1;
  Made made;
  made.key.reset(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
  if (!made.key) fail("generating a key");
  made.cert.reset(X509_new());
  X509* cert = made.cert.get();
  check(X509_set_version(cert, X509_VERSION_3), "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++), "serial");

  X509_NAME* subject = X509_get_subject_name(cert);
  const auto add = [&](const char* field, const char* value) {
    check(X509_NAME_add_entry_by_txt(subject, field, MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(value), -1, -1, 0),
          "name");
  };
  add("C", "NL");
  add("O", "Quenlade Tests");
  add("CN", common_name);
  X509* issuer_cert = issuer ? issuer->cert.get() : cert;
  EVP_PKEY* issuer_key = issuer ? issuer->key.get() : made.key.get();
  check(X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert)), "issuer");

  if (!X509_gmtime_adj(X509_getm_notBefore(cert), validity.not_before_days * 86400)) {
    fail("not before");
  }
  if (validity.fixed_not_after) {
    check(ASN1_TIME_set_string_X509(X509_getm_notAfter(cert), validity.fixed_not_after),
          "not after");
  } else if (!X509_gmtime_adj(X509_getm_notAfter(cert), validity.not_after_days * 86400)) {
    fail("not after");
  }
  check(X509_set_pubkey(cert, made.key.get()), "public key");

  switch (role) {
    case Role::authority:
      add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
      add_extension(cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
      break;
    case Role::server:
      add_extension(cert, issuer_cert, NID_basic_constraints, "CA:FALSE");
      add_extension(cert, issuer_cert, NID_ext_key_usage, "serverAuth");
      break;
    case Role::client:
      add_extension(cert, issuer_cert, NID_basic_constraints, "CA:FALSE");
      add_extension(cert, issuer_cert, NID_ext_key_usage, "clientAuth");
      break;
  }
  if (names) add_extension(cert, issuer_cert, NID_subject_alt_name, names);
  if (X509_sign(cert, issuer_key, EVP_sha256()) <= 0) fail("signing");
  return made;
}

Issued describe(const Made& made, bool rsa, const std::filesystem::path& dir, const char* name) {
  Issued out;
  out.rsa = rsa;
  EVP_PKEY* key = made.key.get();
  X509* cert = made.cert.get();

  out.der = der_of([&](unsigned char** data) { return i2d_X509(cert, data); });
  out.cert_pem = pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); });

  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (!info) fail("PKCS#8");
  out.pkcs8_der = der_of([&](unsigned char** data) { return i2d_PKCS8_PRIV_KEY_INFO(info, data); });
  PKCS8_PRIV_KEY_INFO_free(info);
  out.pkcs8_pem = pem_of([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  out.traditional_der = der_of([&](unsigned char** data) { return i2d_PrivateKey(key, data); });
  out.traditional_pem = pem_of([&](BIO* bio) {
    return PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });

  static char passphrase[] = "correct horse battery staple";
  const int passphrase_length = static_cast<int>(sizeof passphrase - 1);
  out.encrypted_pkcs8_pem = pem_of([&](BIO* bio) {
    return PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), passphrase, passphrase_length,
                                         nullptr, nullptr);
  });
  out.encrypted_traditional_pem = pem_of([&](BIO* bio) {
    return PEM_write_bio_PrivateKey_traditional(bio, key, EVP_aes_128_cbc(),
                                                reinterpret_cast<unsigned char*>(passphrase),
                                                passphrase_length, nullptr, nullptr);
  });

  // From the key itself, not from the certificate: an independent path to the same bytes.
  const auto spki = der_of([&](unsigned char** data) { return i2d_PUBKEY(key, data); });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  check(EVP_Digest(spki.data(), spki.size(), digest, &digest_length, EVP_sha256(), nullptr),
        "digest");
  out.spki_sha256 = hex(digest, digest_length);

  out.cert_file = dir / (std::string(name) + ".crt");
  out.key_file = dir / (std::string(name) + ".key");
  std::ofstream(out.cert_file, std::ios::binary) << out.cert_pem;
  std::ofstream(out.key_file, std::ios::binary) << out.pkcs8_pem;
  std::filesystem::permissions(
      out.key_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return out;
}

struct Holder {
  Pki pki;
  ~Holder() {
    std::error_code ignored;
    if (!pki.dir.empty()) std::filesystem::remove_all(pki.dir, ignored);
  }
};

std::filesystem::path make_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quenlade-tls-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  return pattern;
}

Pki generate() {
  Pki pki;
  pki.dir = make_directory();
  const char* local = "DNS:localhost,IP:127.0.0.1,IP:::1";
  const Made ca = make("Quenlade Test CA", false, nullptr, Role::authority, {-1, 3650}, nullptr);
  const Made intermediate =
      make("Quenlade Test Intermediate", false, &ca, Role::authority, {-1, 3650}, nullptr);
  const Made server = make("localhost server", true, &ca, Role::server, {}, local);
  const Made expired = make("expired server", false, &ca, Role::server, {-30, -1}, local);
  const Made stray =
      make("stray server", false, nullptr, Role::server, {-30, -1}, "DNS:stray.invalid");
  const Made chained =
      make("chained server", false, &intermediate, Role::server, {}, "DNS:localhost,IP:127.0.0.1");
  const Made client =
      make("Quenlade Test Client", false, &ca, Role::client, {-1, 0, "20991231235959Z"}, nullptr);
  const Made other = make("Quenlade Other Client", false, &ca, Role::client, {}, nullptr);
  const Made far =
      make("far future", false, &ca, Role::client, {-1, 0, "99991231235959Z"}, nullptr);

  pki.ca = describe(ca, false, pki.dir, "ca");
  pki.intermediate = describe(intermediate, false, pki.dir, "intermediate");
  pki.server = describe(server, true, pki.dir, "server");
  pki.expired = describe(expired, false, pki.dir, "expired");
  pki.stray = describe(stray, false, pki.dir, "stray");
  pki.chained = describe(chained, false, pki.dir, "chained");
  pki.client = describe(client, false, pki.dir, "client");
  pki.other_client = describe(other, false, pki.dir, "other-client");
  pki.far_future = describe(far, false, pki.dir, "far-future");
  return pki;
}

}  // namespace

transport::DerCertificate Issued::certificate() const {
  return transport::DerCertificate::owned(der);
}

transport::PrivateKey Issued::key() const {
  return transport::PrivateKey(transport::PrivateKeyKind::pkcs8, pkcs8_der);
}

transport::ClientIdentity Issued::identity() const {
  return transport::ClientIdentity{{certificate()}, key()};
}

const Pki& Pki::shared() {
  static const Holder holder{generate()};
  return holder.pki;
}

// --- the server ----------------------------------------------------------------------------------

namespace asio = boost::asio;
using asio::ip::tcp;

struct TlsServer::Impl {
  ServerSettings settings;
  std::vector<unsigned char> alpn_wire;
  asio::io_context io;
  asio::ssl::context ctx{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Seen> seen;
  std::uint16_t port = 0;
  std::thread thread;

  void record(Seen s) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(s));
    }
    changed.notify_all();
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), ctx);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server,
                                                asio::as_tuple(asio::use_awaitable));
    SSL* ssl = stream.native_handle();
    Seen s;
    s.handshake_ok = !ec;
    if (ec) s.error = ec.message();
    if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) s.server_name = name;
    if (X509* peer = SSL_get0_peer_certificate(ssl)) {
      char cn[256] = {};
      if (X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn) >
          0) {
        s.client_common_name = cn;
      }
    }
    const unsigned char* alpn = nullptr;
    unsigned int alpn_length = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &alpn_length);
    if (alpn_length > 0) s.alpn = std::string(reinterpret_cast<const char*>(alpn), alpn_length);
    record(std::move(s));
    if (ec) co_return;

    unsigned char buffer[4096];
    for (;;) {
      auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(buffer),
                                                          asio::as_tuple(asio::use_awaitable));
      if (read_ec || n == 0) co_return;
      auto [write_ec, written] = co_await asio::async_write(stream, asio::buffer(buffer, n),
                                                            asio::as_tuple(asio::use_awaitable));
      if (write_ec) co_return;
      (void)written;
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

namespace {

int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                unsigned int in_length, void* arg) {
  auto* wire = static_cast<std::vector<unsigned char>*>(arg);
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, out_length, wire->data(),
                            static_cast<unsigned int>(wire->size()), in,
                            in_length) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

TlsServer::TlsServer(ServerSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
  const ServerSettings& s = impl_->settings;
  SSL_CTX* ctx = impl_->ctx.native_handle();
  check(SSL_CTX_set_min_proto_version(ctx, s.min_version), "min version");
  check(SSL_CTX_set_max_proto_version(ctx, s.max_version), "max version");
  if (!s.cipher_list.empty()) check(SSL_CTX_set_cipher_list(ctx, s.cipher_list.c_str()), "ciphers");
  if (!s.ciphersuites.empty()) {
    check(SSL_CTX_set_ciphersuites(ctx, s.ciphersuites.c_str()), "suites");
  }

  const auto parse = [](const std::vector<std::uint8_t>& der) {
    const unsigned char* p = der.data();
    CertPtr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) fail("reading a certificate");
    return cert;
  };
  const CertPtr leaf = parse(s.certificate->der);
  check(SSL_CTX_use_certificate(ctx, leaf.get()), "server certificate");
  for (const Issued* link : s.chain) {
    const CertPtr cert = parse(link->der);
    check(static_cast<int>(SSL_CTX_add1_chain_cert(ctx, cert.get())), "chain");
  }
  const unsigned char* p = s.certificate->pkcs8_der.data();
  const KeyPtr key(
      d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(s.certificate->pkcs8_der.size())));
  if (!key) fail("reading the server key");
  check(SSL_CTX_use_PrivateKey(ctx, key.get()), "server key");

  if (s.require_client_certificate) {
    const CertPtr ca = parse(Pki::shared().ca.der);
    check(X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca.get()), "client authority");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  if (!s.alpn.empty()) {
    for (const auto& name : s.alpn) {
      impl_->alpn_wire.push_back(static_cast<unsigned char>(name.size()));
      impl_->alpn_wire.insert(impl_->alpn_wire.end(), name.begin(), name.end());
    }
    SSL_CTX_set_alpn_select_cb(ctx, select_alpn, &impl_->alpn_wire);
  }

  const tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(local.protocol());
  impl_->acceptor.bind(local);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

TlsServer::~TlsServer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t TlsServer::port() const {
  return impl_->port;
}

std::optional<Seen> TlsServer::next_seen() {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, std::chrono::seconds(10),
                               [&] { return !impl_->seen.empty(); })) {
    return std::nullopt;
  }
  Seen s = std::move(impl_->seen.front());
  impl_->seen.pop_front();
  return s;
}

}  // namespace api_engine::test_tls
