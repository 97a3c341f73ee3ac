#include "cli/hosts.h"

#include "support/text.h"

namespace quorvane::cli {
namespace {

std::string_view StripUnc(std::string_view host) {
  if (host.size() > 2 && host[0] == '\\' && host[1] == '\\') host.remove_prefix(2);
  return host;
}

void AddUnique(std::string host, std::vector<std::string>& hosts) {
  for (const std::string& h : hosts)
    if (EqualsNoCase(h, host)) return;
  hosts.push_back(std::move(host));
}

}  // namespace

bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (char ch : host) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':' || c >= 0x80;
    if (!ok) return false;
  }
  return host.find("..") == std::string_view::npos;
}

Status AddHostArgument(std::string_view argument, std::vector<std::string>* hosts) {
  std::vector<std::string> out = *hosts;
  std::size_t pos = 0;
  while (pos <= argument.size()) {
    std::size_t end = argument.find(',', pos);
    if (end == std::string_view::npos) end = argument.size();
    std::string_view name = StripUnc(TrimView(argument.substr(pos, end - pos)));
    pos = end + 1;
    if (name.empty()) continue;
    if (!IsHostName(name))
      return Status::Error("'" + std::string(name) + "' is not a computer name or an IP address");
    AddUnique(std::string(name), out);
  }
  *hosts = std::move(out);
  return {};
}

Status ParseHostsText(std::string_view text, std::vector<std::string>* hosts) {
  std::vector<std::string> out = *hosts;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte order mark
  int line_number = 0;
  for (const std::string& raw : SplitLines(text)) {
    std::string_view line = TrimView(raw);
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    std::string_view name = StripUnc(line);
    if (!IsHostName(name)) {
      return Status::Error("line " + std::to_string(line_number) + ": '" + std::string(line) +
                           "' is not a computer name or an IP address");
    }
    AddUnique(std::string(name), out);
  }
  *hosts = std::move(out);
  return {};
}

}  // namespace quorvane::cli
