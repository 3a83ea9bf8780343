// The client handshake and the TLS session it opens.

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <chrono>
#include <type_traits>

#include "api_core/text.hpp"
#include "api_engine/transport/asio_stream.hpp"
#include "api_engine/transport/tcp/tls_version.hpp"
#include "api_engine/transport/tls/stream.hpp"
#include "api_runtime/time.hpp"
#include "tls_openssl.hpp"

namespace api_engine::transport::tls::session_io {

// A read or write of the session is always started by the task that awaits it, from a handler
// of that task's strand, so it continues that handler's work. Saying so keeps the socket
// operations a record takes on the starting thread when they finish at once (a write, a read of
// bytes that already arrived): asio otherwise queues each such completion for every thread and
// wakes an idle one to take it, a thread hand-off per record that a strand-bound task cannot use.
struct Continuing {
  TlsStream::IoHandler handler;

  void operator()(boost::system::error_code ec, std::size_t n) { std::move(handler)(ec, n); }
  friend bool asio_handler_is_continuation(Continuing*) { return true; }
};

}  // namespace api_engine::transport::tls::session_io

// The executor, allocator and cancellation slot stay the wrapped handler's.
template <template <typename, typename> class Associator, typename DefaultCandidate>
struct boost::asio::associator<Associator, api_engine::transport::tls::session_io::Continuing,
                               DefaultCandidate>
    : Associator<api_engine::transport::tls::TlsStream::IoHandler, DefaultCandidate> {
  using Inner = Associator<api_engine::transport::tls::TlsStream::IoHandler, DefaultCandidate>;
  static typename Inner::type get(
      const api_engine::transport::tls::session_io::Continuing& h) noexcept {
    return Inner::get(h.handler);
  }
  static auto get(const api_engine::transport::tls::session_io::Continuing& h,
                  const DefaultCandidate& c) noexcept -> decltype(Inner::get(h.handler, c)) {
    return Inner::get(h.handler, c);
  }
};

namespace api_engine::transport::tls {

using api_core::error::PinMismatch;
using api_core::error::Tls;
using api_core::http::message::CertificateInfo;
using Socket = boost::asio::ip::tcp::socket;

// A session over whatever carries its records: a TCP socket, or another session.
struct TlsStream::Impl {
  explicit Impl(std::shared_ptr<const ClientConfig> config_) : config(std::move(config_)) {}
  virtual ~Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  virtual SSL* ssl() = 0;
  virtual executor_type executor() = 0;
  virtual Socket& socket() = 0;
  // Bytes from the server held below this session, where neither it nor the socket shows them.
  virtual bool carrier_holds_unread_bytes() const = 0;
  virtual void read(boost::asio::mutable_buffer buffer, IoHandler handler) = 0;
  virtual void write(boost::asio::const_buffer buffer, IoHandler handler) = 0;
  virtual void shutdown(ShutdownHandler handler) = 0;
  virtual api_runtime::Future<boost::system::error_code> handshake() = 0;

  // In the base, so that the configuration the session was made from outlives the session.
  std::shared_ptr<const ClientConfig> config;
  SessionFacts facts;
};

namespace {

// An open session as the carrier of another, so that a TLS destination is reached through a
// proxy spoken to over TLS on the one socket: the inner session's records are the outer one's
// data. asio's TLS stream asks its next layer for a lowest layer, which is this adapter itself;
// reads and writes go straight to the outer session with the inner session's handlers, so they
// keep its executor and its cancellation.
class OverTls {
 public:
  using executor_type = TlsStream::executor_type;
  using lowest_layer_type = OverTls;

  explicit OverTls(TlsStream outer) : outer_(std::move(outer)) {}

  executor_type get_executor() { return outer_.get_executor(); }
  lowest_layer_type& lowest_layer() { return *this; }
  TlsStream& outer() { return outer_; }
  const TlsStream& outer() const { return outer_; }

  template <typename MutableBufferSequence, typename ReadToken>
  auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
    return outer_.async_read_some(buffers, std::forward<ReadToken>(token));
  }
  template <typename ConstBufferSequence, typename WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return outer_.async_write_some(buffers, std::forward<WriteToken>(token));
  }

 private:
  TlsStream outer_;
};

template <class Next>
struct SessionOver final : TlsStream::Impl {
  using executor_type = TlsStream::executor_type;
  using IoHandler = TlsStream::IoHandler;
  using ShutdownHandler = TlsStream::ShutdownHandler;

