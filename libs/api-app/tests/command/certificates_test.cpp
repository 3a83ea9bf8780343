// The certificate commands over a real store, with certificates and PKCS#12 files made by the
// openssl command-line tool (and one built with the library where the tool cannot make it).

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "api_app/commands/certificates.hpp"
#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_engine/transport/certificates.hpp"
#include "store_app.hpp"

namespace api_app::commands::certificates {
namespace QUENLADE_FILE_ID {

using api_core::uuid::Uuid;
using command_test::StoreApp;
using command_test::wire;
using nlohmann::json;
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Made once for the program: a CA, a leaf it signed, an unrelated self-signed certificate, their
// keys, and the PKCS#12 files.
struct Material {
  fs::path dir;
  bool made = false;

  Material() {
    dir = fs::temp_directory_path() / ("api_app_certificates-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string steps[] = {
        "openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -subj '/CN=Test CA' -days 3650",
        "openssl req " + ec + " -keyout leaf.key -out leaf.csr -subj '/O=Example/CN=api.example.com'",
        "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem "
        "-days 365",
        "openssl req -x509 " + ec + " -keyout other.key -out other.pem -subj '/CN=other' -days 30",
        "openssl pkey -in leaf.key -aes256 -passout pass:pw -out leaf-encrypted.key",
        "openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile ca.pem -passout pass:secret "
        "-out aes.p12",
        "openssl pkcs12 -export -descert -inkey leaf.key -in leaf.pem -certfile ca.pem "
        "-passout pass:secret -out des.p12",
        "openssl pkcs12 -export -legacy -inkey leaf.key -in leaf.pem -certfile ca.pem "
        "-passout pass:secret -out legacy.p12",
        "openssl pkcs12 -export -nokeys -in leaf.pem -certfile ca.pem -passout pass:secret "
        "-out nokeys.p12",
        "openssl pkcs12 -export -inkey leaf.key -in leaf.pem -passout pass: -out empty.p12",
    };
    for (const std::string& step : steps) {
      const std::string line = "cd '" + dir.string() + "' && " + step + " >/dev/null 2>&1";
      if (std::system(line.c_str()) != 0) {
        ADD_FAILURE() << "could not run: " << step;
        return;
      }
    }
    made = true;
  }
  ~Material() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string text(std::string_view name) const { return slurp(dir / name); }
  std::string base64(std::string_view name) const { return api_core::base64::encode(text(name)); }
};

const Material& material() {
  static const Material m;
  return m;
}

json client(std::string name, std::string certificate, std::string key) {
  return {{"kind", "client"}, {"name", std::move(name)}, {"host", "api.example.com"},
          {"certificate", std::move(certificate)}, {"key", std::move(key)}};
}

std::vector<StoredCertificate> rows(StoreApp& s) {
  auto listed = s.wait(s.app->store.certificates(s.app->store.workspace()));
  EXPECT_TRUE(listed.has_value());
  return listed.value_or(std::vector<StoredCertificate>{});
}

std::string chain_pem(std::string_view pem) {
  auto parsed = api_engine::transport::certificates::parse_certificates(pem);
  EXPECT_TRUE(parsed.has_value());
  return api_engine::transport::certificates::to_pem(*parsed);
}

TEST(CertificateCommands, APemPairIsStoredWithItsChainAndItsKeyInTheSecretStore) {
  const Material& m = material();
  ASSERT_TRUE(m.made);
  StoreApp s;
  EXPECT_EQ(s.ok("certificates_list"), json::array());
  json args = client("  Staging client ", m.text("leaf.pem") + m.text("ca.pem"), m.text("leaf.key"));
  args["host"] = " *.example.com\t";
  const json view = s.ok("certificate_add", args);
  ASSERT_TRUE(view.is_object());
  const std::string id = view["id"];
  ASSERT_TRUE(Uuid::parse(id).has_value());
  EXPECT_EQ(view.dump(),
            json({{"expires", view["expires"]}, {"host", "*.example.com"}, {"id", id},
                  {"kind", "client"}, {"name", "Staging client"},
                  {"subject", "O=Example, CN=api.example.com"}})
                .dump());
  EXPECT_TRUE(api_core::time::OffsetDateTime::parse_rfc3339(view["expires"].get<std::string>()));
  // The caller reads the view's members in the order the view declares them.
  const std::vector<std::string> members{"id", "kind", "name", "host", "subject", "expires"};
  EXPECT_EQ(command_test::members_in_text(command_test::answer(*s.app, "certificates_list"), "/0"),
            members);
  EXPECT_EQ(
      command_test::members_in_text(command_test::answer(
          *s.app, "certificate_add", client("Second", m.text("leaf.pem"), m.text("leaf.key")))),
      members);
  ASSERT_EQ(s.ok("certificate_delete", {{"id", s.ok("certificates_list")[1]["id"]}}), true);

  const auto stored = rows(s);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].certificate, chain_pem(m.text("leaf.pem") + m.text("ca.pem")));
  EXPECT_EQ(stored[0].certificate.find("-----BEGIN CERTIFICATE-----", 30) != std::string::npos, true);
  EXPECT_EQ(s.secrets->value("certificate/" + id),
            std::string(api_core::text::trim_white_space(m.text("leaf.key"))));

