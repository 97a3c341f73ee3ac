// Registry over the Reg* calls; keys of other computers through
// RegConnectRegistry, their calls abandoned on a stop or deadline.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/windows/win_internal.h"
#include "platform/windows/win_util.h"

namespace quorvane::platform::windows {
namespace {

// Closes the key when the last user is gone: the handle object or a call
// still running in the background after it was abandoned.
struct KeyHolder {
  // Null until a Reg* call succeeds, so a failed or never-finished open leaves nothing to close.
  HKEY key = nullptr;
  bool owned = true;  // predefined local keys are never closed
  ~KeyHolder() {
    if (key && owned) RegCloseKey(key);
  }
};
using Holder = std::shared_ptr<KeyHolder>;

// An embedded NUL would cut the wide string short at c_str, so the call would name a different key
// or value; such names are refused with ERROR_INVALID_PARAMETER.
bool IsValidRegName(std::string_view name) {
  return name.find('\0') == std::string_view::npos;
}

class WinRegistryKey final : public RegistryKey {
 public:
  // remote selects how RunCall runs each call; root is true only for the keys ConnectRegistry
  // returns, and only those may load or unload hives.
  WinRegistryKey(Holder key, bool remote, bool root)
      : key_(std::move(key)), remote_(remote), root_(root) {}

  Error OpenKey(Ctx ctx, std::string_view subkey, uint32_t access, RegKeyPtr* out) override {
    if (!IsValidRegName(subkey)) return win::ERROR_INVALID_PARAMETER;
    auto opened = std::make_shared<KeyHolder>();
    // The lambda holds its own references to this key and to the new holder. If the call is
    // abandoned and finishes later, the parent stays open for it, and the child key it opens is
    // still closed when the last reference goes.
    Error e = RunCall(ctx, remote_, [key = key_, opened, name = Wide(subkey), access] {
      return static_cast<Error>(RegOpenKeyExW(key->key, name.c_str(), 0, access, &opened->key));
    });
    // Keys opened below a root are never roots themselves.
    if (e == win::ERROR_SUCCESS) *out = std::make_unique<WinRegistryKey>(opened, remote_, false);
    return e;
  }

  Error CreateKey(Ctx ctx, std::string_view subkey, uint32_t access, RegKeyPtr* out,
                  bool* created) override {
    if (!IsValidRegName(subkey)) return win::ERROR_INVALID_PARAMETER;
    auto opened = std::make_shared<KeyHolder>();
    // The disposition is shared for the same reason as the holder: an abandoned call may still
    // write it.
    auto disposition = std::make_shared<DWORD>(0);
    Error e = RunCall(ctx, remote_, [key = key_, opened, disposition, name = Wide(subkey), access] {
      return static_cast<Error>(RegCreateKeyExW(key->key, name.c_str(), 0, nullptr,
                                                REG_OPTION_NON_VOLATILE, access, nullptr,
                                                &opened->key, disposition.get()));
    });
    if (e != win::ERROR_SUCCESS) return e;
    // created is optional; REG_CREATED_NEW_KEY tells a new key from an existing one that was only
    // opened.
    if (created) *created = *disposition == REG_CREATED_NEW_KEY;
    *out = std::make_unique<WinRegistryKey>(opened, remote_, false);
    return e;
  }

  Error EnumKey(Ctx ctx, uint32_t index, std::string* name, FileTime* last_write) override {
    struct Result {
      // 256 wide characters hold the longest key name the registry allows plus its terminator.
      wchar_t name[256];
      FILETIME time{};
    };
    auto result = std::make_shared<Result>();
    Error e = RunCall(ctx, remote_, [key = key_, result, index] {
      DWORD length = 256;
      return static_cast<Error>(RegEnumKeyExW(key->key, index, result->name, &length, nullptr,
                                              nullptr, nullptr, &result->time));
    });
    if (e != win::ERROR_SUCCESS) return e;
    *name = Narrow(result->name);
    if (last_write) {
      *last_write = (static_cast<uint64_t>(result->time.dwHighDateTime) << 32) |
                    result->time.dwLowDateTime;
    }
    return e;
  }

