/*
 * Reads each host's product manifests from the lab folder and checks every listed item on that
 * host through the lab's platform interface. Each item comes out present, absent, or unknown with
 * the error that stopped the check. AuditLab opens the lab, walks its hosts (optionally filtered
 * by name), sorts each host's manifest files by path, and hands every item to one HostChecker per
 * host. The checker opens registry roots, the service manager and the process list lazily, the
 * first time an item needs them. It keeps each connection, or its first error, for all later items
 * of that host. User hives it loads for registry checks stay mounted until the checker is
 * destroyed.
 */
#include "platform/labgen/lab_audit.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "platform/lab/lab_platform.h"
#include "support/file_util.h"

namespace quorvane::platform::labgen {

namespace fs = std::filesystem;

namespace {

// Checks the items of one host, keeping its connections for all of them.
class HostChecker {
 public:
  // ctx_ is default-constructed here and shared by every platform call the checker makes.
  HostChecker(IPlatform& platform, std::string host) : p_(platform), host_(std::move(host)) {}
  // Unloads only the hives MountUser itself loaded, as recorded in loaded_; hives that were
  // already mounted are left alone.
  ~HostChecker() {
    if (users_root_) {
      for (const std::string& sid : loaded_) users_root_->UnLoadKey(ctx_, sid);
    }
  }