  // A CA certificate goes without a key; the list keeps the order of adding.
  const json ca = s.ok("certificate_add", {{"kind", "ca"}, {"name", "Root"}, {"host", "localhost:8443"},
                                           {"certificate", m.text("ca.pem")}, {"key", nullptr}});
  EXPECT_EQ(ca["kind"], "ca");
  EXPECT_FALSE(s.secrets->value("certificate/" + ca["id"].get<std::string>()).has_value());
  EXPECT_EQ(s.ok("certificates_list"), json::array({view, ca}));

  // Names are unique per workspace: the same trimmed name conflicts here, not elsewhere.
  EXPECT_EQ(s.fails("certificate_add", client("Staging client", m.text("leaf.pem"), m.text("leaf.key"))),
            wire("conflict",
                 "A certificate named Staging client was changed elsewhere. Reload it and try again."));
  EXPECT_EQ(rows(s).size(), 2u);
  const auto here = s.app->store.workspace();
  s.app->store.enter(Uuid::new_v4());
  s.ok("certificate_add", client("Staging client", m.text("leaf.pem"), m.text("leaf.key")));
  s.app->store.enter(here);

  // Deleting removes row and key; an unknown id answers false.
  EXPECT_EQ(s.ok("certificate_delete", {{"id", id}}), true);
  EXPECT_FALSE(s.secrets->value("certificate/" + id).has_value());
  EXPECT_EQ(s.ok("certificate_delete", {{"id", id}}), false);
  EXPECT_EQ(s.ok("certificates_list"), json::array({ca}));
  const json again = s.ok("certificate_add", client("Again", m.text("leaf.pem"), m.text("leaf.key")));
  EXPECT_EQ(s.ok("certificates_list"), json::array({ca, again}));
}

