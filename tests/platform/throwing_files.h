#pragma once
// A file system fault for tests: a platform whose file calls throw for one
// path, to show what the callers make of an unexpected error.
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quorvane::testing {

// A platform whose file system throws when it opens or removes a file whose
// path holds `fault`, as a fault in the code below a caller would.
class ThrowingFiles final : public platform::IPlatform, public platform::IFileSystem {
 public:
  ThrowingFiles(platform::IPlatform& inner, std::string fault) : inner_(inner), fault_(std::move(fault)) {}
  platform::IRegistry& Registry() override { return inner_.Registry(); }
  platform::IAccounts& Accounts() override { return inner_.Accounts(); }
  platform::IFileSystem& Files() override { return *this; }
  platform::IServices& Services() override { return inner_.Services(); }
  platform::IWmi& Wmi() override { return inner_.Wmi(); }
  platform::INetwork& Network() override { return inner_.Network(); }
  platform::ILocalComputer& Local() override { return inner_.Local(); }

  platform::Error GetAttributes(platform::Ctx c, std::string_view p, uint32_t* a) override {
    return inner_.Files().GetAttributes(c, p, a);
  }
  platform::Error SetAttributes(platform::Ctx c, std::string_view p, uint32_t a) override {
    return inner_.Files().SetAttributes(c, p, a);
  }
  platform::Error FindFirst(platform::Ctx c, std::string_view p, platform::FindData* f,
                            platform::FindHandlePtr* out) override {
    return inner_.Files().FindFirst(c, p, f, out);
  }
  platform::Error OpenFile(platform::Ctx c, std::string_view p, uint32_t access, uint32_t share,
                           uint32_t disposition, platform::FileHandlePtr* out) override {
    if (p.find(fault_) != std::string_view::npos) throw std::runtime_error("disk on fire");
    return inner_.Files().OpenFile(c, p, access, share, disposition, out);
  }
  platform::Error RemoveFile(platform::Ctx c, std::string_view p) override {
    if (p.find(fault_) != std::string_view::npos) throw std::runtime_error("disk on fire");
    return inner_.Files().RemoveFile(c, p);
  }
  platform::Error CreateFolder(platform::Ctx c, std::string_view p) override {
    return inner_.Files().CreateFolder(c, p);
  }
  platform::Error RemoveFolder(platform::Ctx c, std::string_view p) override {
    return inner_.Files().RemoveFolder(c, p);
  }

 private:
  platform::IPlatform& inner_;
  std::string fault_;
};

}  // namespace quorvane::testing