  SessionOver(Next next, SSL* handle, std::shared_ptr<const ClientConfig> config_)
      : Impl(std::move(config_)), stream(std::move(next), handle) {}

  SSL* ssl() override { return stream.native_handle(); }
  executor_type executor() override { return stream.get_executor(); }
  Socket& socket() override {
    if constexpr (std::is_same_v<Next, Socket>)
      return stream.next_layer();
    else
      return stream.next_layer().outer().socket();
  }
  bool carrier_holds_unread_bytes() const override {
    if constexpr (std::is_same_v<Next, Socket>)
      return false;
    else
      return stream.next_layer().outer().holds_unread_bytes();
  }
  void read(boost::asio::mutable_buffer buffer, IoHandler handler) override {
    stream.async_read_some(buffer, session_io::Continuing{std::move(handler)});
  }
  void write(boost::asio::const_buffer buffer, IoHandler handler) override {
    stream.async_write_some(buffer, session_io::Continuing{std::move(handler)});
  }
  void shutdown(ShutdownHandler handler) override { stream.async_shutdown(std::move(handler)); }
  api_runtime::Future<boost::system::error_code> handshake() override {
    auto [ec] = co_await stream.async_handshake(boost::asio::ssl::stream_base::client,
                                                boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return ec;
  }

  boost::asio::ssl::stream<Next> stream;
};

struct ServerName {
  std::string text;
  bool ip = false;
};

bool is_ip_address(const std::string& text) {
  unsigned char octets[16];
  return inet_pton(AF_INET, text.c_str(), octets) == 1 ||
         inet_pton(AF_INET6, text.c_str(), octets) == 1;
}

// The checks a name must pass to go into the server name indication and the certificate's name
// check: the library itself takes any bytes there, so it is done here.
std::expected<ServerName, std::string> server_name_of(std::string_view name) {
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    const std::string inner(name.substr(1, name.size() - 2));
    if (is_ip_address(inner)) return ServerName{inner, true};
  }
  if (const std::string text(name); is_ip_address(text)) return ServerName{text, true};

  // One final dot says the name is absolute; neither the extension nor the certificate use it.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return std::unexpected(std::string("the name is empty"));
  if (name.size() > 253)
    return std::unexpected(std::string("the name is longer than 253 characters"));
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view label = name.substr(start, end - start);
    if (label.empty()) return std::unexpected(std::string("the name has an empty label"));
    if (label.size() > 63) {
      return std::unexpected(std::string("the name has a label longer than 63 characters"));
    }
    if (label.front() == '-' || label.back() == '-') {
      return std::unexpected(std::string("a label of the name begins or ends with a hyphen"));
    }
    for (const char c : label) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!allowed) {
        return std::unexpected(std::string(
            "the name holds a character other than letters, digits, hyphens and underscores"));
      }
    }
    start = end + 1;
  }
  return ServerName{std::string(name), false};
}

// The wire form of an ALPN list: each name behind its length byte.
std::expected<std::vector<unsigned char>, std::string> alpn_wire(
    const std::vector<std::string>& names) {
  std::vector<unsigned char> wire;
  for (const auto& name : names) {
    if (name.empty() || name.size() > 255) {
      return std::unexpected(
          std::string("an application protocol name must be 1 to 255 bytes long"));
    }
    wire.push_back(static_cast<unsigned char>(name.size()));
    wire.insert(wire.end(), name.begin(), name.end());
  }
  return wire;
}

// now + budget on the task's clock; a budget that would run past the clock's range gives 30
// years, which no handshake will see the end of either.
api_runtime::Clock_time deadline_after(api_core::time::Duration budget) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const auto now = api_runtime::clock()->now();
  const auto room = std::chrono::duration_cast<seconds>(api_runtime::Clock_time::max() - now);
  if (budget.secs >= static_cast<std::uint64_t>(room.count())) {
    return now + std::chrono::duration_cast<api_runtime::Duration>(std::chrono::years(30));
  }
  return now + seconds(budget.secs) + nanoseconds(budget.nanos);
}

