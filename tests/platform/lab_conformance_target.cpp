// The conformance suite's target on Linux: host PC64 of the standard lab.
#include "common/temp_dir.h"
#include "conformance_target.h"
#include "standard_lab.h"

namespace quorvane::testing {
namespace {

// Builds the standard lab, adds a Scratch folder and a hive file on PC64, and opens it. Every
// question from the suite is answered with fixed values for PC64.
class LabTarget final : public ConformanceTarget {
 public:
  LabTarget() {
    BuildStandardLab(lab_);
    lab_.Dir("PC64", "Scratch");
    // Paths given to lab_.File are on PC64's drive C, which is why HiveFile returns
    // C:\Hives\test.dat. The file holds .reg text.
    lab_.File("PC64", "Hives/test.dat",
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Acme]\r\n\"User\"=\"test\"\r\n");
    platform_ = lab_.Open();
  }
  platform::IPlatform& Platform() override { return *platform_; }
  std::string Machine() override { return "PC64"; }
  bool Is64Bit() override { return true; }
  std::string TestKey() override { return "SOFTWARE\\QuorvaneTest\\Suite"; }
  std::string ScratchFolder() override { return "\\\\PC64\\C$\\Scratch"; }
  TestService Service() override {
    return {"AcmeSvc", "Acme Service", "\"C:\\Program Files\\App\\svc.exe\" -run"};
  }
  // Always reports pid 500 with image app.exe. image_name must not be null.
  uint32_t Process(std::string* image_name) override {
    *image_name = "app.exe";
    return 500;
  }
  bool ProcessEnded(uint32_t) override { return true; }  // the query after checks it
  std::string HiveFile() override { return "C:\\Hives\\test.dat"; }
  std::string ResolvableName() override { return "PC64"; }
  platform::IpAddress PingAddress() override { return {win::AF_INET, "10.0.0.64"}; }
  std::string Account() override { return "CORP\\jdoe"; }
  std::string Unavailable(std::string_view) override { return ""; }

 private:
  // dir_, lab_ and platform_ are built in this order, each relying on the one before, and
  // destroyed in reverse.
  TempDir dir_;
  LabBuilder lab_{dir_.path()};
  std::unique_ptr<platform::lab::LabPlatform> platform_;
};

}  // namespace

// Each call builds a new lab in a new temporary folder.
std::unique_ptr<ConformanceTarget> MakeConformanceTarget() { return std::make_unique<LabTarget>(); }

}  // namespace quorvane::testing
