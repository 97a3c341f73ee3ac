/*
 * ServicesReg, WriteHost and WriteNetwork write host.json, registry text and network.json through
 * a LabBuilder before the lab is opened. InstrumentedPlatform wraps an opened platform and returns
 * itself for Network and Services, while forwarding every other interface to the inner platform.
 * Each service manager it opens captures the current unreadable name, so FailConfigOf must be
 * called before OpenManager to affect that manager. Echo records the address under a mutex before
 * forwarding, then runs the hook; the hook itself is not guarded, so it should be set before any
 * pinging starts.
 */
#pragma once
// Tiny labs for the connection and process tests, and a platform wrapper that
// counts echo requests and can make one service's configuration unreadable.
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/lab_fixture.h"
#include "platform/platform.h"

namespace quorvane::testing {

struct LabService {
  std::string name;
  // This value is written as the service's Start dword.
  uint32_t start_type;
};

// SYSTEM.reg text with the given services (own-process services).
inline std::string ServicesReg(const std::vector<LabService>& services) {
  // Select\Current set to 1 makes ControlSet001, where the services are written, the current
  // control set. This block is written even when there are no services.
  std::string body =
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n\"Current\"=dword:00000001\r\n\r\n";
  for (const LabService& s : services) {
    char start[16];
    // The start type is written as eight lowercase hex digits, for example 3 becomes "00000003".
    // The 16-byte buffer leaves room for the terminating NUL.
    std::snprintf(start, sizeof start, "%08x", s.start_type);
    body += "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\" + s.name + "]\r\n";
    body += "\"Type\"=dword:00000010\r\n\"Start\"=dword:" + std::string(start) + "\r\n\r\n";
  }
  return body;
}

// A host every probe reaches: the Windows folder, SOFTWARE\Microsoft, and
// the given services. `host_json` is the body of host.json.
inline void WriteHost(const LabBuilder& lab, const std::string& host, const std::string& host_json,
                      const std::vector<LabService>& services = {}) {
  lab.HostJson(host, host_json);
  lab.Dir(host, "Windows/System32");
  lab.Reg(host, "SOFTWARE.reg", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft]\r\n\r\n");
  // SYSTEM.reg is always written, so a host with no services still gets the Select key.
  lab.Reg(host, "SYSTEM.reg", ServicesReg(services));
}

// network.json naming the hosts; the administrator's computer is ADMINPC.
inline void WriteNetwork(const LabBuilder& lab, const std::vector<std::string>& hosts,
                         const std::string& local_extra = "") {
  std::string list;
  // The hosts A and B produce "A", "B" with each name quoted; an empty vector yields an empty
  // array.
  for (const std::string& h : hosts) list += (list.empty() ? "\"" : ", \"") + h + "\"";
  // local_extra is spliced in right after the name, inside the local_computer object, so it must
  // begin with a comma, for example , "administrator": true.
  lab.Network(R"({"local_computer": {"name": "ADMINPC")" + local_extra +
              R"(}, "domains": [{"name": "CORP", "type": "domain", "dns_name": "corp.example.com"}],
                 "hosts": [)" + list + "]}");
}