std::optional<CertificateInfo> certificate_info(X509* cert) {
  const auto not_before = detail::time_of(X509_get0_notBefore(cert));
  const auto not_after = detail::time_of(X509_get0_notAfter(cert));
  if (!not_before || !not_after) return std::nullopt;

  std::string serial;
  if (BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr)) {
    if (char* digits = BN_bn2dec(number)) {
      serial = digits;
      OPENSSL_free(digits);
    }
    BN_free(number);
  }
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  if (length <= 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string fingerprint =
      CertificateInfo::fingerprint_of({der, static_cast<std::size_t>(length)});
  OPENSSL_free(der);
  ERR_clear_error();
  return CertificateInfo{detail::name_text(X509_get_subject_name(cert)),
                         detail::name_text(X509_get_issuer_name(cert)),
                         std::move(serial),
                         *not_before,
                         *not_after,
                         std::move(fingerprint)};
}

SessionFacts read_facts(SSL* ssl, const ClientConfig& config, std::string server_name) {
  SessionFacts facts;
  facts.server_name = std::move(server_name);
  facts.protocol = tcp::tls_version_text(SSL_version(ssl));
  if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl)) {
    facts.cipher_suite = detail::cipher_suite_name(cipher);
  }
  const unsigned char* alpn = nullptr;
  unsigned int alpn_length = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &alpn_length);
  if (alpn && alpn_length > 0) {
    facts.alpn = api_core::text::decode_lossy(
        std::string_view(reinterpret_cast<const char*>(alpn), alpn_length));
  }
  facts.resumed = SSL_session_reused(ssl) == 1;
  facts.verified = config.verifies_chain();
  facts.client_certificate_sent = config.offers_client_certificate();
  // On the client side the peer's chain starts with its own certificate.
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      if (auto info = certificate_info(sk_X509_value(chain, i))) {
        facts.chain.push_back(std::move(*info));
      }
    }
  }
  return facts;
}

// Why a handshake failed, as one lower-case phrase: the certificate check's own reason when the
// certificate was refused, the library's reason for what it reported, the system's otherwise.
std::string failure_reason(SSL* ssl, const boost::system::error_code& ec) {
  if (ec == boost::asio::ssl::error::stream_truncated || ec == boost::asio::error::eof) {
    return "the server closed the connection during the handshake";
  }
  if (ec.category() != boost::asio::error::get_ssl_category()) return ec.message();
  // The library keeps its error codes in the value, reason in the low bits.
  const auto code = static_cast<unsigned long>(static_cast<unsigned int>(ec.value()));
  if (ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
    return fmt::format("certificate verify failed: {}",
                       X509_verify_cert_error_string(SSL_get_verify_result(ssl)));
  }
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  return ec.message();
}

}  // namespace

api_core::http::message::TlsInfo SessionFacts::info() const {
  return {protocol, cipher_suite, alpn, server_name, verified, client_certificate_sent, chain};
}

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

TlsStream::executor_type TlsStream::get_executor() {
  return impl_->executor();
}
Socket& TlsStream::socket() {
  return impl_->socket();
}
const SessionFacts& TlsStream::facts() const {
  return impl_->facts;
}

bool TlsStream::holds_unread_bytes() const {
  // The stream hands what the socket gave it to the session through a memory pair; bytes still
  // in the pair count as much as records the session has already opened.
  SSL* ssl = impl_->ssl();
  return SSL_has_pending(ssl) == 1 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0 ||
         impl_->carrier_holds_unread_bytes();
}

bool TlsStream::holds_whole_record() const {
  SSL* ssl = impl_->ssl();
  if (SSL_pending(ssl) > 0) return true;
  // A record is its 5-byte header (the length in its last two bytes) and that many bytes. The
  // pair is only looked at when it holds a header, so that the look leaves no read request.
  constexpr int kHeader = 5;
  BIO* in = SSL_get_rbio(ssl);
  if (BIO_ctrl_pending(in) < static_cast<std::size_t>(kHeader)) return false;
  char* head = nullptr;
  const int contiguous = BIO_nread0(in, &head);
  if (contiguous < kHeader || head == nullptr) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(head);
  const int length = (bytes[3] << 8) | bytes[4];
  return contiguous >= kHeader + length;
}

void TlsStream::start_read(boost::asio::mutable_buffer buffer, IoHandler handler) {
  impl_->read(buffer, std::move(handler));
}

void TlsStream::start_write(boost::asio::const_buffer buffer, IoHandler handler) {
  impl_->write(buffer, std::move(handler));
}

