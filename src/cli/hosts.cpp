/*
 * Turns host lists into a vector of distinct names, and reads input files under a byte cap and a
 * line-length cap. Host lists come from a comma-separated argument or from a hosts file's text.
 * AddHostArgument and ParseHostsText both seed a UniqueHosts with the caller's vector and add each
 * valid name through it. They write the vector back only after every name has passed, so a failure
 * leaves the caller's list as it was. ReadInputFile supplies the text that ParseHostsText takes,
 * and InputFileCap gives its byte limit from the settings.
 */
#include "cli/hosts.h"

#include <filesystem>
#include <unordered_set>

#include "settings/settings.h"
#include "support/file_util.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

// "\\\\PC1" becomes "PC1". A bare "\\\\" (two characters) is kept as it is, and IsHostName then
// rejects it because backslashes are not allowed.
std::string_view StripUnc(std::string_view host) {
  if (host.size() > 2 && host[0] == '\\' && host[1] == '\\') host.remove_prefix(2);
  return host;
}

// Adds hosts not seen yet (case ignored) in one pass: a file of many hosts
// must not cost a comparison with every earlier one.
class UniqueHosts {
 public:
  // Names the caller already has are marked as seen too, so a new name that differs from an old
  // one only in case is dropped.
  explicit UniqueHosts(std::vector<std::string> hosts) : hosts_(std::move(hosts)) {
    for (const std::string& h : hosts_) seen_.insert(FoldCase(h));
  }
  // The name is kept in its given spelling; only the set holds the folded form. Adding "pc1" after
  // "PC1" leaves one entry, "PC1".
  void Add(std::string host) {
    if (seen_.insert(FoldCase(host)).second) hosts_.push_back(std::move(host));
  }
  std::vector<std::string> Take() { return std::move(hosts_); }

 private:
  std::vector<std::string> hosts_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

// Letters, digits, '-', '_', '.', ':' and any byte from 0x80 up pass, so IPv4 and IPv6 addresses
// and UTF-8 names are accepted. Anything else, such as a backslash or a space, fails.
bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (char ch : host) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':' || c >= 0x80;
    if (!ok) return false;
  }
  // An empty label such as "a..b" is refused even though each of its characters is allowed.
  return host.find("..") == std::string_view::npos;
}

// Works on a copy seeded from *hosts, which is replaced only after the whole argument has passed.
Status AddHostArgument(std::string_view argument, std::vector<std::string>* hosts) {
  UniqueHosts out(*hosts);
  std::size_t pos = 0;
  // The loop runs while pos <= size, so the last piece after the final comma is also read.
  // "PC1,,pc1" gives the pieces "PC1", "" and "pc1": the empty one is skipped and the duplicate
  // dropped, leaving ["PC1"].
  while (pos <= argument.size()) {
    std::size_t end = argument.find(',', pos);
    if (end == std::string_view::npos) end = argument.size();
    std::string_view name = StripUnc(TrimView(argument.substr(pos, end - pos)));
    pos = end + 1;
    if (name.empty()) continue;
    if (!IsHostName(name))
      return Status::Error(std::string("'").append(name).append("' is not a computer name or an IP address"));
    out.Add(std::string(name));
  }
  *hosts = out.Take();
  return {};
}

Status ParseHostsText(std::string_view text, std::vector<std::string>* hosts) {
  UniqueHosts out(*hosts);
  // Only a byte order mark at the very start of the text is removed; the same bytes further in
  // stay part of a line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte order mark
  int line_number = 0;
  for (const std::string& raw : SplitLines(text)) {
    std::string_view line = TrimView(raw);
    // Blank lines and '#' lines are counted as well, so the number in an error message is the
    // line's number in the file.
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    std::string_view name = StripUnc(line);
    if (!IsHostName(name)) {
      return Status::Error("line " + std::to_string(line_number) + ": '" + std::string(line) +
                           "' is not a computer name or an IP address");
    }
    out.Add(std::string(name));
  }
  *hosts = out.Take();
  return {};
}

// The file's size is checked before it is read, and each line's length after, so the caller gets
// either the whole text or a message and never a partial result.
Status ReadInputFile(const std::string& path, std::uint64_t max_bytes, std::string* text) {
  namespace fs = std::filesystem;
  const fs::path file = PathFromUtf8(path);
  std::error_code ec;
  // fs::status follows symbolic links, so a link to a regular file is accepted.
  const fs::file_status st = fs::status(file, ec);
  if (ec || !fs::exists(st)) return Status::Error("the file does not exist");
  // A folder or a device would give no end of bytes or none at all.
  if (!fs::is_regular_file(st)) {
    std::string problem = NonRegularFileProblem(file);
    return Status::Error("it " + (problem.empty() ? std::string("is not a regular file") : problem) +
                         ", not a file");
  }
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return Status::Error(ec.message());
  if (size > max_bytes) {
    return Status::Error("the file holds " + std::to_string(size) + " bytes, more than the " +
                         std::to_string(max_bytes) + " that MaxInputFileSizeKB allows");
  }
  std::string error;
  // The reader keeps to the cap even when the file grows while it is read.
  std::optional<std::string> bytes = ReadFileBytes(file, &error, max_bytes);
  if (!bytes) return Status::Error(error);
  // i also takes the value size(), which checks the last line when it has no closing '\n'. A
  // line's length excludes its '\n': "ab\ncd" gives two lines of 2 bytes each.
  std::size_t line = 1, start = 0;
  for (std::size_t i = 0; i <= bytes->size(); ++i) {
    if (i < bytes->size() && (*bytes)[i] != '\n') continue;
    if (i - start > kMaxInputLineBytes) {
      return Status::Error("line " + std::to_string(line) + " is longer than " +
                           std::to_string(kMaxInputLineBytes) + " bytes");
    }
    ++line;
    start = i + 1;
  }
  *text = std::move(*bytes);
  return Status::Ok();
}

std::uint64_t InputFileCap() {
  // The value is cast to 64 bits before the multiplication, so a large KB setting cannot overflow
  // int. For example, 1024 KB gives 1048576 bytes.
  return static_cast<std::uint64_t>(TSettings::Instance().Integer(SettingKey::kMaxInputFileSizeKB)) * 1024;
}

}  // namespace quorvane::cli
