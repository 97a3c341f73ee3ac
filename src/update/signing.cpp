/*
 * Wraps libsodium for the update code: hex encoding, SHA-256 digests, Ed25519 detached signatures
 * and key pairs. Each function that calls into libsodium first calls EnsureSodium, which starts
 * the library once per process and throws if that failed. ReleasePublicKey decodes the built-in
 * key on first use and throws logic_error if it is malformed.
 */
#include "update/signing.h"

#include <sodium.h>

#include <stdexcept>

namespace quorvane::update {
namespace {

void EnsureSodium() {
  // A function-local static is initialised once, even under concurrent first calls. A failed start
  // is remembered, so every later call throws as well.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("the signature library could not start");
}

}  // namespace

const PublicKey& ReleasePublicKey() {
  // Public half of the release signing key; its secret half never enters
  // the repository.
  static const PublicKey key = [] {
    std::optional<PublicKey> k = PublicKeyFromHex(QUORVANE_RELEASE_PUBLIC_KEY);
    if (!k) throw std::logic_error("the built-in release key is damaged");
    return *k;
  }();
  return key;
}

// Two digits per byte, high nibble first. For example, 0x3A gives "3a".
std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> FromHex(std::string_view hex, std::size_t bytes) {
  // The length is checked before any digit, so a 32-byte value needs exactly 64 characters. Both
  // letter cases are accepted, and any other character gives nullopt.
  if (hex.size() != bytes * 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) {
    int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Example: "3a" gives hi 3 and lo 10, so the byte is 3 * 16 + 10 = 58.
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::optional<PublicKey> PublicKeyFromHex(std::string_view hex) {
  std::optional<std::string> raw = FromHex(hex, kPublicKeyBytes);
  if (!raw) return std::nullopt;
  PublicKey key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

std::string Sha256Hex(std::string_view data) {
  EnsureSodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return ToHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool VerifySignature(std::string_view message, std::string_view signature, const PublicKey& key) {
  EnsureSodium();
  // A signature of the wrong size is refused here, before libsodium reads a fixed 64 bytes from
  // it.
  if (signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

std::optional<std::string> Sign(std::string_view message, std::string_view secret_key) {
  EnsureSodium();
  // A key of any other length gives nullopt rather than a signature.
  if (secret_key.size() != crypto_sign_SECRETKEYBYTES) return std::nullopt;
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(secret_key.data()));
  return signature;
}

std::pair<std::string, std::string> NewKeyPair() {
  EnsureSodium();
  std::string pk(crypto_sign_PUBLICKEYBYTES, '\0'), sk(crypto_sign_SECRETKEYBYTES, '\0');
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()),
                      reinterpret_cast<unsigned char*>(sk.data()));
  return {pk, sk};
}

}  // namespace quorvane::update