  // Absent means the lookup succeeded without finding the item, or ended in a file-not-found or
  // path-not-found error; any other error makes the item unknown. An unrecognised kind keeps
  // ERROR_INVALID_PARAMETER, so it comes out unknown.
  AuditItem Check(const JsonValue& item) {
    AuditItem out;
    out.item = item;
    const std::string kind = item.GetString("kind");
    const std::string path = item.GetString("path");
    Error e = win::ERROR_INVALID_PARAMETER;
    bool present = false;
    if (kind == "file" || kind == "folder") {
      uint32_t attributes = 0;
      e = p_.Files().GetAttributes(ctx_, path, &attributes);
      if (e == win::ERROR_SUCCESS) {
        bool folder = (attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A path that exists with the other type counts as absent, not unknown: e is success and
        // present stays false, as for a "file" item whose path is now a folder.
        present = folder == (kind == "folder");
      }
    } else if (kind == "key" || kind == "value") {
      RegKeyPtr key;
      e = OpenKey(path, &key);
      if (e == win::ERROR_SUCCESS) {
        present = true;
        // A value needs both its key and the named value; a failed QueryValue's error then decides
        // between absent and unknown below.
        if (kind == "value") {
          RegValue v;
          e = key->QueryValue(ctx_, item.GetString("name"), &v);
          present = e == win::ERROR_SUCCESS;
        }
      }
    } else if (kind == "service") {
      e = Manager();
      if (e == win::ERROR_SUCCESS) {
        ServiceHandlePtr svc;
        e = scm_->Open(ctx_, path, win::SERVICE_QUERY_STATUS, &svc);
        present = e == win::ERROR_SUCCESS;
        // A missing service is mapped to file-not-found so the state logic below reports it as
        // absent instead of unknown.
        if (e == win::ERROR_SERVICE_DOES_NOT_EXIST) e = win::ERROR_FILE_NOT_FOUND;
      }
    } else if (kind == "process") {
      e = Processes();
      // Both the item's path and every listed process name pass through UpcaseName, so the image
      // name matches regardless of case.
      if (e == win::ERROR_SUCCESS) present = processes_.count(UpcaseName(path)) > 0;
    }
    if (present) {
      out.state = ItemState::kPresent;
    } else if (e == win::ERROR_SUCCESS || e == win::ERROR_FILE_NOT_FOUND || e == win::ERROR_PATH_NOT_FOUND) {
      out.state = ItemState::kAbsent;
    } else {
      out.error = e;
    }
    return out;
  }

 private:
  // Connects each registry root of the host at most once. A success is cached in the slot and a
  // failure in the matching error field, so later calls return that same error without retrying.
  Error Root(RegRoot root, RegistryKey** out) {
    auto& slot = root == RegRoot::kUsers ? users_root_ : machine_root_;
    Error& err = root == RegRoot::kUsers ? users_error_ : machine_error_;
    if (!slot && err == win::ERROR_SUCCESS) {
      err = p_.Registry().ConnectRegistry(ctx_, host_, root, &slot);
    }
    *out = slot.get();
    return slot ? win::ERROR_SUCCESS : err;
  }

  // Splits "HKEY_LOCAL_MACHINE\\SOFTWARE\\X" into that root and subkey "SOFTWARE\\X". A path with
  // no backslash opens the root itself with an empty subkey; any other root name is rejected as an
  // invalid parameter.
  Error OpenKey(const std::string& path, RegKeyPtr* out) {
    const size_t slash = path.find('\\');
    const std::string root_name = path.substr(0, slash);
    std::string sub = slash == std::string::npos ? "" : path.substr(slash + 1);
    RegRoot root;
    if (root_name == "HKEY_LOCAL_MACHINE") root = RegRoot::kLocalMachine;
    else if (root_name == "HKEY_USERS") root = RegRoot::kUsers;
    else return win::ERROR_INVALID_PARAMETER;
    RegistryKey* top = nullptr;
    Error e = Root(root, &top);
    if (e != win::ERROR_SUCCESS) return e;
    if (root == RegRoot::kUsers) {
      // Under HKEY_USERS the first subkey component is a SID, so "SID\\Software\\X" mounts that
      // SID's hive if needed before the open.
      e = MountUser(sub.substr(0, sub.find('\\')));
      if (e != win::ERROR_SUCCESS) return e;
    }
    // The literal path: Wow6432Node is written out in manifests.
    return top->OpenKey(ctx_, sub, win::KEY_READ | win::KEY_WOW64_64KEY, out);
  }

  // A user who is not logged on has the hive in the profile only: mount it
  // for the check, as the program does.
  Error MountUser(const std::string& sid) {
    // Each SID is tried once per checker. Every outcome returns success, so the OpenKey that
    // follows reports the real not-found or access error.
    if (checked_users_.count(sid)) return win::ERROR_SUCCESS;
    checked_users_.insert(sid);
    RegKeyPtr probe;
    // A hive that already opens, because the user is logged on or it was mounted before, needs
    // nothing more.
    if (users_root_->OpenKey(ctx_, sid, win::KEY_READ, &probe) == win::ERROR_SUCCESS) return win::ERROR_SUCCESS;
    RegistryKey* hklm = nullptr;
    // If the profile list, profile key or its path cannot be read, the hive simply stays
    // unmounted.
    if (Root(RegRoot::kLocalMachine, &hklm) != win::ERROR_SUCCESS) return win::ERROR_SUCCESS;
    RegKeyPtr profile;
    if (hklm->OpenKey(ctx_, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid,
                      win::KEY_READ | win::KEY_WOW64_64KEY, &profile) != win::ERROR_SUCCESS) {
      return win::ERROR_SUCCESS;
    }
    RegValue v;
    if (profile->QueryValue(ctx_, "ProfileImagePath", &v) != win::ERROR_SUCCESS || !v.AsString()) return win::ERROR_SUCCESS;
    std::string folder = *v.AsString();
    const std::string drive = "%SystemDrive%";
    // A profile path beginning with %SystemDrive%, compared without case, is rewritten to C:, so
    // "%SystemDrive%\\Users\\x" becomes "C:\\Users\\x".
    if (folder.size() >= drive.size() && NamesEqual(folder.substr(0, drive.size()), drive)) {
      folder = "C:" + folder.substr(drive.size());
    }
    // Only a successful load is recorded, so the destructor unloads exactly these hives.
    if (users_root_->LoadKey(ctx_, sid, folder + "\\NTUSER.DAT") == win::ERROR_SUCCESS) loaded_.push_back(sid);
    return win::ERROR_SUCCESS;
  }

  // Opens the service control manager once with connect rights; like Root, a first failure is kept
  // and returned for every later service item.
  Error Manager() {
    if (!scm_ && scm_error_ == win::ERROR_SUCCESS) {
      scm_error_ = p_.Services().OpenManager(ctx_, host_, win::SC_MANAGER_CONNECT, &scm_);
    }
    return scm_ ? win::ERROR_SUCCESS : scm_error_;
  }

  // Reads the host's process list over WMI once per checker. processes_read_ is set before the
  // attempt, so a failed connect or query is not retried. Names from any returned rows are
  // inserted even when the query reports an error.
  Error Processes() {
    if (processes_read_) return processes_error_;
    processes_read_ = true;
    WmiConnectionPtr wmi;
    processes_error_ = p_.Wmi().Connect(ctx_, host_, "root\\cimv2", &wmi);
    if (processes_error_ != win::ERROR_SUCCESS) return processes_error_;
    std::vector<WmiObject> rows;
    processes_error_ = wmi->ExecQuery(ctx_, "SELECT Name FROM Win32_Process", &rows);
    for (const WmiObject& row : rows) processes_.insert(UpcaseName(row.GetString("Name")));
    return processes_error_;
  }

  IPlatform& p_;
  std::string host_;
  CallContext ctx_;
  // Null until Root connects them; users_root_ is also used by MountUser and the destructor.
  RegKeyPtr machine_root_, users_root_;
  Error machine_error_ = win::ERROR_SUCCESS, users_error_ = win::ERROR_SUCCESS;
  // SIDs MountUser has already tried, whether or not mounting worked.
  std::set<std::string> checked_users_;
  // SIDs whose hive MountUser loaded and the destructor must unload.
  std::vector<std::string> loaded_;
  ServiceManagerPtr scm_;
  Error scm_error_ = win::ERROR_SUCCESS;
  bool processes_read_ = false;
  Error processes_error_ = win::ERROR_SUCCESS;
  std::set<std::string> processes_;
};

}  // namespace

// Appends one entry per host and matching manifest to out. Entries of earlier hosts remain in out
// if a later manifest fails to read.
Status AuditLab(const fs::path& lab_folder, const AuditFilter& filter, std::vector<AuditEntry>* out) {
  std::unique_ptr<lab::LabPlatform> lab;
  Status s = lab::LabPlatform::Open(lab_folder, &lab);
  if (!s) return s;
  for (const std::string& host : lab->HostNames()) {
    if (!filter.host.empty() && !NamesEqual(filter.host, host)) continue;
    const fs::path dir = lab_folder / "manifests" / PathFromUtf8(host);
    std::error_code ec;
    // A host without a manifests folder has nothing installed and adds no entries.
    if (!fs::is_directory(dir, ec)) continue;
    std::vector<fs::path> files;
    // Only .json files count; an iteration error ends the loop and fails the whole audit.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".json") files.push_back(it->path());
    }
    if (ec) return Status::Error(PathToUtf8(dir) + ": " + ec.message());
    // Sorting by path gives a stable entry order that does not depend on directory listing order.
    std::sort(files.begin(), files.end());
    // One checker per host, so its connections and mounted hives serve all of that host's
    // manifests and are released at the end of this iteration.
    HostChecker checker(*lab, host);
    for (const fs::path& file : files) {
      JsonValue manifest;
      s = LoadJsonFile(file, &manifest);
      if (!s) return s;
      const JsonValue* items = manifest.Find("items");
      // A manifest must be an object with a non-empty product and an items array.
      if (!manifest.is_object() || !items || !items->is_array() || manifest.GetString("product").empty()) {
        return Status::Error(PathToUtf8(file) + ": not a manifest (needs product and items)");
      }
      AuditEntry entry;
      entry.host = host;
      entry.product = manifest.GetString("product");
      // The product filter is applied only after validation, so a malformed manifest fails the
      // audit even when its product would have been filtered out.
      if (!filter.product.empty() && !NamesEqual(filter.product, entry.product)) continue;
      for (const JsonValue& item : items->as_array()) entry.items.push_back(checker.Check(item));
      out->push_back(std::move(entry));
    }
  }
  return Status::Ok();
}

}  // namespace quorvane::platform::labgen
