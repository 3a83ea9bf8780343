// Client and CA certificates: the checks before a certificate is kept, the row and its key in
// the secret store, and the reading of PKCS#12 files.

#include "api_app/commands/certificates.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "../ordered.hpp"
#include "api_app/certificates_loaded.hpp"
#include "api_app/secrets.hpp"
#include "api_core/base64.hpp"
#include "api_core/error.hpp"
#include "api_core/text.hpp"
#include "api_engine/transport/certificates.hpp"
#include "api_runtime/runtime.hpp"
#include "commands.hpp"

namespace api_app::commands::certificates {

using error::CommandError;
using error::CommandErrorKind;
namespace helpers = api_engine::transport::certificates;

namespace {

CommandError invalid(std::string message) {
  return CommandError(CommandErrorKind::invalid, std::move(message));
}

// Maps the kind of the arguments to the kind the store keeps; whatever is not ca becomes client.
store::certificates::CertificateKind stored_kind(CertificateKind kind) {
  return kind == CertificateKind::ca ? store::certificates::CertificateKind::ca
                                     : store::certificates::CertificateKind::client;
}

// --- PEM of DER blocks ---------------------------------------------------------------------

void append_pem(std::string& out, std::string_view label, std::span<const std::uint8_t> der) {
  // The encoder takes characters, so the DER bytes are viewed as such without a copy.
  const std::string text = api_core::base64::encode(
      std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
  out += fmt::format("-----BEGIN {}-----\n", label);
  // PEM bodies are wrapped at 64 characters. append stops at the end of the text, so 100
  // characters give lines of 64 and 36, and 128 give two full lines with no blank one after them.
  for (std::size_t at = 0; at < text.size(); at += 64) {
    out.append(text, at, 64);
    out += '\n';
  }
  out += fmt::format("-----END {}-----\n", label);
}

// --- PKCS#12 -------------------------------------------------------------------------------

struct Freer {
  // The pointer's type picks the overload. The two stack versions free the elements along with the
  // stack, so whatever is taken from a stack by index is borrowed and must not be freed or outlive
  // it.
  void operator()(PKCS12* p) const { PKCS12_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
  void operator()(STACK_OF(PKCS7) * p) const { sk_PKCS7_pop_free(p, PKCS7_free); }
  void operator()(STACK_OF(PKCS12_SAFEBAG) * p) const {
    sk_PKCS12_SAFEBAG_pop_free(p, PKCS12_SAFEBAG_free);
  }
};
// unique_ptr skips its deleter on null, so the result of a failed library call can be put in an
// Owned first and tested afterwards.
template <class T>
using Owned = std::unique_ptr<T, Freer>;

// Of kind denied, where the other two errors about the file are invalid, so a caller can tell a
// passphrase to retype from a file to export again.
CommandError wrong_passphrase() {
  return CommandError(CommandErrorKind::denied,
                      "That passphrase doesn't open the file. Check it and try again.");
}
CommandError unreadable_encryption() {
  return invalid(
      "The file is encrypted in a way Quenlade can't read. Export it again with AES-256 or 3DES.");
}
CommandError not_pkcs12() {
  return invalid(
      "The file couldn't be read as PKCS#12. Check that it is a .p12 or .pfx file.");
}

// Whether the library's last failure says it lacks the algorithm (an RC2 or RC4 scheme, say,
// which only the legacy provider has, and that provider is never loaded here).
bool unsupported_algorithm() {
  bool unsupported = false;
  // ERR_get_error removes the entry it returns, so the loop leaves the thread's queue empty, and
  // one matching entry anywhere in it is enough. The queue has to be cleared before the call under
  // test, or an older failure would be read as its reason.
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
    const int reason = ERR_GET_REASON(e);
    // The ERR_R reasons are common to all of OpenSSL's libraries and need no library check. The
    // EVP_R numbers mean something only beside ERR_LIB_EVP, since another library may use the same
    // number for another reason.
    if (reason == ERR_R_UNSUPPORTED || reason == ERR_R_FETCH_FAILED ||
        (ERR_GET_LIB(e) == ERR_LIB_EVP &&
         (reason == EVP_R_UNSUPPORTED_CIPHER || reason == EVP_R_UNKNOWN_CIPHER ||
          reason == EVP_R_UNSUPPORTED_ALGORITHM || reason == EVP_R_UNKNOWN_PBE_ALGORITHM ||
          reason == EVP_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION || reason == EVP_R_UNSUPPORTED_PRF ||
          reason == EVP_R_UNSUPPORTED_KEYLENGTH))) {
      unsupported = true;
    }
  }
  return unsupported;
}

// A decryption that failed. With the MAC already checked by this passphrase the passphrase is
// right, so only the scheme can be at fault; without a MAC the library's reason decides.
CommandError decryption_failure(bool mac_verified) {
  // Asked even when the MAC already settles the answer, because the call also empties the error
  // queue.
  const bool unsupported = unsupported_algorithm();
  if (mac_verified || unsupported) return unreadable_encryption();
  return wrong_passphrase();
}

// Key derivation is the costly part of reading a file, and its iteration counts come from the
// file. Tools write a few thousand; a count far beyond any tool's would hold a blocking thread
// for minutes, so each derivation and the whole file are held to a budget.
constexpr long kMaxIterations = 1'000'000;
// Three derivations of 1,000,000 iterations use the whole budget, after which even a count of 1 is
// refused.
constexpr long kMaxFileIterations = 3'000'000;

// The iterations spent so far on one file. read_pkcs12 makes one object and hands it by reference
// through every level of walk, so the MAC, the encrypted safes and the sealed keys draw on the
// same budget. Each take comes before its derivation runs; a refusal afterwards would have saved
// nothing.
class Work {
 public:
  // False when `count` iterations are more than one derivation or the rest of the file may take.
  bool take(const ASN1_INTEGER* count) {
    long n = 1;  // an absent count is one iteration
    if (count != nullptr) {
      // A count too large for a long comes back as -1 and is refused by the range check below. The
      // error entry that may come with it is dropped, so that it isn't taken for a later call's
      // failure.
      n = ASN1_INTEGER_get(count);
      ERR_clear_error();
    }
    // Comparing with what is left, rather than adding first, can't overflow, as spent_ never
    // passes the file's limit. With 2,500,000 spent, a count of 600,000 is refused because 500,000
    // remain, and spent_ stays as it was.
    if (n < 1 || n > kMaxIterations || n > kMaxFileIterations - spent_) return false;
    spent_ += n;
    return true;
  }
  // The derivation an encryption algorithm names: PBKDF2 under PBES2, or a PKCS#12 or PBES1
  // scheme with its own parameters. Any other derivation is one this reader does not run.
  bool take(const X509_ALGOR* algorithm) {
    const ASN1_OBJECT* oid = nullptr;
    int type = 0;
    const void* value = nullptr;
    // The three results point into the algorithm and are not freed here.
    X509_ALGOR_get0(&oid, &type, &value, algorithm);
    // Both parameter forms read below are ASN.1 sequences, so anything else is refused before it
    // is unpacked.
    if (type != V_ASN1_SEQUENCE || value == nullptr) return false;
    // A shell on the stack around the borrowed sequence, in the form ASN1_TYPE_unpack_sequence
    // takes. It owns nothing and must not be passed to ASN1_TYPE_free. The const_cast is there
    // only because the field is not const; unpacking just reads it.
    ASN1_TYPE parameter;
    parameter.type = type;
    parameter.value.sequence = static_cast<ASN1_STRING*>(const_cast<void*>(value));
    if (OBJ_obj2nid(oid) == NID_pbes2) {
      std::unique_ptr<PBE2PARAM, decltype(&PBE2PARAM_free)> pbes2(
          static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), &parameter)),
          &PBE2PARAM_free);
      // PBES2 may name another key derivation, such as scrypt, whose cost isn't a plain iteration
      // count. It is refused here, and the caller reports encryption that can't be read.
      if (!pbes2 || pbes2->keyfunc == nullptr || pbes2->keyfunc->parameter == nullptr ||
          OBJ_obj2nid(pbes2->keyfunc->algorithm) != NID_id_pbkdf2) {
        ERR_clear_error();
        return false;
      }
      std::unique_ptr<PBKDF2PARAM, decltype(&PBKDF2PARAM_free)> kdf(
          static_cast<PBKDF2PARAM*>(
              ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)),
          &PBKDF2PARAM_free);
      ERR_clear_error();
      return kdf && take(kdf->iter);
    }
    // PBES1 and the PKCS#12 schemes share one parameter layout, a salt and an iteration count, so
    // one type reads both. Parameters of another shape fail to unpack and give false.
    std::unique_ptr<PBEPARAM, decltype(&PBEPARAM_free)> pbe(
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), &parameter)),
        &PBEPARAM_free);
    ERR_clear_error();
    return pbe && take(pbe->iter);
  }

 private:
  long spent_ = 0;
};