  Error EnumValue(Ctx ctx, uint32_t index, std::string* name, RegValue* value) override {
    struct Result {
      std::wstring name;
      DWORD type = 0;
      std::vector<uint8_t> data;
    };
    auto result = std::make_shared<Result>();
    Error e = RunCall(ctx, remote_, [key = key_, result, index] {
      // Room for most values at once; the key's maxima are asked for (one
      // more round trip to another computer) only when that is too little.
      DWORD max_name = 16383, max_data = 4096;
      LONG rc = 0;
      for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) {
          DWORD key_name = 0, key_data = 0;
          rc = RegQueryInfoKeyW(key->key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &key_name, &key_data, nullptr, nullptr);
          if (rc != 0) return static_cast<Error>(rc);
          max_name = std::max(max_name, key_name);
          // Trace: a 10000-byte value fails the first try, and max_data becomes max(8192, 10000) =
          // 10000. The second try also raises it to the key's own maximum before calling again.
          max_data = std::max(max_data, key_data);
        }
        // One more character than the name limit for the terminator; on success name_length is the
        // length without it.
        result->name.assign(max_name + 1, L'\0');
        result->data.assign(max_data, 0);
        DWORD name_length = max_name + 1;
        DWORD data_size = max_data;
        rc = RegEnumValueW(key->key, index, result->name.data(), &name_length, nullptr,
                           &result->type, result->data.empty() ? nullptr : result->data.data(),
                           &data_size);
        if (rc == 0) {
          result->name.resize(name_length);
          result->data.resize(data_size);
          return win::ERROR_SUCCESS;
        }
        // Any error but more-data ends the loop at once, e.g. ERROR_NO_MORE_ITEMS past the last
        // value.
        if (rc != ERROR_MORE_DATA_CODE) return static_cast<Error>(rc);
        // A value may grow between the calls: each retry has more room.
        max_data = std::max<DWORD>(max_data * 2, data_size);
      }
      // Reached only after four tries that were all too small, rather than looping on a value that
      // keeps growing.
      return win::ERROR_MORE_DATA;
    });
    if (e != win::ERROR_SUCCESS) return e;
    *name = Narrow(result->name);
    value->type = result->type;
    value->data = std::move(result->data);
    return e;
  }

  Error QueryInfo(Ctx ctx, RegKeyInfo* info) override {
    struct Result {
      DWORD subkeys = 0, values = 0;
      FILETIME time{};
    };
    auto result = std::make_shared<Result>();
    Error e = RunCall(ctx, remote_, [key = key_, result] {
      return static_cast<Error>(RegQueryInfoKeyW(key->key, nullptr, nullptr, nullptr,
                                                 &result->subkeys, nullptr, nullptr,
                                                 &result->values, nullptr, nullptr, nullptr,
                                                 &result->time));
    });
    if (e != win::ERROR_SUCCESS) return e;
    info->subkeys = result->subkeys;
    info->values = result->values;
    info->last_write =
        (static_cast<uint64_t>(result->time.dwHighDateTime) << 32) | result->time.dwLowDateTime;
    return e;
  }

  Error QueryValue(Ctx ctx, std::string_view name, RegValue* value) override {
    if (!IsValidRegName(name)) return win::ERROR_INVALID_PARAMETER;
    struct Result {
      DWORD type = 0;
      std::vector<uint8_t> data;
    };
    auto result = std::make_shared<Result>();
    Error e = RunCall(ctx, remote_, [key = key_, result, wname = Wide(name)] {
      DWORD size = 0;
      // A first call with no buffer reports the type and the size in bytes; a missing value fails
      // here, skips the loop and returns that error.
      LONG rc = RegQueryValueExW(key->key, wname.c_str(), nullptr, &result->type, nullptr, &size);
      for (int attempt = 0; rc == 0 && attempt < 4; ++attempt) {
        result->data.assign(size, 0);
        rc = RegQueryValueExW(key->key, wname.c_str(), nullptr, &result->type,
                              size ? result->data.data() : nullptr, &size);
        if (rc == 0) {
          result->data.resize(size);
          return win::ERROR_SUCCESS;
        }
        if (rc == ERROR_MORE_DATA_CODE) {
          // On more-data the API has put the size now needed in size, and 256 extra bytes leave
          // room for growth. A value of 100 bytes that grew to 300 gets a 556-byte buffer, and the
          // data is then cut to the 300 bytes written.
          size += 256;
          rc = 0;
        }
      }
      // rc is still 0 here only when all four tries ran short.
      return rc == 0 ? win::ERROR_MORE_DATA : static_cast<Error>(rc);
    });
    if (e != win::ERROR_SUCCESS) return e;
    value->type = result->type;
    value->data = std::move(result->data);
    return e;
  }

  Error SetValue(Ctx ctx, std::string_view name, const RegValue& value) override {
    if (!IsValidRegName(name)) return win::ERROR_INVALID_PARAMETER;
    // The size is passed as a DWORD, so anything above 0xffffffff bytes is refused before it could
    // be cut down.
    if (value.data.size() > 0xffffffffu) return win::ERROR_INVALID_PARAMETER;
    // value is captured by copy, so its data stays alive for a call that outlives this one.
    return RunCall(ctx, remote_, [key = key_, wname = Wide(name), value] {
      return static_cast<Error>(RegSetValueExW(key->key, wname.c_str(), 0, value.type,
                                               value.data.empty() ? nullptr : value.data.data(),
                                               static_cast<DWORD>(value.data.size())));
    });
  }

