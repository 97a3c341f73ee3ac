// The conformance suite's target on Windows: the local computer, reached by
// its own name. The tests touch only what this file creates for them: keys
// below HKLM\SOFTWARE\QuorvaneTest and HKCU\Software\QuorvaneTest, a folder
// in the temp folder, a service named QuorvaneTest<pid> and a child process
// of this program; all of it is removed again.
#include <gtest/gtest.h>

#include "conformance_target.h"
#include "platform/windows/win_platform.h"
#include "platform/windows/win_util.h"

namespace quorvane::testing {
namespace {

using platform::windows::Narrow;
using platform::windows::Wide;

// Parent of every suite key: TestKey returns a path below it, and the destructor deletes the suite
// key there and then tries to delete this parent too.
constexpr wchar_t kTestRoot[] = L"SOFTWARE\\QuorvaneTest";

// Joins the process id and the tick count with "_", e.g. process 4120 at tick 987654 gives
// "4120_987654"; it suffixes the registry keys, the scratch folder and the service name, so suites
// running in other processes use other names.
std::string Unique() { return std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount64()); }

class WindowsTarget final : public ConformanceTarget {
 public:
  // platform_ is declared before unique_ and machine_, so it already exists when the body asks it
  // for the computer name.
  WindowsTarget() : platform_(platform::windows::CreateWindowsPlatform()), unique_(Unique()) {
    machine_ = platform_->Local().ComputerName();
    // The scratch folder in the temp folder, addressed over the share.
    const std::string temp = platform_->Local().TempFolder();  // "C:\...\Temp"
    // Kept as a local path; ScratchFolder rewrites it into an administrative-share path, and
    // HiveFile and RemoveTree use it as it is.
    scratch_local_ = temp + "\\QuorvaneTest_" + unique_;
    // Created here, before any test asks for the folder, because HiveFile saves into it and the
    // tests reach it only through the share.
    CreateDirectoryW(Wide(scratch_local_).c_str(), nullptr);
  }