// What walk gathers from all the safes of a file. Certificates are owned here while chain_for
// hands out plain pointers to them, so a Bags must outlive any chain made from it.
struct Bags {
  struct Key {
    std::vector<std::uint8_t> der;  // PKCS#8
    std::optional<std::string> local_id;
  };
  struct Certificate {
    Owned<X509> x509;
    std::optional<std::string> local_id;
  };
  std::vector<Key> keys;
  std::vector<Certificate> certificates;
};

// The id is raw bytes, not text, so it is copied with its length and may hold zero bytes. The copy
// also frees it from the bag, which goes away with its safe. A missing attribute, or one of
// another type, gives no id.
std::optional<std::string> local_key_id(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* attribute = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (attribute == nullptr || attribute->type != V_ASN1_OCTET_STRING) return std::nullopt;
  const ASN1_OCTET_STRING* id = attribute->value.octet_string;
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id)),
                     static_cast<std::size_t>(ASN1_STRING_length(id)));
}

std::expected<void, CommandError> add_key(Bags& out, const PKCS8_PRIV_KEY_INFO* info,
                                          const PKCS12_SAFEBAG* bag) {
  // A null pointer asks the library to allocate the buffer, which is then ours to free.
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  if (length <= 0) return std::unexpected(not_pkcs12());
  Bags::Key key{std::vector<std::uint8_t>(der, der + length), local_key_id(bag)};
  // Wipes the library's buffer before freeing it, as it holds the private key in the clear.
  OPENSSL_clear_free(der, static_cast<std::size_t>(length));
  out.keys.push_back(std::move(key));
  return {};
}

