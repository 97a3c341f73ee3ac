#pragma once
// The update descriptor ("quorvane.inf"): the change list, the release
// number, an optional notice, and every release file with its size and
// SHA-256, all covered by an Ed25519 signature on the last line.
//
//   {change list}
//   #product=quorvane
//   #version=2
//   #special={Restart required}
//   #file=<sha256 hex> <size> <path relative to the program folder>
//   #signature=<signature hex over every byte before this line>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "update/signing.h"

namespace quorvane::update {

inline constexpr std::string_view kDescriptorFileName = "quorvane.inf";
inline constexpr std::string_view kDescriptorPath = "/autoupdate/quorvane/v1/quorvane.inf";
inline constexpr std::string_view kDefaultUpdateUrl =
    "https://update.quorvane.com/autoupdate/quorvane/v1/quorvane.inf";
inline constexpr std::string_view kProductName = "quorvane";
inline constexpr std::string_view kNoNotice = "NIL";
// Release number of this build; only a greater one is an update.
inline constexpr std::int64_t kInstalledRelease = 1;

inline constexpr std::uint64_t kMaxDescriptorBytes = 256 * 1024;
inline constexpr std::uint64_t kMaxReleaseFileBytes = 1024ull * 1024 * 1024;
inline constexpr std::size_t kMaxReleaseFiles = 1000;

struct ReleaseFile {
  std::string path;    // relative, "/"-separated, checked by CheckReleasePath
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

struct Descriptor {
  std::string change_list;
  std::int64_t version = 0;
  std::string special = std::string(kNoNotice);
  std::vector<ReleaseFile> files;
};

// Checks the signature against `key`, then reads the signed part. Anything
// unsigned, wrongly signed or malformed is an error saying why.
Result<Descriptor> ReadSignedDescriptor(std::string_view text, const PublicKey& key);

// Reads the lines of an (already verified) descriptor body.
Result<Descriptor> ParseDescriptorBody(std::string_view body);

// Empty when `path` may name a release file: relative, "/"-separated, no
// empty, "." or ".." part, letters, digits, blanks and "._-+" only, not
// inside the update's working folder. Otherwise why not.
std::string CheckReleasePath(std::string_view path);

// The body text for `d` (what the maintainer's tool signs).
std::string FormatDescriptorBody(const Descriptor& d);
// Body plus signature line.
std::string AppendSignature(std::string_view body, std::string_view signature);

enum class VersionOrder { kOlder, kEqual, kNewer };
VersionOrder CompareRelease(std::int64_t offered, std::int64_t installed);

// Address of a release file: the descriptor's folder followed by the path.
Result<std::string> ReleaseFileUrl(std::string_view descriptor_url, std::string_view path);

// Empty when `url` may be used for updates; "https://" always, "http://"
// only for the loopback addresses (tests and local mirrors).
std::string CheckUpdateUrl(std::string_view url);

}  // namespace quorvane::update