  ~WindowsTarget() override {
    // Both registry views are visited, because the suite key may have been created in the 64-bit
    // or in the 32-bit view.
    for (REGSAM view : {REGSAM{win::KEY_WOW64_64KEY}, REGSAM{win::KEY_WOW64_32KEY}}) {
      HKEY root = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTestRoot, 0, win::KEY_ALL_ACCESS | view, &root) == 0) {
        RegDeleteTreeW(root, Wide("Suite_" + unique_).c_str());
        RegCloseKey(root);
        // A concurrent suite's key below the parent keeps this delete from succeeding, so one run
        // never removes another run's keys.
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kTestRoot, view, 0);  // only when empty
      }
    }
    // hive_source_ is set only by HiveFile, so the HKCU keys are touched only when a test asked
    // for a hive.
    if (!hive_source_.empty()) {
      RegDeleteTreeW(HKEY_CURRENT_USER, Wide(hive_source_).c_str());
      // RegDeleteKeyW removes only a key without subkeys, so the parent stays while another run's
      // hive key is below it.
      RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QuorvaneTest");
    }
    // service_ is set only after CreateServiceW succeeded, so only a service this object created
    // is deleted.
    if (!service_.empty()) {
      SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT);
      SC_HANDLE s = scm ? OpenServiceW(scm, Wide(service_).c_str(), win::DELETE) : nullptr;
      if (s) {
        DeleteService(s);
        CloseServiceHandle(s);
      }
      if (scm) CloseServiceHandle(scm);
    }
    // hProcess is non-null only after CreateProcessW succeeded; the child may still be sleeping,
    // so it is ended and waited on for up to 5000 ms before both handles are closed.
    if (process_.hProcess) {
      TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, 5000);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    // Runs last, after the registry cleanup, and also removes the saved hive file inside the
    // folder.
    RemoveTree(Wide(scratch_local_));
  }

  platform::IPlatform& Platform() override { return *platform_; }
  std::string Machine() override { return machine_; }
  bool Is64Bit() override { return platform_->Local().Is64Bit(); }
  // The same path as kTestRoot plus "Suite_" and the unique suffix, which is the key the
  // destructor deletes in both views.
  std::string TestKey() override { return "SOFTWARE\\QuorvaneTest\\Suite_" + unique_; }

  // substr(0, 1) keeps the drive letter and substr(2) drops the "X:" part, e.g. "D:\Temp\Q" on
  // machine "PC" becomes "\\PC\D$\Temp\Q"; the path must start with a drive letter.
  std::string ScratchFolder() override {
    // "C:\x" -> "\\HOST\C$\x"
    return "\\\\" + machine_ + "\\" + scratch_local_.substr(0, 1) + "$" + scratch_local_.substr(2);
  }

  // The binary path names a file below the scratch folder that nothing creates. The description is
  // returned even when creation fails; the failure is reported through EXPECT_NE.
  TestService Service() override {
    TestService s{"QuorvaneTest" + unique_, "Acme Service",
                  "\"" + scratch_local_ + "\\missing\\svc.exe\" -run"};
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CREATE_SERVICE);
    EXPECT_NE(scm, nullptr) << "OpenSCManager: " << GetLastError();
    if (!scm) return s;
    SC_HANDLE created = CreateServiceW(scm, Wide(s.name).c_str(), Wide(s.display_name).c_str(),
                                       win::SERVICE_ALL_ACCESS, win::SERVICE_WIN32_OWN_PROCESS,
                                       win::SERVICE_DEMAND_START, win::SERVICE_ERROR_IGNORE,
                                       Wide(s.binary_path).c_str(), nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
    EXPECT_NE(created, nullptr) << "CreateService: " << GetLastError();
    if (created) {
      service_ = s.name;
      CloseServiceHandle(created);
    }
    CloseServiceHandle(scm);
    return s;
  }

  // Starts at most one child: when process_ already holds one, CreateProcessW is skipped and the
  // same process id is returned again.
  uint32_t Process(std::string* image_name) override {
    // This program again, asked to wait (see main()).
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The path is quoted so a folder with spaces stays one argument; command is a non-const buffer
    // because CreateProcessW may write into its command line.
    std::wstring command = L"\"" + std::wstring(self) + L"\" --quorvane-wait";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    if (!process_.hProcess &&
        !CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &process_)) {
      ADD_FAILURE() << "CreateProcess: " << GetLastError();
      return 0;
    }
    const std::wstring path(self);
    *image_name = Narrow(path.substr(path.find_last_of(L"\\/") + 1));
    return process_.dwProcessId;
  }

  // The id argument is ignored; it waits up to 10 s on the one child this object started and gives
  // false when none was started or it is still running.
  bool ProcessEnded(uint32_t) override {
    return process_.hProcess && WaitForSingleObject(process_.hProcess, 10000) == WAIT_OBJECT_0;
  }

  std::string HiveFile() override {
    // A key of the test's own saved as a hive file.
    hive_source_ = "Software\\QuorvaneTest\\Hive_" + unique_;
    HKEY source = nullptr, acme = nullptr;
    // The source key lives under HKCU so that creating and saving it needs no write access to
    // HKLM.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Wide(hive_source_).c_str(), 0, nullptr, 0,
                              win::KEY_ALL_ACCESS, nullptr, &source, nullptr), 0);
    EXPECT_EQ(RegCreateKeyExW(source, L"Software\\Acme", 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                              &acme, nullptr), 0);
    const wchar_t user[] = L"test";
    // sizeof(user) counts the terminating null, so the stored REG_SZ data is 10 bytes for the four
    // characters plus terminator.
    RegSetValueExW(acme, L"User", 0, 1 /* REG_SZ */, reinterpret_cast<const BYTE*>(user), sizeof(user));
    RegCloseKey(acme);
    // RegSaveKeyW needs the backup privilege enabled in the token; the result of enabling it is
    // not checked, and a failure shows in rc.
    platform::windows::EnablePrivilege(L"SeBackupPrivilege");
    const std::string file = scratch_local_ + "\\hive.dat";
    LONG rc = RegSaveKeyW(source, Wide(file).c_str(), nullptr);
    EXPECT_EQ(rc, 0) << "RegSaveKey";
    RegCloseKey(source);
    return file;
  }

  // Loopback name and address, so name resolution and ping need no other machine.
  std::string ResolvableName() override { return "localhost"; }
  platform::IpAddress PingAddress() override { return {win::AF_INET, "127.0.0.1"}; }

  std::string Account() override {
    wchar_t name[256] = {};
    DWORD size = 256;
    GetUserNameW(name, &size);
    return machine_ + "\\" + Narrow(name);
  }

  // An empty answer means the feature is expected to work. Outside Wine every feature gets "", and
  // under Wine only the four named features get a reason.
  std::string Unavailable(std::string_view feature) override {
    if (!platform::windows::RunningUnderWine()) return "";
    if (feature == "Win32_Process.Terminate") {
      return "Wine 8's WMI provider answers Win32_Process.Terminate with WBEM_E_NOT_FOUND "
             "(the method is not implemented)";
    }
    if (feature == "service dependencies read back") {
      return "Wine's service manager does not return a service's dependencies from QueryServiceConfig";
    }
    if (feature == "file time access check") {
      return "Wine sets a file's times through a handle opened without FILE_WRITE_ATTRIBUTES";
    }
    if (feature == "subkey order") {
      return "Wine sorts subkeys folding names to lower case ('_' before the letters); "
             "Windows folds to upper case ('_' after them)";
    }
    return "";
  }

 private:
  // Depth-first: files are deleted and subfolders emptied before RemoveDirectoryW, which succeeds
  // only on an empty folder.
  static void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        // Attributes are reset first because DeleteFileW fails on a read-only file.
        SetFileAttributesW(path.c_str(), win::FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
          RemoveTree(path);
        } else {
          DeleteFileW(path.c_str());
        }
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
  }

  std::unique_ptr<platform::IPlatform> platform_;
  std::string unique_;
  std::string machine_;
  std::string scratch_local_;
  std::string hive_source_;
  std::string service_;
  // Zero-initialised, so a null hProcess means no child has been started yet.
  PROCESS_INFORMATION process_{};
};

}  // namespace

// Gives the conformance suite its target on this platform; each call creates fresh keys, folder
// and names.
std::unique_ptr<ConformanceTarget> MakeConformanceTarget() {
  return std::make_unique<WindowsTarget>();
}

}  // namespace quorvane::testing

// The suite's own main: with --quorvane-wait it is the process the WMI tests
// end.
int main(int argc, char** argv) {
  // Checked before InitGoogleTest, so the child started by Process runs no tests and only sleeps
  // until it is ended or 120 s pass.
  if (argc > 1 && std::string(argv[1]) == "--quorvane-wait") {
    Sleep(120000);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