// Walks the bags, nested safe contents included, collecting keys and X.509 certificates with
// their local key ids. Other bags (CRLs, secrets) are passed over.
std::expected<void, CommandError> walk(Bags& out, const STACK_OF(PKCS12_SAFEBAG) * bags,
                                       const char* pass, int pass_length, bool mac_verified,
                                       Work& work, int depth) {
  // Nesting comes from the file, so the recursion is bounded. The outermost contents have depth 0
  // and levels 1 to 8 are read; a ninth fails the whole file rather than being skipped.
  if (depth > 8) return std::unexpected(not_pkcs12());
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag: {
        const PKCS8_PRIV_KEY_INFO* info = PKCS12_SAFEBAG_get0_p8inf(bag);
        if (info == nullptr) return std::unexpected(not_pkcs12());
        if (auto added = add_key(out, info, bag); !added) return added;
        break;
      }
      case NID_pkcs8ShroudedKeyBag: {
        const X509_SIG* sealed = PKCS12_SAFEBAG_get0_pkcs8(bag);
        if (sealed == nullptr) return std::unexpected(not_pkcs12());
        const X509_ALGOR* algorithm = nullptr;
        X509_SIG_get0(sealed, &algorithm, nullptr);
        // The derivation is charged before the decryption that would run it. A scheme whose cost
        // can't be read is refused in the same way as one that costs too much.
        if (algorithm == nullptr || !work.take(algorithm)) {
          return std::unexpected(unreadable_encryption());
        }
        // Leaves only this decryption's own entries for decryption_failure to judge by.
        ERR_clear_error();
        Owned<PKCS8_PRIV_KEY_INFO> info(
            PKCS12_decrypt_skey_ex(bag, pass, pass_length, nullptr, nullptr));
        if (!info) return std::unexpected(decryption_failure(mac_verified));
        if (auto added = add_key(out, info.get(), bag); !added) return added;
        break;
      }
      case NID_certBag: {
        // This break leaves the switch, not the loop, so a certificate of another type is passed
        // over and the walk goes on.
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
        // The get1 call returns a certificate of our own, unlike the borrowed get0 results around
        // it, so it is owned and may outlive the bag.
        Owned<X509> x509(PKCS12_SAFEBAG_get1_cert(bag));
        if (!x509) return std::unexpected(not_pkcs12());
        out.certificates.push_back({std::move(x509), local_key_id(bag)});
        break;
      }
      case NID_safeContentsBag: {
        // Nested bags are borrowed from their parent. They add to the same Bags and draw on the
        // same budget, so nesting can't earn a file more work.
        if (auto nested = walk(out, PKCS12_SAFEBAG_get0_safes(bag), pass, pass_length,
                               mac_verified, work, depth + 1);
            !nested) {
          return nested;
        }
        break;
      }
      default:
        break;
    }
  }
  return {};
}

