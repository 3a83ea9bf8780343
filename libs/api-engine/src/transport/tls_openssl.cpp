/*
 * Wraps OpenSSL's C calls so that callers get owning pointers, strings and dates, with failures as
 * text from the thread's error queue. The PEM walk lends each section's bytes to a visitor, which
 * may pass them to the certificate decoder; installing an identity decodes the leaf, its key and
 * the other chain certificates and hands them to the context. That queue is the shared state: the
 * functions that return a reason clear it before their library calls, so an older failure is not
 * reported as theirs. The name and date readers give no reason, just an empty string or no value.
 */
#include "tls_openssl.hpp"

#include <openssl/pem.h>

#include <climits>
#include <ctime>

#include "api_core/text.hpp"

namespace api_engine::transport::detail {

std::string take_error_reason(std::string_view fallback) {
  const unsigned long first = ERR_get_error();
  ERR_clear_error();
  if (first == 0) return std::string(fallback);
  // The text is looked up by the code, not read from the queue, so clearing the queue first loses
  // nothing. A code without a known text gives null and ends in the fallback.
  if (const char* reason = ERR_reason_error_string(first)) return reason;
  return std::string(fallback);
}

std::expected<void, std::string> walk_pem(std::string_view pem,
                                          const std::function<Visit(const PemSection&)>& visit) {
  // The memory BIO takes an int length and treats a negative one as "measure up to the NUL", which
  // a string view need not have.
  if (pem.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(std::string("the text is too large to be PEM"));
  }
  // The end-of-text test below peeks at the oldest entry, so an error left by an earlier call, or
  // by a visitor during the walk, would be read in its place.
  ERR_clear_error();
  const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::unexpected(take_error_reason("out of memory"));

  for (;;) {
    char* name = nullptr;
    char* headers = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio_ex(bio.get(), &name, &headers, &data, &length, 0) != 1) {
      // The reader reports the end of the text as a missing start line; anything else is a
      // section it could not read.
      const unsigned long error = ERR_peek_error();
      // Text without any BEGIN line also ends here, as a success with no visit.
      if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return {};
      }
      return std::unexpected(take_error_reason("the PEM framing is broken"));
    }
    const auto release = [&] {
      OPENSSL_free(name);
      OPENSSL_free(headers);
      // Section bodies may be keys.
      OPENSSL_clear_free(data, static_cast<std::size_t>(length));
    };
    Visit next = Visit::stop;
    try {
      // The three views point into buffers freed right after the call, so a visitor must copy what
      // it wants to keep.
      next = visit(PemSection{name,
                              headers ? std::string_view(headers) : std::string_view(),
                              {data, static_cast<std::size_t>(length)}});
    } catch (...) {
      // The buffers are raw pointers with no owner, so a throwing visitor would otherwise leak
      // them and leave a key body unwiped.
      release();
      throw;
    }
    release();
    if (next == Visit::stop) return {};
  }
}

std::expected<X509Ptr, std::string> parse_x509(std::span<const std::uint8_t> der) {
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) {
    return std::unexpected(std::string("the certificate is too large"));
  }
  ERR_clear_error();
  // The decoder moves p past what it consumed: with 900 certificate bytes and one more after them,
  // p stops at 900 of 901 and the input is refused.
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return std::unexpected(take_error_reason("it could not be decoded"));
  // Trailing bytes would make two different inputs read as the same certificate.
  if (p != der.data() + der.size()) {
    return std::unexpected(std::string("the certificate is followed by stray bytes"));
  }
  return cert;
}

std::expected<EvpPkeyPtr, std::string> load_private_key(const PrivateKey& key) {
  ERR_clear_error();
  const auto der = key.der();
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) {
    return std::unexpected(std::string("the key is too large"));
  }
  const unsigned char* p = der.data();
  const long length = static_cast<long>(der.size());
  EvpPkeyPtr pkey;
  switch (key.kind()) {
    case PrivateKeyKind::pkcs8: {
      PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length);
      if (info) {
        // The key is built as a separate object, so info is freed whether or not this succeeds; a
        // failure leaves pkey empty for the shared check below.
        pkey.reset(EVP_PKCS82PKEY(info));
        PKCS8_PRIV_KEY_INFO_free(info);
      }
      break;
    }
    case PrivateKeyKind::pkcs1_rsa:
      pkey.reset(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, length));
      break;
    case PrivateKeyKind::sec1_ec:
      pkey.reset(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, length));
      break;
  }
  if (!pkey) return std::unexpected(take_error_reason("the key could not be decoded"));
  if (p != der.data() + der.size()) {
    return std::unexpected(std::string("the key is followed by stray bytes"));
  }
  return pkey;
}