// Forwards to another platform; counts echo requests per address and can
// refuse QueryConfig of one service.
class InstrumentedPlatform : public platform::IPlatform,
                             public platform::INetwork,
                             public platform::IServices {
 public:
  // Only a reference is held, so the inner platform must outlive the wrapper.
  explicit InstrumentedPlatform(platform::IPlatform& inner) : inner_(inner) {}

  // An empty name means no service is refused. The name is copied into each manager when it is
  // opened, so later calls do not change managers that are already open.
  void FailConfigOf(std::string service) { unreadable_config_ = std::move(service); }
  // A copy is returned under the lock because Echo may record addresses from another thread.
  std::vector<std::string> EchoedAddresses() {
    std::lock_guard<std::mutex> lock(mu_);
    return echoed_;
  }
  // Called after every echo request (for stopping a ping mid-way).
  void OnEcho(std::function<void()> hook) { on_echo_ = std::move(hook); }

  platform::IRegistry& Registry() override { return inner_.Registry(); }
  platform::IAccounts& Accounts() override { return inner_.Accounts(); }
  platform::IFileSystem& Files() override { return inner_.Files(); }
  // Returning *this routes every Services() and Network() call through the overrides below.
  platform::IServices& Services() override { return *this; }
  platform::IWmi& Wmi() override { return inner_.Wmi(); }
  platform::INetwork& Network() override { return *this; }
  platform::ILocalComputer& Local() override { return inner_.Local(); }

  // INetwork
  platform::Error ResolveName(platform::Ctx ctx, std::string_view name,
                              std::vector<platform::IpAddress>* out) override {
    return inner_.Network().ResolveName(ctx, name, out);
  }
  platform::Error ResolveAddress(platform::Ctx ctx, const platform::IpAddress& address,
                                 std::string* name) override {
    return inner_.Network().ResolveAddress(ctx, address, name);
  }
  // The address is recorded before forwarding, so requests that fail or are cancelled still count.
  // The hook runs after the inner call returns, whatever its result.
  platform::Error Echo(platform::Ctx ctx, const platform::IpAddress& address, uint32_t timeout_ms,
                       platform::EchoReply* reply) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      echoed_.push_back(address.text);
    }
    platform::Error e = inner_.Network().Echo(ctx, address, timeout_ms, reply);
    if (on_echo_) on_echo_();
    return e;
  }
  platform::Error EnumResources(platform::Ctx ctx, const platform::NetResource* container,
                                std::vector<platform::NetResource>* out) override {
    return inner_.Network().EnumResources(ctx, container, out);
  }
  platform::Error DirectoryQuery(platform::Ctx ctx, std::string_view command,
                                 std::vector<platform::DirectoryRow>* rows) override {
    return inner_.Network().DirectoryQuery(ctx, command, rows);
  }
  platform::Error GetWorkstationInfo(platform::Ctx ctx, std::string_view machine,
                                     platform::WorkstationInfo* out) override {
    return inner_.Network().GetWorkstationInfo(ctx, machine, out);
  }
  platform::Error NetbiosAdapterStatus(platform::Ctx ctx, std::string_view ipv4,
                                       std::vector<platform::NetbiosName>* out) override {
    return inner_.Network().NetbiosAdapterStatus(ctx, ipv4, out);
  }

  // IServices
  platform::Error OpenManager(platform::Ctx ctx, std::string_view machine, uint32_t access,
                              platform::ServiceManagerPtr* out) override {
    platform::ServiceManagerPtr inner;
    platform::Error e = inner_.Services().OpenManager(ctx, machine, access, &inner);
    // On failure *out is left untouched and the inner error is passed back.
    if (e == win::ERROR_SUCCESS) *out = std::make_unique<Manager>(std::move(inner), unreadable_config_);
    return e;
  }

 private:
  class Service : public platform::ServiceHandle {
   public:
    Service(platform::ServiceHandlePtr inner, bool unreadable)
        : inner_(std::move(inner)), unreadable_(unreadable) {}
    platform::Error QueryStatus(platform::Ctx ctx, platform::ServiceStatus* s) override {
      return inner_->QueryStatus(ctx, s);
    }
    platform::Error QueryConfig(platform::Ctx ctx, platform::ServiceConfig* c) override {
      // The inner handle is never queried for the refused service.
      if (unreadable_) return win::ERROR_ACCESS_DENIED;
      return inner_->QueryConfig(ctx, c);
    }
    platform::Error ChangeStartType(platform::Ctx ctx, uint32_t t) override {
      return inner_->ChangeStartType(ctx, t);
    }
    platform::Error Start(platform::Ctx ctx) override { return inner_->Start(ctx); }
    platform::Error Control(platform::Ctx ctx, uint32_t c, platform::ServiceStatus* s) override {
      return inner_->Control(ctx, c, s);
    }
    platform::Error Delete(platform::Ctx ctx) override { return inner_->Delete(ctx); }

   private:
    platform::ServiceHandlePtr inner_;
    bool unreadable_;
  };

  class Manager : public platform::ServiceManager {
   public:
    Manager(platform::ServiceManagerPtr inner, std::string unreadable)
        : inner_(std::move(inner)), unreadable_(std::move(unreadable)) {}
    platform::Error Open(platform::Ctx ctx, std::string_view name, uint32_t access,
                         platform::ServiceHandlePtr* out) override {
      platform::ServiceHandlePtr inner;
      platform::Error e = inner_->Open(ctx, name, access, &inner);
      if (e == win::ERROR_SUCCESS) {
        *out = std::make_unique<Service>(std::move(inner),
                                         !unreadable_.empty() && platform::NamesEqual(name, unreadable_));
      }
      return e;
    }

   private:
    platform::ServiceManagerPtr inner_;
    std::string unreadable_;
  };

  platform::IPlatform& inner_;
  std::string unreadable_config_;
  std::mutex mu_;
  // Guarded by mu_ and appended in request order.
  std::vector<std::string> echoed_;
  std::function<void()> on_echo_;
};

}  // namespace quorvane::testing