// An empty result means the certificate couldn't be encoded; read_pkcs12 checks for it before
// writing PEM.
std::vector<std::uint8_t> der_of(X509* x509) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(x509, &der);
  if (length <= 0) return {};
  std::vector<std::uint8_t> out(der, der + length);
  OPENSSL_free(der);
  return out;
}

// The leaf that carries the key's local id (or, without ids, whose public key is the key's),
// then each next issuer found among the other certificates, up to a self-signed one.
std::vector<X509*> chain_for(const Bags::Key& key, Bags& bags) {
  std::vector<X509*> chain;
  X509* leaf = nullptr;
  if (key.local_id) {
    for (auto& c : bags.certificates) {
      // The key's id is known to be set here, so a certificate without an id can't compare equal.
      if (c.local_id == key.local_id) {
        leaf = c.x509.get();
        break;
      }
    }
  }
  // Also reached when the key has an id that no certificate carries.
  if (leaf == nullptr) {
    // The decoder moves the pointer it is given past what it read, so it gets a copy of the start
    // address.
    const unsigned char* p = key.der.data();
    Owned<PKCS8_PRIV_KEY_INFO> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(key.der.size())));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        info ? EVP_PKCS82PKEY(info.get()) : nullptr, &EVP_PKEY_free);
    if (pkey) {
      for (auto& c : bags.certificates) {
        // Only certificates without an id are tried by public key. One whose id isn't this key's
        // is left out even if its public key would fit.
        if (!c.local_id && X509_check_private_key(c.x509.get(), pkey.get()) == 1) {
          leaf = c.x509.get();
          break;
        }
      }
    }
    ERR_clear_error();
  }
  // The empty chain tells read_pkcs12 that the key has no certificate.
  if (leaf == nullptr) return chain;
  chain.push_back(leaf);
  // Each round adds a certificate not yet in the chain or stops, so certificates that name each
  // other as issuer can't keep it going. For a file that stores root, leaf, intermediate the
  // result is leaf, intermediate, root.
  for (X509* current = leaf; chain.size() <= bags.certificates.size();) {
    // A certificate that passes as its own issuer ends the chain. X509_check_issued compares
    // names, key identifiers and key usage; it does not verify a signature.
    if (X509_check_issued(current, current) == X509_V_OK) break;
    X509* issuer = nullptr;
    for (auto& c : bags.certificates) {
      X509* candidate = c.x509.get();
      if (std::find(chain.begin(), chain.end(), candidate) != chain.end()) continue;
      if (X509_check_issued(candidate, current) == X509_V_OK) {
        issuer = candidate;
        break;
      }
    }
    // An issuer the file doesn't hold is no error; the chain ends early and is used as it is.
    if (issuer == nullptr) break;
    chain.push_back(issuer);
    current = issuer;
  }
  return chain;
}

}  // namespace

// Saving and deleting a key both build its name here. With another format, keys already stored
// would no longer be found under their certificate's id.
std::string key_name(api_core::uuid::Uuid id) { return fmt::format("certificate/{}", id.to_string()); }

// Puts an engine error into words for the user: a refusal names its subject and reason, and any
// other error gives its message.
CommandError engine(const api_core::error::Error& e) {
  if (const auto* refused = e.get_if<api_core::error::Invalid>()) {
    return invalid(fmt::format("The {} was refused: {}.", refused->subject, refused->reason));
  }
  return invalid(fmt::format("{}.", e.message()));
}

