#pragma once
// The test key pair (tests/fixtures/update; never the release key), signed
// descriptors made from it, and a folder snapshot for "nothing changed".
#include <filesystem>
#include <map>
#include <string>

#include "support/file_util.h"
#include "support/text.h"
#include "update/descriptor.h"
#include "update/signing.h"

namespace quorvane::testing {

inline std::string FixtureText(const std::string& name) {
  return Trim(ReadFileBytes(std::filesystem::path(QUORVANE_SOURCE_DIR) / "tests/fixtures/update" / name)
                  .value_or(""));
}
inline std::string TestSecretKey() { return *update::FromHex(FixtureText("test.key"), update::kSecretKeyBytes); }
inline std::string TestPublicKeyHex() { return FixtureText("test.pub"); }
inline update::PublicKey TestPublicKey() { return *update::PublicKeyFromHex(TestPublicKeyHex()); }

inline std::string SignBody(const std::string& body, const std::string& secret = TestSecretKey()) {
  return update::AppendSignature(body, *update::Sign(body, secret));
}

inline update::ReleaseFile FileEntry(const std::string& path, const std::string& content) {
  return {path, content.size(), update::Sha256Hex(content)};
}

// Every file below `root` with its content, "/"-separated relative paths.
inline std::map<std::string, std::string> FolderSnapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    out[std::filesystem::relative(it->path(), root).generic_string()] =
        ReadFileBytes(it->path()).value_or("<unreadable>");
  }
  return out;
}

}  // namespace quorvane::testing