void TlsStream::start_shutdown(ShutdownHandler handler) {
  impl_->shutdown(std::move(handler));
}

namespace {

template <class Next>
boost::asio::awaitable<std::expected<TlsStream, api_core::error::Error>> handshake_over(
    Next next, std::shared_ptr<const ClientConfig> config, std::string server_name,
    std::optional<std::vector<std::string>> alpn, api_core::time::Duration budget) {
  const auto unusable = [](std::string_view reason) {
    return std::unexpected(Tls{fmt::format("the server name is not usable: {}", reason)});
  };
  const auto failed = [](std::string_view reason) {
    return std::unexpected(Tls{fmt::format("the handshake failed: {}", reason)});
  };
  if (!config) co_return failed("there is no configuration");
  const auto name = server_name_of(server_name);
  if (!name) co_return unusable(name.error());

  std::optional<std::vector<unsigned char>> protocols;
  if (alpn) {
    auto wire = alpn_wire(*alpn);
    if (!wire) co_return failed(wire.error());
    protocols = std::move(*wire);
  }

  ERR_clear_error();
  SSL* ssl = SSL_new(config->native_handle());
  if (!ssl) co_return failed(detail::take_error_reason("no session could be made"));
  // Owned by the stream from here on.
  auto impl = std::make_unique<SessionOver<Next>>(std::move(next), ssl, config);

  // With pins the policy never looks at the name, so setting it is harmless there.
  const bool named =
      name->ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name->text.c_str()) == 1
               : SSL_set_tlsext_host_name(ssl, name->text.c_str()) == 1 &&
                     SSL_set1_host(ssl, name->text.c_str()) == 1;
  if (!named) co_return unusable(detail::take_error_reason("the library refused it"));
  if (protocols && SSL_set_alpn_protos(ssl, protocols->data(),
                                       static_cast<unsigned int>(protocols->size())) != 0) {
    co_return failed(detail::take_error_reason("the protocols were refused"));
  }

  const auto when = deadline_after(budget);
  auto attempt = impl->handshake();
  const auto outcome = co_await api_runtime::deadline(when, std::move(attempt));
  if (!outcome) co_return std::unexpected(Tls{"the handshake did not complete within the budget"});
  if (const boost::system::error_code ec = *outcome) {
    const PolicyVerifier* policy = config->policy();
    // Only the policy records this verdict, and only for a key that matches no pin.
    if (policy && !policy->pins().empty() &&
        SSL_get_verify_result(ssl) == X509_V_ERR_APPLICATION_VERIFICATION) {
      co_return std::unexpected(PinMismatch{});
    }
    co_return failed(failure_reason(ssl, ec));
  }

  impl->facts = read_facts(ssl, *config, std::move(server_name));
  co_return TlsStream(std::move(impl));
}

}  // namespace

boost::asio::awaitable<std::expected<TlsStream, api_core::error::Error>> handshake(
    Socket socket, std::shared_ptr<const ClientConfig> config, std::string server_name,
    std::optional<std::vector<std::string>> alpn, api_core::time::Duration budget) {
  auto op = handshake_over(std::move(socket), std::move(config), std::move(server_name),
                           std::move(alpn), budget);
  co_return co_await std::move(op);
}

boost::asio::awaitable<std::expected<TlsStream, api_core::error::Error>> handshake(
    std::unique_ptr<ByteStream> carrier, std::shared_ptr<const ClientConfig> config,
    std::string server_name, std::optional<std::vector<std::string>> alpn,
    api_core::time::Duration budget) {
  if (auto* plain = dynamic_cast<AsioStream<Socket>*>(carrier.get())) {
    Socket socket = std::move(plain->get());
    carrier.reset();
    auto op = handshake_over(std::move(socket), std::move(config), std::move(server_name),
                             std::move(alpn), budget);
    co_return co_await std::move(op);
  }
  if (auto* secured = dynamic_cast<AsioStream<TlsStream>*>(carrier.get())) {
    OverTls outer(std::move(secured->get()));
    carrier.reset();
    auto op = handshake_over(std::move(outer), std::move(config), std::move(server_name),
                             std::move(alpn), budget);
    co_return co_await std::move(op);
  }
  co_return std::unexpected(
      Tls{"the handshake failed: the connection is neither a TCP socket nor a TLS session"});
}

}  // namespace api_engine::transport::tls
