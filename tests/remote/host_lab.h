#pragma once
// Tiny labs for the remote host access tests: one or two hosts written per
// test, with registry keys given as plain values.
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "common/temp_dir.h"
#include "platform/lab_fixture.h"
#include "platform/platform.h"
#include "remote/folder_variables.h"

namespace quorvane::testing {

// One .reg key block. Values: {"Name", "text"} writes a string,
// {"Name", "dword:00000001"} a number, {"@", "text"} the default value.
inline std::string RegKey(const std::string& path,
                          std::initializer_list<std::pair<std::string, std::string>> values = {}) {
  auto quote = [](const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  std::string text = "[" + path + "]\r\n";
  for (const auto& [name, value] : values) {
    text += name == "@" ? "@" : quote(name);
    text += "=";
    text += value.rfind("dword:", 0) == 0 ? value : quote(value);
    text += "\r\n";
  }
  return text + "\r\n";
}

inline std::string Hklm(const std::string& path) { return "HKEY_LOCAL_MACHINE\\" + path; }

class HostLab {
 public:
  HostLab() : builder_(dir_.path()) {}

  LabBuilder& builder() { return builder_; }
  // The lab folder (for snapshots; close the lab first so its changes are written).
  const std::filesystem::path& path() const { return dir_.path(); }
  // network.json naming the hosts (and the CORP domain).
  void Network(std::initializer_list<std::string> hosts) {
    std::string list;
    for (const std::string& h : hosts) list += (list.empty() ? "\"" : ",\"") + h + "\"";
    builder_.Network(R"({"local_computer": {"name": "ADMINPC"},
      "domains": [{"name": "CORP", "type": "domain", "dns_name": "corp.example.com"},
                  {"name": "WORKGROUP", "type": "workgroup"}],
      "hosts": [)" + list + "]}");
  }
  void Host(const std::string& name, const std::string& json) { builder_.HostJson(name, json); }
  void Software(const std::string& host, const std::string& body) {
    builder_.Reg(host, "SOFTWARE.reg", body);
  }
  void System(const std::string& host, const std::string& body) {
    builder_.Reg(host, "SYSTEM.reg", body);
  }
  void File(const std::string& host, const std::string& rel, const std::string& content = "x") {
    builder_.File(host, rel, content);
  }
  void Dir(const std::string& host, const std::string& rel) { builder_.Dir(host, rel); }

  platform::IPlatform& Open() {
    platform_ = builder_.Open();
    return *platform_;
  }
  void Close() { platform_.reset(); }

 private:
  TempDir dir_;
  LabBuilder builder_;
  std::unique_ptr<platform::lab::LabPlatform> platform_;
};

// An empty NTUSER.DAT hive with one key.
inline std::string UserHive(const std::string& marker) {
  return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Acme]\r\n"
         "\"User\"=\"" + marker + "\"\r\n";
}

// The folder values of a host whose logged-on user is "bob", in host form,
// as the worker fetches them (a 64-bit host's programs in the x86 folder).
inline remote::FolderVariables BobFolders(const std::string& host, bool is64) {
  remote::FolderVariables record;
  using F = remote::FolderField;
  auto& t = record.Target;
  const std::string root = "\\\\" + host + "\\C$";
  t.HostName = host;
  t.Is64Bit = is64;
  t.Folder(F::kRoot) = root;
  t.Folder(F::kWin) = root + "\\Windows";
  t.Folder(F::kWinSys) = root + "\\Windows\\System32";
  t.Folder(F::kProgramFiles) = root + (is64 ? "\\Program Files (x86)" : "\\Program Files");
  t.Folder(F::kProgramFilesX86) = root + (is64 ? "\\Program Files (x86)" : "\\Program Files");
  t.Folder(F::kProfileCurr) = root + "\\Users\\bob";
  t.Folder(F::kAppData) = root + "\\Users\\bob\\AppData\\Roaming";
  return record;
}

}  // namespace quorvane::testing
