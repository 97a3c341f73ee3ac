#pragma once
// What the shared conformance suite runs against: a platform and, on it, a
// computer with things the tests may use and change. The lab target builds
// a small lab in a temp folder; the Windows target is the local computer,
// where the tests touch only keys, files, a service and a process they made.
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quorvane::testing {

struct TestService {
  std::string name;
  std::string display_name;
  std::string binary_path;
};

class ConformanceTarget {
 public:
  virtual ~ConformanceTarget() = default;
  virtual platform::IPlatform& Platform() = 0;
  // The computer the calls address ("PC64", or this computer's own name).
  virtual std::string Machine() = 0;
  virtual bool Is64Bit() = 0;
  // A key below HKLM\SOFTWARE\QuorvaneTest that does not exist yet (both
  // views); removed again at the end.
  virtual std::string TestKey() = 0;
  // "\\HOST\C$\...\folder": an empty folder of the test's own.
  virtual std::string ScratchFolder() = 0;
  // A stopped service with demand start whose program does not run.
  virtual TestService Service() = 0;
  // A running process the test may end, and its image name.
  virtual uint32_t Process(std::string* image_name) = 0;
  // True when the process has ended (waits a little for it).
  virtual bool ProcessEnded(uint32_t pid) = 0;
  // A hive file as the computer sees it ("C:\..."), holding the key
  // Software\Acme with the value User = "test".
  virtual std::string HiveFile() = 0;
  // A name the resolver knows, and an address of it that answers ping.
  virtual std::string ResolvableName() = 0;
  virtual platform::IpAddress PingAddress() = 0;
  // An account ("DOMAIN\name") the computer can look up.
  virtual std::string Account() = 0;
  // Why a feature cannot be checked on this target; "" when it can.
  virtual std::string Unavailable(std::string_view feature) = 0;
};

// The target of this build: the lab on Linux, the local computer on Windows.
std::unique_ptr<ConformanceTarget> MakeConformanceTarget();

}  // namespace quorvane::testing