TEST(CertificateCommands, RefusalsNameWhatIsWrong) {
  const Material& m = material();
  ASSERT_TRUE(m.made);
  StoreApp s;
  const std::string host_message =
      "Give a host pattern such as api.example.com, *.example.com or localhost:8443, without a "
      "scheme or path.";
  const std::string leaf = m.text("leaf.pem");
  const std::string key = m.text("leaf.key");
  struct Case {
    const char* what;
    json args;
    std::string message;  // of kind invalid; empty: only the frame is checked
    std::string starts_with = {};
  };
  auto with = [&](json a, const char* member, json value) {
    a[member] = std::move(value);
    return a;
  };
  const json good = client("Client", leaf, key);
  json no_key = good;
  no_key.erase("key");
  std::vector<Case> cases = {
      {"blank name", with(good, "name", " \u3000"), "Give the certificate a name."},
      {"scheme", with(good, "host", "https://api.example.com"), host_message},
      {"path", with(good, "host", "api.example.com/v1"), host_message},
      {"user", with(good, "host", "me@api.example.com"), host_message},
      {"blank host", with(good, "host", "  "), host_message},
      {"no PEM", with(good, "certificate", "hello"), "",
       "The certificate was refused: the file holds no PEM certificate"},
      {"client without key", no_key, "A client certificate needs its private key."},
      {"client with null key", with(good, "key", nullptr), "A client certificate needs its private key."},
      {"client with blank key", with(good, "key", " \n"), "A client certificate needs its private key."},
      {"ca with a key", with(with(good, "kind", "ca"), "key", ""), "A CA certificate is added without a key."},
      {"someone else's key", with(good, "key", m.text("other.key")), "",
       "The key was refused: the key does not fit the certificate: "},
      {"encrypted key", with(good, "key", m.text("leaf-encrypted.key")), "",
       "The key was refused: no unencrypted private key could be read: "},
  };
  for (const Case& c : cases) {
    auto r = command_test::call(*s.app, "certificate_add", c.args);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind(), api_app::error::CommandErrorKind::invalid) << c.what;
    if (!c.message.empty()) { EXPECT_EQ(r.error().message(), c.message) << c.what; }
    if (!c.starts_with.empty()) {
      EXPECT_EQ(r.error().message().rfind(c.starts_with, 0), 0u) << c.what << ": " << r.error().message();
      EXPECT_EQ(r.error().message().back(), '.') << c.what;
    }
  }
  // Host patterns that are accepted.
  for (const char* host : {"*.example.com", "localhost:8443", "api.example.com", "[::1]:8443"}) {
    json args = with(good, "name", host);
    args["host"] = host;
    EXPECT_EQ(s.ok("certificate_add", args)["host"], host);
  }
  EXPECT_EQ(rows(s).size(), 4u);
}

TEST(CertificateCommands, AKeyThatCannotBeWrittenTakesItsRowBackOut) {
  const Material& m = material();
  ASSERT_TRUE(m.made);
  StoreApp s;
  s.secrets->fail_sets_after = 0;
  EXPECT_EQ(s.fails("certificate_add", client("Client", m.text("leaf.pem"), m.text("leaf.key"))),
            wire("storage", "the keychain is locked"));
  EXPECT_TRUE(rows(s).empty());
  s.secrets->fail_sets_after = -1;
  s.ok("certificate_add", client("Client", m.text("leaf.pem"), m.text("leaf.key")));

  // A failed key removal has already removed the row; deleting again removes the key.
  const std::string id = rows(s).at(0).id.to_string();
  s.secrets->fail_removes_after = 0;
  EXPECT_EQ(s.fails("certificate_delete", {{"id", id}}), wire("storage", "the keychain is locked"));
  EXPECT_TRUE(rows(s).empty());
  EXPECT_TRUE(s.secrets->value("certificate/" + id).has_value());
  s.secrets->fail_removes_after = -1;
  EXPECT_EQ(s.ok("certificate_delete", {{"id", id}}), false);
  EXPECT_FALSE(s.secrets->value("certificate/" + id).has_value());
}

json import_args(std::string file, std::string passphrase = "secret") {
  return {{"name", "Imported"}, {"host", "api.example.com"}, {"file", std::move(file)},
          {"passphrase", std::move(passphrase)}};
}