// Turns a PKCS#12 file into PEM text, in a fixed order: parse, check the MAC, open each safe,
// collect its bags, insist on exactly one key, then order that key's chain. The MAC comes first
// because its result fixes how an empty passphrase is passed on and how a later decryption failure
// is explained. Derivations can take long, so certificate_import runs this on a blocking thread.
std::expected<Pkcs12Pem, CommandError> read_pkcs12(std::span<const std::uint8_t> file,
                                                   std::string_view passphrase) {
  // The error queue belongs to the thread, which may carry entries from earlier work.
  ERR_clear_error();
  const unsigned char* p = file.data();
  Owned<PKCS12> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(file.size())));
  // The decoder leaves p after the last byte it read, so this also refuses a file with bytes left
  // over behind a valid structure.
  if (!p12 || p != file.data() + file.size()) {
    ERR_clear_error();
    return std::unexpected(not_pkcs12());
  }
  // A copy with a terminating zero, which a string_view doesn't promise. It has to live as long as
  // used points into it.
  const std::string pass(passphrase);
  // An empty passphrase may have been applied as no password at all or as the empty one.
  const char* used = pass.c_str();
  int used_length = static_cast<int>(pass.size());
  bool mac_verified = false;
  Work work;
  if (PKCS12_mac_present(p12.get()) == 1) {
    // Stays null when the file gives no count, which take counts as one iteration.
    const ASN1_INTEGER* iterations = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12.get());
    // With an empty passphrase the count is charged a second time below: 600,000 iterations then
    // cost 1,200,000 of the file's 3,000,000.
    if (!work.take(iterations)) return std::unexpected(unreadable_encryption());
    // An empty passphrase may be tried twice.
    if (pass.empty() && !work.take(iterations)) return std::unexpected(unreadable_encryption());
    // The PKCS#12 derivation tells the two empty forms apart, as an empty string still contributes
    // its terminator and a null password contributes nothing. The empty string is tried first.
    if (PKCS12_verify_mac(p12.get(), used, used_length) == 1) {
      mac_verified = true;
    } else if (pass.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1) {
      // The form that matched the MAC is kept for every decryption that follows; used_length is
      // already 0.
      used = nullptr;
      mac_verified = true;
    } else {
      // A digest the library lacks fails the check just as a wrong passphrase does, and only the
      // error queue tells them apart.
      const bool unsupported = unsupported_algorithm();
      return std::unexpected(unsupported ? unreadable_encryption() : wrong_passphrase());
    }
  }
  Owned<STACK_OF(PKCS7)> safes(PKCS12_unpack_authsafes(p12.get()));
  if (!safes) {
    ERR_clear_error();
    return std::unexpected(not_pkcs12());
  }
  Bags bags;
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    // Each safe's contents are freed at the end of its round. That is sound because walk copies
    // the keys and ids and holds its own certificate references.
    Owned<STACK_OF(PKCS12_SAFEBAG)> contents;
    switch (OBJ_obj2nid(safe->type)) {
      case NID_pkcs7_data:
        contents.reset(PKCS12_unpack_p7data(safe));
        if (!contents) return std::unexpected(not_pkcs12());
        break;
      case NID_pkcs7_encrypted: {
        const PKCS7_ENC_CONTENT* sealed =
            safe->d.encrypted != nullptr ? safe->d.encrypted->enc_data : nullptr;
        if (sealed == nullptr || sealed->algorithm == nullptr) return std::unexpected(not_pkcs12());
        // Each encrypted safe has a derivation of its own, charged apart from those of the sealed
        // keys inside it.
        if (!work.take(sealed->algorithm)) return std::unexpected(unreadable_encryption());
        ERR_clear_error();
        contents.reset(PKCS12_unpack_p7encdata(safe, used, used_length));
        if (!contents) return std::unexpected(decryption_failure(mac_verified));
        break;
      }
      default:
        continue;  // enveloped contents and the like hold no identity this reader keeps
    }
    if (auto walked = walk(bags, contents.get(), used, used_length, mac_verified, work, 0);
        !walked) {
      ERR_clear_error();
      return std::unexpected(std::move(walked.error()));
    }
  }
  ERR_clear_error();
  // The counts are checked only after all the safes are read, since the key and its certificates
  // may lie in different ones.
  if (bags.keys.empty()) {
    return std::unexpected(invalid(
        "The file holds no private key. Add its certificates as a CA certificate in PEM, or "
        "export the file again with the key."));
  }
  if (bags.keys.size() > 1) {
    return std::unexpected(invalid(
        "The file holds more than one private key. Export only the identity this host needs."));
  }
  // Plain pointers into bags, which therefore stays alive until the PEM is written.
  const auto chain = chain_for(bags.keys.front(), bags);
  if (chain.empty()) {
    return std::unexpected(invalid(
        "The file holds a private key without its certificate. Export the file again with the "
        "certificate."));
  }
  Pkcs12Pem out;
  for (X509* x509 : chain) {
    const auto der = der_of(x509);
    if (der.empty()) return std::unexpected(not_pkcs12());
    append_pem(out.chain, "CERTIFICATE", der);
  }
  append_pem(out.key, "PRIVATE KEY", bags.keys.front().der);
  std::fill(bags.keys.front().der.begin(), bags.keys.front().der.end(), std::uint8_t{0});
  return out;
}