// A failure part-way leaves ctx with whatever was already installed, so the caller should discard
// it, as build_client_config does.
std::expected<void, std::string> install_identity(SSL_CTX* ctx, const ClientIdentity& identity) {
  ERR_clear_error();
  if (identity.chain.empty()) return std::unexpected(std::string("the chain holds no certificate"));
  const auto leaf = parse_x509(identity.chain.front().bytes());
  if (!leaf) return std::unexpected("the certificate is not X.509: " + leaf.error());
  auto key = load_private_key(identity.key);
  if (!key) return std::unexpected(std::move(key.error()));
  // Checked here rather than left to the context: it would file a key of another type than the
  // leaf's in a slot of its own and report only that the slot has no certificate.
  if (X509_check_private_key(leaf->get(), key->get()) != 1) {
    return std::unexpected(take_error_reason("the key is not the certificate's"));
  }
  // The context takes its own references here and for the chain below, so the local pointers can
  // release theirs on return.
  if (SSL_CTX_use_certificate(ctx, leaf->get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key->get()) != 1) {
    return std::unexpected(take_error_reason("the pair was refused"));
  }
  // Starts at 1 because the front entry is the leaf, already installed; the rest are added in the
  // order given.
  for (std::size_t i = 1; i < identity.chain.size(); ++i) {
    const auto link = parse_x509(identity.chain[i].bytes());
    if (!link) return std::unexpected("a chain certificate is not X.509: " + link.error());
    if (SSL_CTX_add1_chain_cert(ctx, link->get()) != 1) {
      return std::unexpected(take_error_reason("a chain certificate was refused"));
    }
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return std::unexpected(take_error_reason("the key is not the certificate's"));
  }
  return {};
}

std::string name_text(const X509_NAME* name) {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !name) return {};
  // RFC 2253 escaping, but UTF-8 kept as it is and the parts in certificate order with ", "
  // between them: how people read a name.
  const unsigned long flags = (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) |
                              XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | XN_FLAG_DUMP_UNKNOWN_FIELDS;
  // An empty name prints nothing without being an error, so only a negative result counts as
  // failure.
  if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) {
    ERR_clear_error();
    return {};
  }
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  if (length <= 0 || !text) return {};
  // The text lies in the BIO's own buffer and is not NUL-terminated, so it is taken by length and
  // converted before bio is freed.
  return api_core::text::decode_lossy(std::string_view(text, static_cast<std::size_t>(length)));
}

std::optional<api_core::time::OffsetDateTime> time_of(const ASN1_TIME* time) {
  std::tm tm{};
  // The null test must come first: the library reads a null time as the current time, so a missing
  // date would pass for now.
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  const int year = tm.tm_year + 1900;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  if (tm.tm_mon < 0 || tm.tm_mon > 11) return std::nullopt;
  // Day of the year from 1, with the leap day added from March on (tm_mon counts from 0). 1 March
  // 2024 gives 59 + 1 + 1 = 61, 1 March 2023 gives 60, and 29 February 2024 is 31 + 29 = 60 with
  // nothing added.
  const int ordinal = kDaysBefore[tm.tm_mon] + tm.tm_mday + (leap && tm.tm_mon > 1 ? 1 : 0);
  auto when = api_core::time::OffsetDateTime::from_parts(
      year, static_cast<std::uint16_t>(ordinal), static_cast<std::uint8_t>(tm.tm_hour),
      static_cast<std::uint8_t>(tm.tm_min), static_cast<std::uint8_t>(tm.tm_sec), 0, 0, 0, 0);
  if (!when) return std::nullopt;
  return *when;
}

}  // namespace api_engine::transport::detail