TEST(CertificateImport, FilesFromTheToolAreReadOrRefusedByWhatTheyHold) {
  const Material& m = material();
  ASSERT_TRUE(m.made);
  const std::string chain = chain_pem(m.text("leaf.pem") + m.text("ca.pem"));
  for (const char* file : {"aes.p12", "des.p12"}) {
    StoreApp s;
    const json view = s.ok("certificate_import", import_args(m.base64(file)));
    ASSERT_TRUE(view.is_object()) << file;
    EXPECT_EQ(view["kind"], "client");
    EXPECT_EQ(view["subject"], "O=Example, CN=api.example.com");
    ASSERT_EQ(rows(s).size(), 1u);
    EXPECT_EQ(rows(s)[0].certificate, chain) << file;
    const auto key = s.secrets->value("certificate/" + view["id"].get<std::string>());
    ASSERT_TRUE(key.has_value()) << file;
    EXPECT_EQ(key->rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << *key;
    // The same key as the tool wrote it, trimmed as every added key is.
    EXPECT_EQ(*key, api_core::text::trim_white_space(m.text("leaf.key"))) << file;
  }
  {
    // Written with the empty passphrase.
    const std::string empty = m.text("empty.p12");
    auto opened = read_pkcs12(
        std::span(reinterpret_cast<const std::uint8_t*>(empty.data()), empty.size()), "");
    ASSERT_TRUE(opened.has_value()) << opened.error().wire();
    EXPECT_EQ(opened->chain, chain_pem(m.text("leaf.pem")));
  }
  struct Case {
    const char* file;
    const char* passphrase;
    const char* kind;
    const char* message;
  };
  const Case cases[] = {
      {"legacy.p12", "secret", "invalid",
       "The file is encrypted in a way Quenlade can't read. Export it again with AES-256 or 3DES."},
      {"nokeys.p12", "secret", "invalid",
       "The file holds no private key. Add its certificates as a CA certificate in PEM, or export "
       "the file again with the key."},
      {"aes.p12", "wrong", "denied", "That passphrase doesn't open the file. Check it and try again."},
      {"aes.p12", "", "denied", "That passphrase doesn't open the file. Check it and try again."},
      {"leaf.pem", "secret", "invalid",
       "The file couldn't be read as PKCS#12. Check that it is a .p12 or .pfx file."},
  };
  StoreApp s;
  for (const Case& c : cases) {
    EXPECT_EQ(s.fails("certificate_import", import_args(m.base64(c.file), c.passphrase)),
              wire(c.kind, c.message))
        << c.file;
  }
  // The file is read before the name and host are checked.
  json args = import_args(m.base64("aes.p12"));
  args["name"] = " ";
  EXPECT_EQ(s.fails("certificate_import", args), wire("invalid", "Give the certificate a name."));
  args = import_args(m.base64("legacy.p12"));
  args["name"] = " ";
  EXPECT_EQ(s.fails("certificate_import", args),
            wire("invalid",
                 "The file is encrypted in a way Quenlade can't read. Export it again with AES-256 "
                 "or 3DES."));
  EXPECT_TRUE(rows(s).empty());
}

TEST(CertificateImport, TheFileTextIsBoundedAndMustBeCanonicalBase64) {
  StoreApp s;
  const std::string unreadable =
      wire("invalid", "The file couldn't be read as PKCS#12. Check that it is a .p12 or .pfx file.");
  const std::string too_large = wire(
      "invalid",
      "The file is over 1 MB, too large for a PKCS#12 file with one identity. Check that it is the "
      ".p12 or .pfx file you exported.");
  const std::string broken = wire("invalid", "The file did not arrive intact. Choose it again.");
  EXPECT_EQ(s.fails("certificate_import", import_args(std::string(1'333'336, 'A'))), unreadable);
  EXPECT_EQ(s.fails("certificate_import", import_args(std::string(1'333'337, 'A'))), too_large);
  EXPECT_EQ(s.fails("certificate_import", import_args(std::string(1'333'340, '!'))), too_large);
  EXPECT_EQ(s.fails("certificate_import", import_args("QUJD\nREVG")), broken);
  EXPECT_EQ(s.fails("certificate_import", import_args("QUJDRA")), broken);
  EXPECT_EQ(s.fails("certificate_import", import_args("QUJDRB==")), broken);
}

// --- files the tool cannot make -----------------------------------------------------------------

struct Pkey {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  explicit Pkey(const Material& m, const char* key_file, const char* cert_file) {
    const std::string k = m.text(key_file);
    const std::string c = m.text(cert_file);
    BIO* kb = BIO_new_mem_buf(k.data(), static_cast<int>(k.size()));
    BIO* cb = BIO_new_mem_buf(c.data(), static_cast<int>(c.size()));
    key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    BIO_free(cb);
  }
  ~Pkey() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
};

// One safe of unencrypted bags, in the order given, with a MAC under `pass`. A bag's local key
// id is its number's text.
struct Bag {
  bool is_key;
  const Pkey* from;
  const char* local_id;  // nullptr: none
};
std::string build_p12(const std::vector<Bag>& bags, const char* pass, int mac_iterations = 2048) {
  STACK_OF(PKCS12_SAFEBAG)* list = nullptr;
  for (const Bag& b : bags) {
    PKCS12_SAFEBAG* bag = b.is_key ? PKCS12_add_key(&list, b.from->key, 0, 1, -1, nullptr)
                                   : PKCS12_add_cert(&list, b.from->cert);
    EXPECT_NE(bag, nullptr);
    if (b.local_id != nullptr) {
      EXPECT_EQ(PKCS12_add_localkeyid(bag, reinterpret_cast<unsigned char*>(const_cast<char*>(b.local_id)),
                                      static_cast<int>(std::strlen(b.local_id))),
                1);
    }
  }
  STACK_OF(PKCS7)* safes = nullptr;
  EXPECT_NE(PKCS12_add_safe(&safes, list, -1, 0, nullptr), 0);
  sk_PKCS12_SAFEBAG_pop_free(list, PKCS12_SAFEBAG_free);
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  EXPECT_NE(p12, nullptr);
  EXPECT_EQ(PKCS12_set_mac(p12, pass, -1, nullptr, 0, mac_iterations, nullptr), 1);
  unsigned char* der = nullptr;
  const int length = i2d_PKCS12(p12, &der);
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  PKCS12_free(p12);
  return out;
}

std::expected<Pkcs12Pem, api_app::error::CommandError> read(const std::string& file,
                                                            std::string_view pass) {
  return read_pkcs12(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()),
                     pass);
}

