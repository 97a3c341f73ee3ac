/*
 * Reads, checks and writes update descriptors. ReadSignedDescriptor takes the last line as a hex
 * signature over every byte before it, verifies that signature, and only then lets
 * ParseDescriptorBody read the change list in braces and the directive lines. The parser refuses
 * unknown lines, repeated versions, duplicate paths and bad sizes. CheckReleasePath and
 * CheckUpdateUrl decide which file names and addresses are acceptable, and ReleaseFileUrl applies
 * both before joining them. FormatDescriptorBody and AppendSignature produce the text the reader
 * accepts.
 */
#include "update/descriptor.h"

#include <charconv>
#include <set>

#include "support/text.h"

namespace quorvane::update {
namespace {

constexpr std::string_view kSignatureKey = "#signature=";
constexpr std::string_view kProductKey = "#product=";
constexpr std::string_view kVersionKey = "#version=";
constexpr std::string_view kSpecialKey = "#special={";
constexpr std::string_view kFileKey = "#file=";

// Every refusal uses this same Error shape, with the reason as its text and the update descriptor
// named as its context.
Error Refused(std::string text) { return Error{0, std::move(text), {}, "update descriptor"}; }

// The whole text must be the number: "12x" fails because from_chars stops at 'x', and a value past
// int64 fails with result_out_of_range.
bool ParseInteger(std::string_view text, std::int64_t* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Signs are refused outright, so a size is digits only; like ParseInteger, any trailing text or
// overflow fails.
bool ParseSize(std::string_view text, std::uint64_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Allows CRLF line endings.
std::string_view StripCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Only these exact host strings, after CheckUpdateUrl has split off any port.
bool IsLoopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

// An empty result means accepted; otherwise the text says why not.
std::string CheckReleasePath(std::string_view path) {
  if (path.empty()) return "the file name is empty";
  if (path.size() > 200) return "the file name is too long";
  for (char c : path) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ' ';
    if (!ok) return "the file name holds a character other than letters, digits, blanks and ._-+/";
  }
  // Walks the '/'-separated parts: "bin/app.exe" gives "bin" and "app.exe", while a leading "/" or
  // a doubled "//" yields an empty part and is refused.
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                               : slash - start);
    if (part.empty() || part == "." || part == "..")
      return "the file name must be a relative path without empty, \".\" or \"..\" parts";
    // Refuses parts such as " x", "x " or "x.".
    if (part.front() == ' ' || part.back() == ' ' || part.back() == '.')
      return "a part of the file name begins or ends with a blank or ends with a dot";
    // Windows device names open the device, not a file, in any folder.
    std::string_view stem = part.substr(0, part.find('.'));
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "COM", "LPT"}) {
      const bool numbered = device == "COM" || device == "LPT";
      if ((!numbered && EqualsNoCase(stem, device)) ||
          (numbered && stem.size() == 4 && StartsWithNoCase(stem, device) && stem[3] >= '0' && stem[3] <= '9'))
        return "a part of the file name is a Windows device name";
    }
    // Only the first part is checked, ignoring case: "autoupdate/x" is refused, "bin/AutoUpdate"
    // is not.
    if (first && EqualsNoCase(part, "AutoUpdate"))
      return "the file name lies inside the update's working folder";
    first = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

Result<Descriptor> ParseDescriptorBody(std::string_view body) {
  Descriptor d;
  // The change list runs from the first '{' to the next '}' and may span lines, but it cannot hold
  // a '}'; with no '{', lines are read from the start.
  std::size_t open = body.find('{');
  std::size_t directives_from = 0;
  if (open != std::string_view::npos) {
    std::size_t close = body.find('}', open + 1);
    if (close == std::string_view::npos) return Refused("the change list has no closing \"}\"");
    d.change_list = std::string(body.substr(open + 1, close - open - 1));
    directives_from = close + 1;
  }
  bool have_product = false, have_version = false;
  std::set<std::string> seen_paths;
  std::string_view rest = body.substr(directives_from);
  // The change list's closing line may carry text after "}"; it is ignored.
  if (open != std::string_view::npos) {
    std::size_t eol = rest.find('\n');
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  }
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view line = StripCr(rest.substr(0, eol));
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    // Blank lines are skipped anywhere.
    if (TrimView(line).empty()) continue;
    if (line.starts_with(kProductKey)) {
      // A product line may repeat, as long as each one names this product.
      if (line.substr(kProductKey.size()) != kProductName)
        return Refused("the descriptor is for another product (\"" +
                       std::string(line.substr(kProductKey.size())) + "\")");
      have_product = true;
    } else if (line.starts_with(kVersionKey)) {
      if (have_version) return Refused("the descriptor gives its version twice");
      if (!ParseInteger(line.substr(kVersionKey.size()), &d.version) || d.version < 0)
        return Refused("the version is not a whole number: " + std::string(line));
      have_version = true;
    } else if (line.starts_with(kSpecialKey)) {
      std::size_t close = line.find('}', kSpecialKey.size());
      if (close == std::string_view::npos) return Refused("the notice has no closing \"}\"");
      d.special = std::string(line.substr(kSpecialKey.size(), close - kSpecialKey.size()));
    } else if (line.starts_with(kFileKey)) {
      // The hash and the size end at the first two blanks, and the path is all the rest: "HASH
      // 1024 bin/a b.dll" gives the path "bin/a b.dll".
      std::string_view fields = line.substr(kFileKey.size());
      std::size_t a = fields.find(' ');
      std::size_t b = a == std::string_view::npos ? a : fields.find(' ', a + 1);
      if (b == std::string_view::npos)
        return Refused("a file line is not \"#file=SHA256 SIZE PATH\": " + std::string(line));
      ReleaseFile f;
      std::string_view hash = fields.substr(0, a);
      // The hash must read as 32 bytes of hex; it is stored lower-cased.
      if (!FromHex(hash, 32)) return Refused("a file line has no SHA-256: " + std::string(line));
      f.sha256 = FoldCase(hash);
      if (!ParseSize(fields.substr(a + 1, b - a - 1), &f.size) || f.size > kMaxReleaseFileBytes)
        return Refused("a file line has a bad size: " + std::string(line));
      f.path = std::string(fields.substr(b + 1));
      if (std::string why = CheckReleasePath(f.path); !why.empty())
        return Refused("release file \"" + f.path + "\" refused: " + why);
      // Duplicates are found ignoring case, so "Bin/A.dll" and "bin/a.dll" clash.
      if (!seen_paths.insert(FoldCase(f.path)).second)
        return Refused("release file \"" + f.path + "\" is listed twice");
      d.files.push_back(std::move(f));
      // Checked after the push, so the 1001st file line is refused.
      if (d.files.size() > kMaxReleaseFiles) return Refused("the descriptor lists too many files");
    } else {
      // Download addresses of other servers ("#url...") and anything else
      // this program does not know are refused, not skipped.
      return Refused("unknown line in the descriptor: " + std::string(line.substr(0, 80)));
    }
  }
  // Product and version are required; a descriptor with no files passes.
  if (!have_product) return Refused("the descriptor does not name its product");
  if (!have_version) return Refused("the descriptor gives no version");
  return d;
}