// Checks and stores one certificate, whether typed in as PEM or taken from a PKCS#12 file. All
// checks come before the first write, so a refused certificate leaves nothing behind. The row goes
// to the store and the private key to the secret store, under a name made from the row's id.
Outcome<StoredCertificate> add(const App& app, AddArgs args) {
  const std::string name(api_core::text::trim_white_space(args.name));
  if (name.empty()) co_return std::unexpected(invalid("Give the certificate a name."));
  const std::string host(api_core::text::trim_white_space(args.host));
  if (!helpers::host_pattern_is_valid(host)) {
    co_return std::unexpected(invalid(
        "Give a host pattern such as api.example.com, *.example.com or localhost:8443, without a "
        "scheme or path."));
  }
  auto chain = helpers::parse_certificates(args.certificate);
  if (!chain) co_return std::unexpected(engine(chain.error()));
  std::optional<std::string> key_text;
  // The kind and the key have to agree: a client certificate must bring a key and a CA certificate
  // must not.
  if (!args.key) {
    if (args.kind == CertificateKind::client) {
      co_return std::unexpected(invalid("A client certificate needs its private key."));
    }
  } else {
    if (args.kind == CertificateKind::ca) {
      co_return std::unexpected(invalid("A CA certificate is added without a key."));
    }
    key_text = std::string(api_core::text::trim_white_space(*args.key));
    // A key of nothing but white space gets the same answer as a missing one.
    if (key_text->empty()) {
      co_return std::unexpected(invalid("A client certificate needs its private key."));
    }
    auto key = helpers::parse_private_key(*key_text);
    if (!key) co_return std::unexpected(engine(key.error()));
    if (auto fits = helpers::check_identity(*chain, *key); !fits) {
      co_return std::unexpected(engine(fits.error()));
    }
  }
  // Subject and expiry are taken from the first certificate given, which for an imported file is
  // the leaf that chain_for puts in front.
  auto facts = helpers::facts(chain->front());
  if (!facts) co_return std::unexpected(engine(facts.error()));

  // The stored PEM is written anew from the parsed certificates, so text around the blocks in the
  // input isn't kept.
  StoredCertificate row{api_core::uuid::Uuid::new_v4(), stored_kind(args.kind), name, host,
                        facts->subject, facts->expires, helpers::to_pem(*chain)};
  // Named so that it lives until the coroutine ends, spanning the row, the key and the undoing of
  // the row.
  const CertificatesLoaded::Change change(app.certificates_loaded);
  const auto workspace = app.store.workspace();
  auto inserting = app.store.insert_certificate(workspace, row);
  auto inserted = co_await std::move(inserting);
  if (!inserted) co_return std::unexpected(CommandError::from_store(inserted.error()));
  if (key_text) {
    // The task owns everything it uses: its own handle to the secret store, the name and the key
    // text, which is moved out of key_text.
    auto writing = api_runtime::spawn_blocking(
        [secrets = app.secrets, name = key_name(row.id), value = std::move(*key_text)] {
          return secrets->set(name, value);
        });
    auto written = co_await std::move(writing);
    // Without its key a client certificate is of no use, so the row is taken back. The result of
    // that is dropped, and the caller hears of the secret store's failure, the cause of it all.
    if (!written) {
      auto undoing = app.store.delete_certificate(workspace, row.id);
      (void)co_await std::move(undoing);
      co_return std::unexpected(error::storage_failure(written.error()));
    }
  }
  co_return row;
}

}  // namespace api_app::commands::certificates