TEST(CertificateImport, KeysArePairedWithTheirCertificatesByLocalKeyId) {
  const Material& m = material();
  ASSERT_TRUE(m.made);
  const Pkey leaf(m, "leaf.key", "leaf.pem");
  const Pkey other(m, "other.key", "other.pem");
  const Pkey ca(m, "ca.key", "ca.pem");
  ASSERT_TRUE(leaf.key && leaf.cert && other.key && other.cert && ca.cert);

  // Two identities: refused, although a reader of the first key alone would take the file.
  const std::string two = build_p12({{false, &other, "2"}, {true, &other, "2"}, {false, &leaf, "1"},
                                     {true, &leaf, "1"}},
                                    "pw");
  auto refused = read(two, "pw");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().wire(),
            wire("invalid",
                 "The file holds more than one private key. Export only the identity this host "
                 "needs."));

  // The key's certificate is the one with its id, not the first; the CA follows it.
  const std::string one = build_p12({{false, &other, "2"}, {false, &ca, nullptr},
                                     {false, &leaf, "1"}, {true, &leaf, "1"}},
                                    "pw");
  auto opened = read(one, "pw");
  ASSERT_TRUE(opened.has_value()) << opened.error().wire();
  EXPECT_EQ(opened->chain, chain_pem(m.text("leaf.pem") + m.text("ca.pem")));
  EXPECT_EQ(opened->key, m.text("leaf.key"));

  // A derivation beyond any tool's iteration count is not run at all.
  const std::string costly = build_p12({{false, &leaf, "1"}, {true, &leaf, "1"}}, "pw", 1'000'001);
  auto refused_cost = read(costly, "pw");
  ASSERT_FALSE(refused_cost.has_value());
  EXPECT_EQ(refused_cost.error().wire(),
            wire("invalid",
                 "The file is encrypted in a way Quenlade can't read. Export it again with AES-256 "
                 "or 3DES."));

  // A key whose certificate is missing.
  const std::string lone = build_p12({{false, &other, "2"}, {true, &leaf, "1"}}, "pw");
  auto without = read(lone, "pw");
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error().wire(),
            wire("invalid",
                 "The file holds a private key without its certificate. Export the file again with "
                 "the certificate."));
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_app::commands::certificates
