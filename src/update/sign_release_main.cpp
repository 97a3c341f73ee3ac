// quorvane-sign-release: the maintainer's tool that signs a release folder
// into an update descriptor, and makes the key pair for it.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/file_util.h"
#include "support/text.h"
#include "update/descriptor.h"
#include "update/signing.h"

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::update;

namespace {

// The usage text is printed on stdout by main for help, and on stderr by Usage after an error
// message.
constexpr std::string_view kUsage =
    "Usage: quorvane-sign-release keygen PREFIX\n"
    "       quorvane-sign-release sign --key FILE --version N [--changes FILE] [--notice TEXT]\n"
    "                                  RELEASE_DIR OUTPUT\n"
    "\n"
    "keygen  writes PREFIX.key (secret, readable by you only) and PREFIX.pub (hex).\n"
    "sign    lists every regular file below RELEASE_DIR with its size and SHA-256,\n"
    "        signs the list with the secret key and writes the descriptor OUTPUT\n"
    "        (quorvane.inf). Put OUTPUT beside the release files on the server.\n";

// Exit code 2 marks a usage error. main returns the same code when it is given no arguments.
int Usage(const std::string& message) {
  std::cerr << "quorvane-sign-release: " << message << "\n" << kUsage;
  return 2;
}

// The secret key is written first, owner-readable only. If that write fails, no .pub file is
// written. On success the public key is also printed as hex.
int Keygen(const std::string& prefix) {
  auto [pk, sk] = NewKeyPair();
  if (Status s = WriteFileAtomic(PathFromUtf8(prefix + ".key"), ToHex(sk) + "\n", FileMode::kOwnerOnly); !s)
    return std::cerr << "quorvane-sign-release: " << s.message() << "\n", 1;
  if (Status s = WriteFileAtomic(PathFromUtf8(prefix + ".pub"), ToHex(pk) + "\n"); !s)
    return std::cerr << "quorvane-sign-release: " << s.message() << "\n", 1;
  std::cout << ToHex(pk) << "\n";
  return 0;
}

int SignFolder(const std::vector<std::string>& args) {
  std::string key_file, changes_file, notice = std::string(kNoNotice);
  std::optional<std::int64_t> version;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Advances i past the value so that the loop does not also take it as a positional word. The
    // value is taken as it stands, even when it starts with "--".
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)name;
      return args[++i];
    };
    const std::string& a = args[i];
    if (a == "--key" || a == "--changes" || a == "--notice" || a == "--version") {
      std::optional<std::string> v = value(a.c_str());
      if (!v) return Usage(a + " needs a value");
      if (a == "--key") key_file = *v;
      else if (a == "--changes") changes_file = *v;
      else if (a == "--notice") notice = *v;
      else {
        try {
          std::size_t used = 0;
          // used must cover the whole string. For example, "12abc" parses 2 characters and is
          // refused. "0" fails the lower bound, and an out-of-range number throws and is caught
          // the same way.
          version = std::stoll(*v, &used);
          if (used != v->size() || *version < 1) throw std::invalid_argument(*v);
        } catch (const std::exception&) {
          return Usage("--version takes a whole number from 1");
        }
      }
    } else if (a.starts_with("--")) {
      return Usage("unknown argument '" + a + "'");
    } else {
      words.push_back(a);
    }
  }
  // Exactly two positional words are required: the release folder first, then the output file.
  if (key_file.empty() || !version || words.size() != 2)
    return Usage("sign needs --key FILE, --version N, RELEASE_DIR and OUTPUT");
  std::string error;
  std::optional<std::string> key_text = ReadFileBytes(PathFromUtf8(key_file), &error, 4096);
  if (!key_text) return std::cerr << "quorvane-sign-release: " << key_file << ": " << error << "\n", 1;
  // Trim removes the newline that Keygen writes. A 64-byte secret then needs exactly 128 hex
  // digits.
  std::optional<std::string> secret = FromHex(Trim(*key_text), kSecretKeyBytes);
  if (!secret) return std::cerr << "quorvane-sign-release: " << key_file << " is not a secret key\n", 1;

  Descriptor d;
  d.version = *version;
  d.special = notice;
  // d.special is already set, but the function returns before using it when the notice holds a '}'
  // or a line break.
  if (notice.find('}') != std::string::npos || notice.find('\n') != std::string::npos)
    return Usage("the notice cannot hold \"}\" or a line break");
  if (!changes_file.empty()) {
    std::optional<std::string> changes = ReadFileBytes(PathFromUtf8(changes_file), &error, 64 * 1024);
    if (!changes) return std::cerr << "quorvane-sign-release: " << changes_file << ": " << error << "\n", 1;
    if (changes->find_first_of("{}") != std::string::npos)
      return Usage("the change list cannot hold \"{\" or \"}\"");
    d.change_list = *changes;
  }
  const fs::path root = PathFromUtf8(words[0]);
  // The output path is made absolute so that the equivalence check further down compares it with
  // each file that the walk finds.
  const fs::path output = fs::absolute(PathFromUtf8(words[1]));
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return Usage(words[0] + " is not a folder");
  // The walk stops at the first error, which is reported after the loop. symlink_status means
  // links are not followed, so a symlink is neither a directory nor a regular file and is refused.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st)) continue;
    std::string rel = PathToUtf8(fs::relative(it->path(), root));
    // Backslashes become '/' so that descriptor paths use the same separator whichever platform
    // signs them.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (!fs::is_regular_file(st))
      return std::cerr << "quorvane-sign-release: " << rel << " is not a regular file\n", 1;
    // Skips the output file when it lies inside the release folder, so that a descriptor left from
    // an earlier signing is not listed as a release file.
    if (fs::equivalent(it->path(), output, ec)) continue;
    if (std::string why = CheckReleasePath(rel); !why.empty())
      return std::cerr << "quorvane-sign-release: " << rel << ": " << why << "\n", 1;
    std::optional<std::string> bytes = ReadFileBytes(it->path(), &error, kMaxReleaseFileBytes);
    if (!bytes) return std::cerr << "quorvane-sign-release: " << rel << ": " << error << "\n", 1;
    d.files.push_back({rel, bytes->size(), Sha256Hex(*bytes)});
  }
  if (ec) return std::cerr << "quorvane-sign-release: " << words[0] << ": " << ec.message() << "\n", 1;
  // Sorting by path makes the descriptor independent of the order in which the directory walk
  // returns entries.
  std::sort(d.files.begin(), d.files.end(),
            [](const ReleaseFile& a, const ReleaseFile& b) { return a.path < b.path; });
  const std::string body = FormatDescriptorBody(d);
  // The body is parsed back before signing, so a body the parser would refuse is never signed.
  if (Result<Descriptor> back = ParseDescriptorBody(body); !back)
    return std::cerr << "quorvane-sign-release: " << back.error().Describe() << "\n", 1;
  std::optional<std::string> signature = Sign(body, *secret);
  if (!signature) return std::cerr << "quorvane-sign-release: the key cannot sign\n", 1;
  const std::string text = AppendSignature(body, *signature);
  // The public half is the secret key's last 32 bytes.
  PublicKey pk{};
  std::copy(secret->end() - kPublicKeyBytes, secret->end(), pk.begin());
  // Checks the signed text with the key pair's own public half, exactly as a reader of the
  // descriptor would, before anything is written.
  if (!ReadSignedDescriptor(text, pk))
    return std::cerr << "quorvane-sign-release: the signed descriptor does not verify\n", 1;
  if (Status s = WriteFileAtomic(output, text); !s)
    return std::cerr << "quorvane-sign-release: " << s.message() << "\n", 1;
  std::cout << "signed " << d.files.size() << " files, version " << d.version << ", key "
            << ToHex(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size())) << "\n";
  return 0;
}

}  // namespace

// With no arguments it prints usage and exits 2, while "help" exits 0. An exception thrown by a
// command becomes exit 1, and an unknown command falls through to Usage.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "help") {
    std::cout << kUsage;
    return args.empty() ? 2 : 0;
  }
  try {
    if (args[0] == "keygen") return args.size() == 2 ? Keygen(args[1]) : Usage("keygen needs PREFIX");
    if (args[0] == "sign") return SignFolder({args.begin() + 1, args.end()});
  } catch (const std::exception& e) {
    std::cerr << "quorvane-sign-release: " << e.what() << "\n";
    return 1;
  }
  return Usage("unknown command '" + args[0] + "'");
}