namespace api_app::commands {

// Gives the members a client sees, in this order; the PEM is left out. An expiry that can't be
// written as RFC 3339 fails the encoding.
std::expected<nlohmann::ordered_json, error::CommandError> encode_certificate_result(
    const certificates::StoredCertificate& certificate) {
  auto expires = certificate.expires.format_rfc3339();
  if (!expires) return std::unexpected(error::result_not_encoded(expires.error()));
  return nlohmann::ordered_json{
      {"id", certificate.id.to_string()},
      {"kind", certificate.kind == store::certificates::CertificateKind::ca ? "ca" : "client"},
      {"name", certificate.name},
      {"host", certificate.host},
      {"subject", certificate.subject},
      {"expires", std::move(*expires)}};
}

namespace {

CommandOutcome certificate_answer(std::expected<nlohmann::ordered_json, error::CommandError> view) {
  if (!view) return std::unexpected(std::move(view.error()));
  return ordered_answer(*view);
}

}  // namespace

}  // namespace api_app::commands

namespace api_app::commands::bodies {

using error::CommandError;
using error::CommandErrorKind;

Body certificates_list(const App& app) {
  auto listing = app.store.certificates(app.store.workspace());
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(CommandError::from_store(listed.error()));
  Ordered out = Ordered::array();
  for (const auto& row : *listed) {
    auto item = encode_certificate_result(row);
    // One row that can't be encoded fails the whole list instead of being left out of it.
    if (!item) co_return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  co_return ordered_answer(out);
}

Body certificate_add(const App& app, certificates::AddArgs args) {
  auto adding = certificates::add(app, std::move(args));
  auto added = co_await std::move(adding);
  if (!added) co_return std::unexpected(std::move(added.error()));
  co_return certificate_answer(encode_certificate_result(*added));
}

Body certificate_import(const App& app, certificates::ImportArgs args) {
  // Measured on the base64 text, before memory is spent on decoding it. Four characters carry
  // three bytes, so the file itself is at most about three quarters of this limit.
  if (args.file.size() > certificates::kMaxImportText) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::invalid,
        "The file is over 1 MB, too large for a PKCS#12 file with one identity. Check that it is "
        "the .p12 or .pfx file you exported."));
  }
  auto bytes = api_core::base64::decode(args.file);
  if (!bytes) {
    co_return std::unexpected(
        CommandError(CommandErrorKind::invalid, "The file did not arrive intact. Choose it again."));
  }
  using Read = std::expected<certificates::Pkcs12Pem, CommandError>;
  // Stays empty only if the reading threw. That keeps three endings apart: stopped by an
  // exception, refused with an error, or read.
  std::optional<Read> read;
  std::string stopped;
  try {
    // The decoded bytes and the passphrase move into the task, so it doesn't depend on this
    // coroutine's frame.
    auto reading = api_runtime::spawn_blocking(
        [file = std::move(*bytes), passphrase = std::move(args.passphrase)]() -> Read {
          return certificates::read_pkcs12(
              std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()),
              passphrase);
        });
    read.emplace(co_await std::move(reading));
  } catch (const std::exception& e) {
    stopped = e.what();
  } catch (...) {
    stopped = "unknown failure";
  }
  if (!read) {
    co_return std::unexpected(
        CommandError(CommandErrorKind::engine, fmt::format("Reading the file stopped: {}.", stopped)));
  }
  if (!*read) co_return std::unexpected(std::move(read->error()));
  // From here an imported identity takes the same path as a typed one, so the host, the name and
  // the match of key and certificate are checked by add.
  certificates::AddArgs add{certificates::CertificateKind::client, std::move(args.name),
                            std::move(args.host), std::move((*read)->chain),
                            std::move((*read)->key)};
  auto adding = certificates::add(app, std::move(add));
  auto added = co_await std::move(adding);
  if (!added) co_return std::unexpected(std::move(added.error()));
  co_return certificate_answer(encode_certificate_result(*added));
}

// Deletes the row first and the key second, so a failed row deletion leaves the certificate and
// its key together. The key's removal is asked for whatever the kind, because the arguments carry
// only an id.
Body certificate_delete(const App& app, certificates::IdArgs args) {
  const CertificatesLoaded::Change change(app.certificates_loaded);
  auto deleting = app.store.delete_certificate(app.store.workspace(), args.id);
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return std::unexpected(CommandError::from_store(deleted.error()));
  auto removing = api_runtime::spawn_blocking(
      [secrets = app.secrets, name = certificates::key_name(args.id)] {
        return secrets->remove(name);
      });
  auto removed = co_await std::move(removing);
  if (!removed) co_return std::unexpected(error::storage_failure(removed.error()));
  co_return *deleted;
}

}  // namespace api_app::commands::bodies
