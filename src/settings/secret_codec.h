#pragma once
// "HttpPassword" must never be stored in the clear where other accounts can
// read it. On Windows it is protected with the user's DPAPI key and stored as
// text: the marker prefix followed by the protected bytes in base64.
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

inline constexpr std::string_view kProtectedSecretPrefix = "dpapi:";

bool IsProtectedSecret(std::string_view stored);

// Nullopt with `error` set when protection is unavailable (only Windows has
// it) or fails; the caller then must not store the secret at all.
std::optional<std::string> ProtectSecret(std::string_view plain, std::string* error);

// A value without the marker is a legacy plain value and is returned as is.
std::optional<std::string> UnprotectSecret(std::string_view stored, std::string* error);

std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace quorvane
