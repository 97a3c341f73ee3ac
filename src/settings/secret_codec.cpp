/*
 * Encodes and decodes Base64 with the standard alphabet and '=' padding, and protects secret
 * strings for storage. On Windows, ProtectSecret encrypts with CryptProtectData for the current
 * user and stores kProtectedSecretPrefix followed by the Base64 of the encrypted bytes.
 * UnprotectSecret reverses these steps. A stored string without the prefix is returned unchanged
 * as plain text. On other systems, plain strings still read back, but protecting a secret fails
 * and protected values cannot be read.
 */
#include "settings/secret_codec.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

namespace quorvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // -1 marks any character outside the alphabet, '=' included, which makes Base64Decode reject the
  // text.
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each 3 bytes form 24 bits, which are split into four 6-bit indexes into kAlphabet.
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One leftover byte gives 2 characters and "==", and two give 3 characters and "=". For example,
  // "M" (77) gives indexes 19 and 16, that is "TQ==".
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // Only whole groups of 4 characters are accepted. Empty text decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts only in the last group. An '=' anywhere else reaches DecodeChar and fails.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Padding positions count as zero bits, and only 3 minus pad bytes are kept: "TQ==" gives
      // pad 2 and one byte, 77.
      int d = (k >= 4 - static_cast<size_t>(pad)) ? 0 : DecodeChar(text[i + k]);
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<unsigned>(d);
    }
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

bool IsProtectedSecret(std::string_view stored) {
  return stored.substr(0, kProtectedSecretPrefix.size()) == kProtectedSecretPrefix;
}

#ifdef _WIN32

std::optional<std::string> ProtectSecret(std::string_view plain, std::string* error) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  // CRYPTPROTECT_UI_FORBIDDEN fails instead of showing a prompt, so this can run without a user
  // present.
  if (!CryptProtectData(&in, L"Quorvane", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    if (error) *error = "cannot protect the secret: error " + std::to_string(GetLastError());
    return std::nullopt;
  }
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return std::string(kProtectedSecretPrefix) + Base64Encode(bytes);
}

std::optional<std::string> UnprotectSecret(std::string_view stored, std::string* error) {
  // Values stored before protection was used, or without it, have no prefix and are read as plain
  // text.
  if (!IsProtectedSecret(stored)) return std::string(stored);
  std::optional<std::string> bytes = Base64Decode(stored.substr(kProtectedSecretPrefix.size()));
  if (!bytes) {
    if (error) *error = "the protected secret is damaged";
    return std::nullopt;
  }
  DATA_BLOB in{static_cast<DWORD>(bytes->size()), reinterpret_cast<BYTE*>(bytes->data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    if (error) *error = "cannot unprotect the secret: error " + std::to_string(GetLastError());
    return std::nullopt;
  }
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The decrypted buffer is wiped before it is freed, so the secret is not left in released
  // memory.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

#else

std::optional<std::string> ProtectSecret(std::string_view, std::string* error) {
  if (error) *error = "secret protection is only available on Windows";
  return std::nullopt;
}

std::optional<std::string> UnprotectSecret(std::string_view stored, std::string* error) {
  // Plain values stay readable here. Only protected ones need Windows.
  if (!IsProtectedSecret(stored)) return std::string(stored);
  if (error) *error = "a secret protected on Windows cannot be read here";
  return std::nullopt;
}

#endif

}  // namespace quorvane
