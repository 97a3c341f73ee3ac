/*
 * LabBuilder lays out a lab as plain files under one root folder: network.json at the top, and for
 * each host a hosts/<host> folder holding host.json, .reg files under registry and a C folder that
 * stands for the drive. Every helper writes through Write, which creates missing parent folders
 * and truncates any existing file, so helpers can be called in any order and a later call replaces
 * an earlier file. Open hands the finished folder to LabPlatform::Open, and Read lets a test
 * inspect a file afterwards.
 */
#pragma once
// Builds small labs in a temp folder for the platform tests.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "platform/lab/lab_platform.h"

namespace quorvane::testing {

class LabBuilder {
 public:
  explicit LabBuilder(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path HostDir(const std::string& host) const { return root_ / "hosts" / host; }

  void Write(const std::filesystem::path& relative, const std::string& content) const {
    std::filesystem::path p = root_ / relative;
    // Parent folders are made first, so a deep path such as hosts/PC/registry/X.reg works on an
    // empty root.
    std::filesystem::create_directories(p.parent_path());
    // Binary mode writes the text byte for byte, so the "\r\n" line ends in .reg bodies are not
    // translated on any platform.
    std::ofstream out(p, std::ios::binary);
    out << content;
  }
  void Network(const std::string& json) const { Write("network.json", json); }
  void HostJson(const std::string& host, const std::string& json) const {
    Write("hosts/" + host + "/host.json", json);
    // The C folder is created even when no files are added, so every host has a drive root.
    std::filesystem::create_directories(HostDir(host) / "C");
  }
  void Reg(const std::string& host, const std::string& file, const std::string& body) const {
    Write("hosts/" + host + "/registry/" + file,
          "Windows Registry Editor Version 5.00\r\n\r\n" + body);
  }
  void File(const std::string& host, const std::string& relative, const std::string& content = "x") const {
    Write("hosts/" + host + "/C/" + relative, content);
  }
  void Dir(const std::string& host, const std::string& relative) const {
    std::filesystem::create_directories(HostDir(host) / "C" / relative);
  }
  std::string Read(const std::filesystem::path& relative) const {
    // A missing file leaves the stream unopened, and the iterator pair then yields an empty
    // string.
    std::ifstream in(root_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<platform::lab::LabPlatform> Open() const {
    std::unique_ptr<platform::lab::LabPlatform> lab;
    Status s = platform::lab::LabPlatform::Open(root_, &lab);
    // EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void;
    // on failure the test is marked failed and the caller gets whatever pointer Open left.
    EXPECT_TRUE(s.ok()) << s.message();
    return lab;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace quorvane::testing
