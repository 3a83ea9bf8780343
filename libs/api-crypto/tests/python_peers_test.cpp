// Seals and wraps crossed with independent implementations: Debian's python3-nacl (libsodium's
// XChaCha20-Poly1305) opens and makes sealed values, python3-cryptography (X25519, HKDF,
// ChaCha20-Poly1305) opens and makes wrapped keys, and recovery keys are written by Python's own
// Base32 with the alphabet swapped for Crockford's.

#include <gtest/gtest.h>

#include <filesystem>

#include "api_crypto/key_pair.hpp"
#include "hex.hpp"
#include "loopback_servers.hpp"

namespace QUENLADE_FILE_ID {

using namespace crypto_test;
namespace c = api_crypto;
namespace lb = api_engine::loopback;
using c::data_key::DataKey;
using c::key_pair::KeyPair;

// Each run does one operation: argv[1] names it, the other arguments arrive as hex, and the answer
// is printed as one line of hex. A sealed value is a byte 1, the version as 4 big-endian bytes, a
// 24-byte nonce, then ciphertext and tag, hence the slices at 5 and 29. Every field of the
// associated data carries an 8-byte length, so bytes cannot move from one field to the next
// unnoticed. Wrapping can use an all-zero nonce because each wrap derives its key from a new
// ephemeral key.
constexpr std::string_view kPeer = R"PY(
import base64, hashlib, struct, sys
import nacl.bindings as na
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

def ad(label, number, fields):
    out = label + struct.pack(">I", number)
    for f in fields:
        out += struct.pack(">Q", len(f)) + f
    return out

def raw(public):
    return public.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)

def wrapping_key(shared, eph, recipient):
    return HKDF(hashes.SHA256(), 32, eph + recipient, b"quenlad-wrap/1").derive(shared)

op, args = sys.argv[1], [bytes.fromhex(a) for a in sys.argv[2:]]
if op == "open":
    key, sealed, w, e, v = args
    version = struct.unpack(">I", sealed[1:5])[0]
    out = na.crypto_aead_xchacha20poly1305_ietf_decrypt(
        sealed[29:], ad(b"xltusgs-nwnpjl/5", version, [w, e, v]), sealed[5:29], key)
elif op == "seal":
    key, version, value, w, e, v = args
    version = int(version.decode())
    nonce = na.randombytes(24)
    out = bytes([1]) + struct.pack(">I", version) + nonce + \
        na.crypto_aead_xchacha20poly1305_ietf_encrypt(
            value, ad(b"xltusgs-nwnpjl/5", version, [w, e, v]), nonce, key)
elif op == "unwrap":
    secret, version, context, wrapped = args
    own = X25519PrivateKey.from_private_bytes(secret)
    eph = wrapped[1:33]
    shared = own.exchange(X25519PublicKey.from_public_bytes(eph))
    key = wrapping_key(shared, eph, raw(own.public_key()))
    out = ChaCha20Poly1305(key).decrypt(bytes(12), wrapped[33:],
                                        ad(b"quenlad-wrap/1", int(version.decode()), [context]))
elif op == "wrap":
    recipient, version, context, data_key = args
    eph = X25519PrivateKey.generate()
    eph_public = raw(eph.public_key())
    shared = eph.exchange(X25519PublicKey.from_public_bytes(recipient))
    key = wrapping_key(shared, eph_public, recipient)
    out = bytes([1]) + eph_public + ChaCha20Poly1305(key).encrypt(
        bytes(12), data_key, ad(b"quenlad-wrap/1", int(version.decode()), [context]))
elif op == "recovery":
    (secret,) = args
    text = base64.b32encode(secret + hashlib.sha256(secret).digest()[:3]).decode()
    text = text.translate(str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567",
                                        "0123456789ABCDEFGHJKMNPQRSTVWXYZ"))
    out = "-".join(text[i:i + 4] for i in range(0, len(text), 4)).encode()
print(out.hex())
)PY";

// A missing interpreter or a failed import prints nothing on standard output, so only a complete
// set of peers gives exactly "1" and a newline.
bool have_python_peers() {
  return lb::run("/usr/bin/python3 -c 'import nacl, cryptography; print(1)' 2>/dev/null") == "1\n";
}