  Error DeleteValue(Ctx ctx, std::string_view name) override {
    if (!IsValidRegName(name)) return win::ERROR_INVALID_PARAMETER;
    return RunCall(ctx, remote_, [key = key_, wname = Wide(name)] {
      return static_cast<Error>(RegDeleteValueW(key->key, wname.c_str()));
    });
  }

  Error DeleteKey(Ctx ctx, std::string_view subkey, uint32_t view_flags) override {
    // An empty subkey is refused, so the call always names a child of this key.
    if (!IsValidRegName(subkey) || subkey.empty()) return win::ERROR_INVALID_PARAMETER;
    // Only the 32/64-bit view bits are kept. With none set, the plain RegDeleteKeyW is used;
    // otherwise RegDeleteKeyExW deletes in the chosen view.
    view_flags &= win::KEY_WOW64_RES;
    return RunCall(ctx, remote_, [key = key_, name = Wide(subkey), view_flags] {
      if (view_flags == 0) return static_cast<Error>(RegDeleteKeyW(key->key, name.c_str()));
      return static_cast<Error>(RegDeleteKeyExW(key->key, name.c_str(), view_flags, 0));
    });
  }

  Error LoadKey(Ctx ctx, std::string_view subkey, std::string_view hive_file) override {
    // Hives load only directly under a root returned by ConnectRegistry.
    if (!root_) return win::ERROR_INVALID_PARAMETER;
    if (!IsValidRegName(subkey) || !IsValidRegName(hive_file) || subkey.empty()) {
      return win::ERROR_INVALID_PARAMETER;
    }
    EnableHivePrivileges();
    return RunCall(ctx, remote_, [key = key_, name = Wide(subkey), file = Wide(hive_file)] {
      return static_cast<Error>(RegLoadKeyW(key->key, name.c_str(), file.c_str()));
    });
  }

  Error UnLoadKey(Ctx ctx, std::string_view subkey) override {
    if (!root_) return win::ERROR_INVALID_PARAMETER;
    if (!IsValidRegName(subkey) || subkey.empty()) return win::ERROR_INVALID_PARAMETER;
    EnableHivePrivileges();
    return RunCall(ctx, remote_, [key = key_, name = Wide(subkey)] {
      return static_cast<Error>(RegUnLoadKeyW(key->key, name.c_str()));
    });
  }

 private:
  static constexpr LONG ERROR_MORE_DATA_CODE = 234;

  // Loading and unloading hives needs both privileges on the caller's own
  // token, also for a remote registry. Enabled once; an administrator holds
  // them, anyone else gets the call's own refusal.
  static void EnableHivePrivileges() {
    static std::once_flag once;
    std::call_once(once, [] {
      EnablePrivilege(L"SeBackupPrivilege");
      EnablePrivilege(L"SeRestorePrivilege");
    });
  }

  // Shared with every call still running on this key.
  Holder key_;
  bool remote_;
  bool root_;
};

class WinRegistry final : public IRegistry {
 public:
  Error ConnectRegistry(Ctx ctx, std::string_view machine, RegRoot root, RegKeyPtr* out) override {
    HKEY predefined = HKEY_LOCAL_MACHINE;
    // Any root other than users or current user maps to HKEY_LOCAL_MACHINE.
    if (root == RegRoot::kUsers) predefined = HKEY_USERS;
    if (root == RegRoot::kCurrentUser) predefined = HKEY_CURRENT_USER;
    if (IsLocalMachine(machine)) {
      // The local path makes no call, but still honours a stop or deadline that has already
      // passed.
      if (Error e = ctx.Check()) return e;
      auto holder = std::make_shared<KeyHolder>();
      holder->key = predefined;
      // Predefined keys are handed out unowned, so the holder never closes them.
      holder->owned = false;
      *out = std::make_unique<WinRegistryKey>(holder, false, true);
      return win::ERROR_SUCCESS;
    }
    // RegConnectRegistry cannot reach another computer's current-user key, so it is refused before
    // any network call.
    if (root == RegRoot::kCurrentUser) return win::ERROR_INVALID_HANDLE;
    auto holder = std::make_shared<KeyHolder>();
    const std::wstring name = L"\\\\" + Wide(BareMachine(machine));
    // The holder is captured, so a connection that arrives after the caller gave up is still
    // closed when the last reference goes.
    Error e = RunAbandonable(ctx, [holder, name, predefined] {
      return static_cast<Error>(RegConnectRegistryW(name.c_str(), predefined, &holder->key));
    });
    if (e == win::ERROR_SUCCESS) *out = std::make_unique<WinRegistryKey>(holder, true, true);
    return e;
  }
};

}  // namespace

std::unique_ptr<IRegistry> CreateRegistry() { return std::make_unique<WinRegistry>(); }

}  // namespace quorvane::platform::windows
