#pragma once
// Demo products: what an installer puts on a host, in host-independent form
// (paths begin with folder variables such as "%programfiles%"). The format
// is described in docs/LAB.md; data/products/*.json ships the demo set.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/json.h"
#include "support/status.h"

namespace quorvane::platform::labgen {

struct ProductValue {
  std::string name;  // "" is the default value
  RegValue value;    // strings still hold variables; expanded at install
  bool expand = false;  // string data with variables to expand
};

struct ProductKey {
  std::string key;  // "HKLM\SOFTWARE\...", "HKCR\...", "HKCU\Software\..."
  std::vector<ProductValue> values;
};

struct ProductFile {
  std::string path;
  std::string type;  // "exe", "dll", "ocx", "sys", "data", "text"
  std::string text;  // for "text"
  uint32_t size = 0;  // for "data"
  std::string description;
  bool shared_dll = false;  // counted under SharedDlls
};

struct ProductService {
  std::string name;
  std::string display_name;
  std::string description;
  std::string image;  // file path (variable form)
  std::string arguments;
  uint32_t type = win::SERVICE_WIN32_OWN_PROCESS;
  uint32_t start = win::SERVICE_AUTO_START;
  std::string group;
  std::string state;  // "running", "stopped" (default from the start type)
  std::vector<std::string> open_files;  // held by the running service
};

struct ProductComClass {
  std::string clsid;
  std::string name;  // coclass name in the type library
  std::string description;
  std::string progid;
  std::string version_independent_progid;
  std::string threading_model = "Apartment";
  std::string interface_name;  // default interface
};

struct ProductComInterface {
  std::string iid;
  std::string name;
};

struct ProductComModule {
  std::string file;  // a file of `files` with type dll or ocx
  std::string typelib_guid;
  std::string typelib_name;
  std::string typelib_version = "1.0";
  std::string typelib_help;
  std::vector<ProductComInterface> interfaces;
  std::vector<ProductComClass> classes;
  bool control = false;
};

struct ProductPatch {
  std::string code;
  std::string name;
};

struct ProductMsi {
  std::string product_code;
  std::string upgrade_code;
  std::string package_name;
  std::vector<ProductPatch> patches;
};

struct ProductShortcut {
  std::string path;
  std::string target;
};

struct ProductProcess {
  std::string file;
  std::string arguments;
  std::vector<std::string> open_files;
};

struct ProductOdbc {
  std::string name;
  std::string driver;
  std::string setup;
};

struct ProductShellExtension {
  std::string name;
  std::string clsid;
  std::string kind = "ContextMenuHandlers";
  std::vector<std::string> file_types;  // "*", ".txt", "Directory"
};

struct ProductDef {
  std::string name;
  std::string vendor;
  std::string version;
  int bitness = 32;
  std::string install_folder;
  int hosts_percent = 60;  // share of hosts it is installed on
  std::string uninstall_key;  // Uninstall subkey of a non-MSI product
  std::string uninstall_string;
  std::string display_icon;
  std::vector<ProductFile> files;
  std::vector<std::string> folders;
  std::vector<ProductKey> registry;
  std::vector<ProductService> services;  // services and drivers
  std::vector<ProductComModule> com_modules;
  bool has_msi = false;
  ProductMsi msi;
  std::vector<ProductShortcut> shortcuts;
  std::vector<ProductKey> shared_values;  // values written into keys the product does not own
  bool has_odbc = false;
  ProductOdbc odbc;
  bool has_shell_extension = false;
  ProductShellExtension shell_extension;
  std::vector<ProductProcess> processes;
  std::string source;  // file it came from, for messages

  // Per-user install: the install folder lies in a user profile.
  bool PerUser() const;
};

// Variables a product path may begin with; per-user ones resolve once per
// user profile.
bool IsKnownVariable(std::string_view variable);
bool IsPerUserVariable(std::string_view variable);

// Parses a product; errors read "LABEL: member: reason".
Status ParseProduct(const JsonValue& json, const std::string& label, ProductDef* out);
// Reads and parses a product file; errors name the file.
Status LoadProductFile(const std::filesystem::path& file, ProductDef* out);
// Every *.json of the folder, in name order.
Status LoadProductFolder(const std::filesystem::path& folder, std::vector<ProductDef>* out);

}  // namespace quorvane::platform::labgen