// Writes the Python script to a folder of its own for each test and runs it once per question,
// passing bytes as hex in both directions.
class CryptoPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test reaches
    // `peer` without the script on disk.
    if (!have_python_peers()) GTEST_SKIP() << "python3-nacl and python3-cryptography are needed";
    lb::write_file(dir_ / "peer.py", kPeer);
  }
  // The peer's answer as bytes; empty when it refused.
  c::Bytes peer(const std::string& op, std::initializer_list<std::string> args) {
    std::string command = "/usr/bin/python3 " + (dir_ / "peer.py").string() + " " + op;
    // The quotes keep an empty argument in place. The empty value of the first test becomes '',
    // and without it the script would unpack five arguments into six names and fail.
    for (const auto& a : args) command += " '" + a + "'";
    // A refusal is a Python exception: its traceback goes to the dropped standard error and
    // nothing reaches standard output.
    std::string out = lb::run(command + " 2>/dev/null");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return unhex(out);
  }
  // Numbers travel as text too: h("12") is "3132", which the script decodes to the digits 12 and
  // parses as an integer.
  static std::string h(std::string_view text) { return hex(view(text)); }

  lb::TempDir dir_;
};

constexpr std::string_view kW = "0b5a6f0e-1c2d-4e3f-8a9b-0c1d2e3f4a5b";
constexpr std::string_view kE = "7d8e9f00-1112-4314-9516-171819202122";

TEST_F(CryptoPeers, SealedValuesCrossBothWays) {
  // The 7 has to agree with the h("7") given to "seal" below, since the version is part of the
  // associated data. "open" is not told it and reads it from bytes 1 to 4 of the sealed value.
  const DataKey key = DataKey::generate(7);
  // The empty value leaves only the tag after the nonce; the other holds a two-byte letter, so its
  // size counts bytes, not characters.
  for (const std::string_view value : {std::string_view(), std::string_view("p@ss wörd")}) {
    auto sealed = key.encrypt({kW, kE, "token"}, value);
    ASSERT_TRUE(sealed);
    const auto opened = peer("open", {hex(key.bytes()), hex(*sealed), h(kW), h(kE), h("token")});
    EXPECT_EQ(std::string(opened.begin(), opened.end()), value);

    const auto made = peer("seal", {hex(key.bytes()), h("7"), h(value), h(kW), h(kE), h("token")});
    // 45 is 1 byte of format, 4 of version, 24 of nonce and 16 of tag. A refusing peer gives size
    // 0 and stops the test here, before `decrypt` sees it.
    ASSERT_EQ(made.size(), 45 + value.size());
    auto back = key.decrypt({kW, kE, "token"}, made);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, value);
  }
}

TEST_F(CryptoPeers, WrappedKeysCrossBothWays) {
  const KeyPair device = KeyPair::generate();
  const DataKey key = DataKey::generate(12);
  // The context kW and the version 12 are authenticated but do not appear in the wrapped bytes, so
  // the opening side must be given both again.
  auto wrapped = key.wrap_for(kW, device.public_key());
  ASSERT_TRUE(wrapped);
  // The peer gets only the secret key and computes the public half itself, which it needs for the
  // HKDF salt: ephemeral key first, then recipient.
  EXPECT_EQ(hex(peer("unwrap", {hex(device.secret()), h("12"), h(kW), hex(*wrapped)})),
            hex(key.bytes()));

  const auto made = peer("wrap", {hex(device.public_key()), h("12"), h(kW), hex(key.bytes())});
  // 81 is 1 byte of format, 32 of ephemeral public key, 32 of data key and 16 of tag.
  ASSERT_EQ(made.size(), 81u);
  auto opened = device.unwrap_data_key(kW, 12, made);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->bytes(), key.bytes());
}

// A 32-byte secret plus the first 3 bytes of its SHA-256 makes 35 bytes, or 280 bits: exactly 56
// Base32 characters with no padding, written as 14 groups of four joined by hyphens.
TEST_F(CryptoPeers, RecoveryKeysMatchAnIndependentBase32) {
  // The secrets are random, so several rounds put more of the 32 alphabet characters to the test.
  for (int i = 0; i < 4; ++i) {
    const KeyPair pair = KeyPair::generate();
    const auto text = peer("recovery", {hex(pair.secret())});
    EXPECT_EQ(std::string(text.begin(), text.end()), pair.to_recovery_key());
  }
}

}  // namespace QUENLADE_FILE_ID
