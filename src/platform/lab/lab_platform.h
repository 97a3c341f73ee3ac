#pragma once
// The lab: a simulated Windows network on disk behind the platform interface.
// The folder layout is described in docs/LAB.md: network.json, then per host
// hosts/NAME/host.json, hosts/NAME/C/ (the C$ share), hosts/NAME/registry/
// (.reg hives) and hosts/NAME/attributes.json.
//
// Hosts are loaded on first use. A host whose host.json or hive is damaged
// fails alone (its calls give ERROR_FILE_CORRUPT, or ERROR_BADDB for the
// registry) and HostError() names the file and line. Changes are written back
// atomically when the last handle to a host is closed and by Flush(), which
// the destructor calls; a host with nothing open and nothing unsaved is then
// dropped from memory and read again on its next use. All calls are
// thread-safe; one host serialises its calls, different hosts do not wait
// for each other.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/status.h"

namespace quorvane::platform::lab {

struct LabState;

class LabPlatform final : public IPlatform,
                          public IRegistry,
                          public IAccounts,
                          public IFileSystem,
                          public IServices,
                          public IWmi,
                          public INetwork,
                          public ILocalComputer {
 public:
  struct Options {
    // A 32-bit program sees the 32-bit registry view of 64-bit hosts unless
    // it asks for KEY_WOW64_64KEY.
    bool caller_is_32bit = false;
    // Hosts with nothing open stay in memory for a quick return: at least
    // this many, and as many as are in use; the least recently used go first.
    size_t idle_hosts_kept = 16;
  };

  // Reads LAB/network.json. A missing or damaged network.json is an error
  // naming the file and line.
  static Status Open(const std::filesystem::path& lab_folder, std::unique_ptr<LabPlatform>* out);
  static Status Open(const std::filesystem::path& lab_folder, Options options,
                     std::unique_ptr<LabPlatform>* out);
  ~LabPlatform() override;

  // Writes every changed host (hives, attributes, host.json runtime state).
  Status Flush();
  // What went wrong with a host: why it cannot be simulated
  // ("hosts/PC1/host.json:3:7: ..."), a hive that failed to load, or a
  // write-back that failed; empty when the host is sound.
  std::string HostError(std::string_view host);
  std::string HostDamage(std::string_view machine) override { return HostError(machine); }
  // Host names of network.json, in its order.
  std::vector<std::string> HostNames() const;
  // How many hosts have their state in memory now. A host is loaded on use
  // and released once nothing of it is open and everything it changed is
  // written back, so this stays small however many hosts a run goes through.
  size_t LoadedHostCount() const;
  const std::filesystem::path& folder() const;

  // IPlatform
  IRegistry& Registry() override { return *this; }
  IAccounts& Accounts() override { return *this; }
  IFileSystem& Files() override { return *this; }
  IServices& Services() override { return *this; }
  IWmi& Wmi() override { return *this; }
  INetwork& Network() override { return *this; }
  ILocalComputer& Local() override { return *this; }

  // IRegistry
  Error ConnectRegistry(Ctx ctx, std::string_view machine, RegRoot root, RegKeyPtr* out) override;
  // IAccounts
  Error LookupSid(Ctx ctx, std::string_view machine, std::string_view sid,
                  AccountInfo* out) override;
  Error LookupName(Ctx ctx, std::string_view machine, std::string_view account,
                   AccountInfo* out) override;
  Error PrimaryDomain(Ctx ctx, std::string_view machine, DomainInfo* out) override;
  // IFileSystem
  Error GetAttributes(Ctx ctx, std::string_view path, uint32_t* attributes) override;
  Error SetAttributes(Ctx ctx, std::string_view path, uint32_t attributes) override;
  Error FindFirst(Ctx ctx, std::string_view pattern, FindData* first, FindHandlePtr* out) override;
  Error OpenFile(Ctx ctx, std::string_view path, uint32_t access, uint32_t share,
                 uint32_t disposition, FileHandlePtr* out) override;
  Error RemoveFile(Ctx ctx, std::string_view path) override;
  Error CreateFolder(Ctx ctx, std::string_view path) override;
  Error RemoveFolder(Ctx ctx, std::string_view path) override;
  // IServices
  Error OpenManager(Ctx ctx, std::string_view machine, uint32_t access,
                    ServiceManagerPtr* out) override;
  // IWmi
  Error Connect(Ctx ctx, std::string_view machine, std::string_view wmi_namespace,
                WmiConnectionPtr* out) override;
  // INetwork
  Error ResolveName(Ctx ctx, std::string_view name, std::vector<IpAddress>* out) override;
  Error ResolveAddress(Ctx ctx, const IpAddress& address, std::string* name) override;
  Error Echo(Ctx ctx, const IpAddress& address, uint32_t timeout_ms, EchoReply* reply) override;
  Error EnumResources(Ctx ctx, const NetResource* container,
                      std::vector<NetResource>* out) override;
  Error DirectoryQuery(Ctx ctx, std::string_view command, std::vector<DirectoryRow>* rows) override;
  Error GetWorkstationInfo(Ctx ctx, std::string_view machine, WorkstationInfo* out) override;
  Error NetbiosAdapterStatus(Ctx ctx, std::string_view ipv4,
                             std::vector<NetbiosName>* out) override;
  // ILocalComputer
  std::string ComputerName() override;
  std::string DnsDomain() override;
  bool Is64Bit() override;
  bool IsAdministrator() override;
  std::string TempFolder() override;
  std::string ProgramFolder() override;

 private:
  explicit LabPlatform(std::shared_ptr<LabState> state);
  std::shared_ptr<LabState> state_;
};

}  // namespace quorvane::platform::lab
