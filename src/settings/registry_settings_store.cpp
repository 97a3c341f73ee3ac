// The Settings in HKEY_CURRENT_USER\Software\Quorvane, one subkey per section,
// every value a REG_SZ string.
#ifdef _WIN32

#include <windows.h>

#include <cstring>
#include <map>
#include <set>

#include "settings/settings_store.h"

namespace quorvane {
namespace {

constexpr wchar_t kProductKey[] = L"Software\\Quorvane";
constexpr char kProductKeyText[] = "HKEY_CURRENT_USER\\Software\\Quorvane";

// The first call only measures the converted length in wide characters, and the second converts
// into a buffer of that size.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n,
                      nullptr, nullptr);
  return s;
}

// Gives "registry error N" followed by the system's message for N when one exists. FormatMessageW
// allocates the buffer, and LocalFree releases it.
std::string ErrorText(LONG code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0,
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = "registry error " + std::to_string(code);
  if (n > 0 && buffer) {
    std::wstring w(buffer, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    text += ": " + Utf8(w);
  }
  if (buffer) LocalFree(buffer);
  return text;
}

class RegistrySettingsStore : public ISettingsStore {
 public:
  // Closes every cached section key and then the product key they were opened under.
  ~RegistrySettingsStore() override {
    for (auto& [name, key] : sections_) {
      if (key) RegCloseKey(key);
    }
    if (product_) RegCloseKey(product_);
  }

  Status Open() override {
    // Open is repeated by every section lookup, so once the key is open it returns at once.
    if (product_) return Status::Ok();
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0,
                              KEY_READ | KEY_WRITE, nullptr, &product_, nullptr);
    if (rc != ERROR_SUCCESS) {
      // Clearing the handle after a failure lets the next Open try again.
      product_ = nullptr;
      return Status::Error(ErrorText(rc));
    }
    return Status::Ok();
  }

  Status ValueExists(std::string_view section, std::string_view name, bool* exists) override {
    *exists = false;
    HKEY key = nullptr;
    Status s = SectionForReading(section, &key);
    // A missing section gives a null key and OK, so the value is reported as absent rather than as
    // an error.
    if (!s || !key) return s;
    LONG rc = RegQueryValueExW(key, Wide(name).c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_FILE_NOT_FOUND) return Status::Ok();
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return Status::Error(ErrorText(rc));
    *exists = true;
    return Status::Ok();
  }

  Status ReadString(std::string_view section, std::string_view name, std::string* value) override {
    HKEY key = nullptr;
    Status s = SectionForReading(section, &key);
    if (!s) return s;
    if (!key) return Status::Error("no section " + SectionLocation(section));
    const std::wstring wname = Wide(name);
    // The size is queried first and then the value is read. If the value grew between the two
    // calls, ERROR_MORE_DATA retries the pair, up to 4 times.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD type = 0, size = 0;
      LONG rc = RegQueryValueExW(key, wname.c_str(), nullptr, &type, nullptr, &size);
      if (rc != ERROR_SUCCESS) return Status::Error(ErrorText(rc));
      // One extra wide character leaves room for a terminator when the stored string has none.
      std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
      rc = RegQueryValueExW(key, wname.c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(buffer.data()), &got);
      if (rc == ERROR_MORE_DATA) continue;  // grew meanwhile
      if (rc != ERROR_SUCCESS) return Status::Error(ErrorText(rc));
      // A REG_DWORD is given as decimal text, so 0x2A is read as "42".
      if (type == REG_DWORD && got >= sizeof(DWORD)) {
        DWORD number = 0;
        memcpy(&number, buffer.data(), sizeof(DWORD));
        *value = std::to_string(number);
      } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // got counts bytes. Trailing NULs are dropped so the text does not end in terminators.
        buffer.resize(got / sizeof(wchar_t));
        while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
        *value = Utf8(buffer);
      } else {
        // Not text: reads like a value that is not a number.
        value->clear();
      }
      return Status::Ok();
    }
    return Status::Error("registry value " + std::string(name) + " keeps changing");
  }

  Status WriteString(std::string_view section, std::string_view name,
                     std::string_view value) override {
    HKEY key = nullptr;
    auto it = sections_.find(std::string(section));
    // A cached key is reused only if it was opened for writing. A key cached by a read may be
    // read-only.
    if (it != sections_.end() && writable_.count(std::string(section))) {
      key = it->second;
    } else {
      Status s = SectionForWriting(section, &key);
      if (!s) return s;
    }
    std::wstring wvalue = Wide(value);
    LONG rc = RegSetValueExW(key, Wide(name).c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(wvalue.c_str()),
                             static_cast<DWORD>((wvalue.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return Status::Error(ErrorText(rc));
    return Status::Ok();
  }

  // Each WriteString has already written to the registry, so there is nothing to save.
  Status Commit() override { return Status::Ok(); }

  std::string SectionLocation(std::string_view section,
                              bool key_path_separator = false) const override {
    // For example, section "General" gives HKEY_CURRENT_USER\Software\Quorvane\General, with a
    // trailing backslash when key_path_separator is set.
    std::string text = std::string(kProductKeyText) + "\\" + std::string(section);
    if (key_path_separator) text += "\\";
    return text;
  }

  bool ProtectsSecrets() const override { return false; }

 private:
  // A missing section gives a null key and no error: its values are absent.
  Status SectionForReading(std::string_view section, HKEY* key) {
    if (Status s = Open(); !s) return s;
    auto it = sections_.find(std::string(section));
    if (it != sections_.end()) {
      *key = it->second;
      return Status::Ok();
    }
    HKEY h = nullptr;
    LONG rc = RegOpenKeyExW(product_, Wide(section).c_str(), 0, KEY_READ | KEY_WRITE, &h);
    // Without write access the section is still opened read-only, so it can be read.
    if (rc == ERROR_ACCESS_DENIED) {
      rc = RegOpenKeyExW(product_, Wide(section).c_str(), 0, KEY_READ, &h);
    }
    // A missing section is not cached, so a section created later is found on the next lookup.
    if (rc == ERROR_FILE_NOT_FOUND) {
      *key = nullptr;
      return Status::Ok();
    }
    if (rc != ERROR_SUCCESS) return Status::Error(ErrorText(rc));
    // writable_ is not updated here, even when the key opened with write access. The first write
    // to this section therefore reopens it through SectionForWriting.
    sections_[std::string(section)] = h;
    *key = h;
    return Status::Ok();
  }

  Status SectionForWriting(std::string_view section, HKEY* key) {
    if (Status s = Open(); !s) return s;
    const std::string name(section);
    auto it = sections_.find(name);
    if (it != sections_.end()) {
      // The cached handle is closed before it is replaced, so the map never holds two handles for
      // one section.
      RegCloseKey(it->second);  // may have been opened for reading only
      sections_.erase(it);
    }
    HKEY h = nullptr;
    // Creates the section key if it is missing, so writing to a new section needs no other step.
    LONG rc = RegCreateKeyExW(product_, Wide(section).c_str(), 0, nullptr, 0,
                              KEY_READ | KEY_WRITE, nullptr, &h, nullptr);
    if (rc != ERROR_SUCCESS) return Status::Error(ErrorText(rc));
    sections_[name] = h;
    writable_.insert(name);
    *key = h;
    return Status::Ok();
  }


  HKEY product_ = nullptr;
  std::map<std::string, HKEY> sections_;
  std::set<std::string> writable_;  // sections opened with write access
};

}  // namespace

std::unique_ptr<ISettingsStore> CreateRegistrySettingsStore() {
  return std::make_unique<RegistrySettingsStore>();
}

}  // namespace quorvane

#endif  // _WIN32