Result<Descriptor> ReadSignedDescriptor(std::string_view text, const PublicKey& key) {
  // The size limit is checked before any other work.
  if (text.size() > kMaxDescriptorBytes) return Refused("the descriptor is too large");
  std::string_view trimmed = text;
  // Trailing newlines are trimmed so the signature line is found even when the text ends in blank
  // lines.
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
    trimmed.remove_suffix(1);
  std::size_t line_start = trimmed.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  std::string_view last = trimmed.substr(line_start);
  if (!last.starts_with(kSignatureKey))
    return Refused("the descriptor is not signed; nothing was downloaded or replaced");
  std::optional<std::string> signature =
      FromHex(last.substr(kSignatureKey.size()), kSignatureBytes);
  if (!signature) return Refused("the descriptor's signature line is damaged");
  // The body is everything before the signature line, including the newline that ends the line
  // before it, at the same offsets in text as in trimmed. A one-line text gives an empty body.
  std::string_view body = text.substr(0, line_start);
  if (!VerifySignature(body, *signature, key))
    return Refused("the descriptor's signature does not match the release key; "
                   "nothing was downloaded or replaced");
  // Parsing starts only after the signature matched.
  return ParseDescriptorBody(body);
}

// Writes in the order the reader expects; the notice line is left out when it holds kNoNotice,
// which is also the reader's default.
std::string FormatDescriptorBody(const Descriptor& d) {
  std::string out = "{" + d.change_list + "}\n";
  out += std::string(kProductKey) + std::string(kProductName) + "\n";
  out += std::string(kVersionKey) + std::to_string(d.version) + "\n";
  if (d.special != kNoNotice) out += std::string(kSpecialKey) + d.special + "}\n";
  for (const ReleaseFile& f : d.files)
    out += std::string(kFileKey) + f.sha256 + " " + std::to_string(f.size) + " " + f.path + "\n";
  return out;
}

