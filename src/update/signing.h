#pragma once
// Ed25519 signatures and SHA-256 digests of release files (libsodium).
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::update {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSecretKeyBytes = 64;
inline constexpr std::size_t kSignatureBytes = 64;

using PublicKey = std::array<unsigned char, kPublicKeyBytes>;

// The public half of the release key, built into the program.
const PublicKey& ReleasePublicKey();

// Lower-case hex; nullopt when `hex` is not exactly `bytes` bytes of hex.
std::string ToHex(std::string_view bytes);
std::optional<std::string> FromHex(std::string_view hex, std::size_t bytes);

std::optional<PublicKey> PublicKeyFromHex(std::string_view hex);

// Lower-case hex SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);

bool VerifySignature(std::string_view message, std::string_view signature, const PublicKey& key);
// `secret_key` holds the 64 bytes of a libsodium Ed25519 secret key.
std::optional<std::string> Sign(std::string_view message, std::string_view secret_key);

// A new key pair: {public, secret} as raw bytes.
std::pair<std::string, std::string> NewKeyPair();

}  // namespace quorvane::update