std::string AppendSignature(std::string_view body, std::string_view signature) {
  std::string out(body);
  // A newline is added when the body lacks one, so the signature sits on its own last line.
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out + std::string(kSignatureKey) + ToHex(signature) + "\n";
}

VersionOrder CompareRelease(std::int64_t offered, std::int64_t installed) {
  if (offered < installed) return VersionOrder::kOlder;
  return offered == installed ? VersionOrder::kEqual : VersionOrder::kNewer;
}

// The scheme is matched ignoring case; the authority ends at the first '/', '?' or '#', a path
// must follow it, and a query or fragment is refused anywhere in the address.
std::string CheckUpdateUrl(std::string_view url) {
  std::string_view rest;
  bool https = false;
  if (StartsWithNoCase(url, "https://")) {
    rest = url.substr(8);
    https = true;
  } else if (StartsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else {
    return "the update address must begin with https://";
  }
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return "the update address has no host, or carries a user name";
  if (end == std::string_view::npos || rest[end] != '/')
    return "the update address has no path to the descriptor";
  if (rest.find_first_of("?#") != std::string_view::npos)
    return "the update address may not carry a query or fragment";
  if (!https) {
    std::string_view host = authority;
    // The port is cut at the last ':', and bracketed IPv6 hosts are kept up to ']':
    // "localhost:8080" gives "localhost" and "[::1]:80" gives "[::1]".
    if (!host.starts_with('[')) host = host.substr(0, host.rfind(':'));
    else host = host.substr(0, host.find(']') + 1);
    if (!IsLoopbackHost(host))
      return "plain http:// is accepted only for this computer (127.0.0.1); use https://";
  }
  // Runs over the whole address after the structural checks, so a blank anywhere is refused.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '"')
      return "the update address holds a blank, a backslash or a control character";
  return {};
}

// Both inputs are checked first; the result is the descriptor address up to its last '/', followed
// by the path with blanks written as %20, e.g. an address ending in /dir/list.inf with "bin/a
// b.dll" gives one ending in /dir/bin/a%20b.dll.
Result<std::string> ReleaseFileUrl(std::string_view descriptor_url, std::string_view path) {
  if (std::string why = CheckUpdateUrl(descriptor_url); !why.empty()) return Refused(why);
  if (std::string why = CheckReleasePath(path); !why.empty()) return Refused(why);
  std::size_t slash = descriptor_url.rfind('/');
  std::string url(descriptor_url.substr(0, slash + 1));
  for (char c : path) url += c == ' ' ? std::string("%20") : std::string(1, c);
  return url;
}

}  // namespace quorvane::update
