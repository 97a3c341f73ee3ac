// The update command and the Qt Network client against a loopback server.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli.h"
#include "cli/cmd_update.h"
#include "common/temp_dir.h"
#include "loopback_http.h"
#include "settings/secret_codec.h"
#include "support/program_folders.h"
#include "ui/update/qt_http_client.h"
#include "update/runner.h"
#include "update_fixture.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using namespace quorvane::testing;

// Server path that Publish serves the release from; the files sit beside quorvane.inf, and the
// expected download address is base + this folder + relative path, e.g.
// ".../v1/Filters/default.txt".
constexpr std::string_view kFolder = "/autoupdate/quorvane/v1/";

// Fixture built on a temporary directory with program, config and data folders, an installed
// release of two files, and a loopback server that the update command is pointed at.
class UpdateCommandTest : public ::testing::Test {
 protected:
  // Seeds program_dir with the same two relative paths that Publish serves, so Installed() shows
  // whether anything was replaced.
  UpdateCommandTest() {
    folders_.program_dir = dir_.path() / "prog";
    folders_.config_dir = dir_.path() / "config";
    folders_.data_dir = dir_.path() / "data";
    Write(folders_.program_dir / "Quorvane2.exe", "old exe");
    Write(folders_.program_dir / "Filters/default.txt", "old filter");
  }
  static void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(WriteFileAtomic(p, text));
  }
  // Serves release `version` with two files and its signed descriptor.
  void Publish(int version, const std::string& notice = "NIL", const std::string& secret = TestSecretKey()) {
    // Each entry records the size and SHA-256 of the exact bytes put on the server below, so a
    // test that Puts different bytes after Publish makes the file and its entry disagree.
    update::Descriptor d;
    d.version = version;
    d.change_list = "Faster search.";
    d.special = notice;
    d.files = {FileEntry("Quorvane2.exe", "new exe"), FileEntry("Filters/default.txt", "new filter")};
    server_.Put(std::string(kFolder) + "Quorvane2.exe", "new exe");
    server_.Put(std::string(kFolder) + "Filters/default.txt", "new filter");
    // Signed with `secret`, the fixture test key by default; any other key yields a signature the
    // test public key rejects. A later Publish overwrites this descriptor, so the server always
    // announces the latest call.
    server_.Put(std::string(kFolder) + "quorvane.inf", SignBody(update::FormatDescriptorBody(d), secret));
  }
  std::string Url() const { return server_.Base() + std::string(kFolder) + "quorvane.inf"; }

  struct Outcome {
    int rc;
    std::string out, err;
  };
  // Adds the server's descriptor address as --url and runs the update command.
  Outcome Update(std::vector<std::string> args) {
    args.push_back("--url");
    args.push_back(Url());
    return Cli(args, true);
  }
  // With update set, runs RunUpdateCommand with the test public key as its override, so
  // test-signed descriptors are accepted; otherwise runs the general CLI, which the proxy test
  // uses to write settings. Both paths share folders_, so settings written by one are seen by the
  // other.
  Outcome Cli(std::vector<std::string> args, bool update = false, const std::string& input = "") {
    std::ostringstream out, err;
    std::istringstream in(input);
    Io io{out, err};
    io.in = &in;
    io.folders = &folders_;
    int rc = update ? RunUpdateCommand(args, io, UpdateOverrides{TestPublicKeyHex()}) : cli::Run(args, io);
    return {rc, out.str(), err.str()};
  }
  // Program folder contents without the AutoUpdate/ working tree, so staging and backup files
  // never count as installed.
  std::map<std::string, std::string> Installed() const {
    auto all = FolderSnapshot(folders_.program_dir);
    std::erase_if(all, [](const auto& kv) { return kv.first.starts_with("AutoUpdate/"); });
    return all;
  }
  // Working folder where apply puts staging/ and upgradenow.sh.
  fs::path Working() const { return folders_.program_dir / "AutoUpdate"; }

  TempDir dir_;
  ProgramFolders folders_;
  LoopbackHttpServer server_;
};

// The installed release counts as 1 here: publishing 1 reports "No Updates Available" and creates
// no working folder, publishing 2 reports it with its change list, and the default notice "NIL"
// prints no Notice line while a real notice does.
TEST_F(UpdateCommandTest, CheckTellsEqualAndNewerReleasesApart) {
  Publish(1);
  Outcome same = Update({"check"});
  EXPECT_EQ(same.rc, kExitOk) << same.err;
  EXPECT_NE(same.out.find("No Updates Available"), std::string::npos) << same.out;
  EXPECT_FALSE(fs::exists(Working()));

  Publish(2);
  Outcome newer = Update({"check"});
  EXPECT_EQ(newer.rc, kExitOk) << newer.err;
  EXPECT_NE(newer.out.find("Release 2 is available"), std::string::npos) << newer.out;
  EXPECT_NE(newer.out.find("Faster search."), std::string::npos);
  EXPECT_EQ(newer.out.find("Notice:"), std::string::npos);

  Publish(2, "Restart required");
  EXPECT_NE(Update({"check"}).out.find("Notice: Restart required"), std::string::npos);
  // A check downloads nothing but the descriptor.
  for (const std::string& path : server_.Requests()) EXPECT_EQ(path, std::string(kFolder) + "quorvane.inf");
}

// --stage-only downloads and stages the release and writes upgradenow.sh, but leaves the installed
// files as they are.
TEST_F(UpdateCommandTest, ApplyStagesTwoFilesAndTheScriptPutsThemInPlace) {
  Publish(2);
  Outcome r = Update({"apply", "--stage-only"});
  ASSERT_EQ(r.rc, kExitOk) << r.err;
  EXPECT_NE(r.out.find("Downloading: " + server_.Base() + std::string(kFolder) + "Filters/default.txt"),
            std::string::npos) << r.out;
  // Nothing installed changes before the script runs.
  std::map<std::string, std::string> old = {{"Quorvane2.exe", "old exe"}, {"Filters/default.txt", "old filter"}};
  EXPECT_EQ(Installed(), old);
  EXPECT_EQ(ReadFileBytes(Working() / "staging/Filters/default.txt").value_or(""), "new filter");
  ASSERT_TRUE(fs::exists(Working() / "upgradenow.sh"));
  // The script waits for this test's process; the same steps through the
  // library end in the same place.
  update::ApplyPlan plan{folders_.program_dir, Working() / "staging", Working() / "backup",
                         {FileEntry("Quorvane2.exe", "new exe"), FileEntry("Filters/default.txt", "new filter")}};
  ASSERT_TRUE(update::ApplyStagedRelease(plan));
  std::map<std::string, std::string> now = {{"Quorvane2.exe", "new exe"}, {"Filters/default.txt", "new filter"}};
  EXPECT_EQ(Installed(), now);
}

// The cases share one fixture and one server, so each serve() overwrites what the previous case
// published, and a cut left behind is lifted at the end of the loop.
TEST_F(UpdateCommandTest, RefusedDownloadsReplaceNothingAndRunNothing) {
  struct Case {
    const char* name;
    std::function<void()> serve;
    const char* says;
  } cases[] = {
      {"tampered file", [&] { Publish(2); server_.Put(std::string(kFolder) + "Quorvane2.exe", "new exX"); },
       "does not match its SHA-256"},
      {"longer file", [&] { Publish(2); server_.Put(std::string(kFolder) + "Quorvane2.exe", "new exe!"); },
       "larger than"},
      {"wrong signature", [&] { Publish(2, "NIL", update::NewKeyPair().second); },
       "does not match the release key"},
      {"unsigned", [&] {
         // Publishes a real release, then replaces its descriptor with a hand-written body that
         // has no signature appended.
         Publish(2);
         server_.Put(std::string(kFolder) + "quorvane.inf",
                     "{x}\n#product=quorvane\n#version=2\n#file=" + update::Sha256Hex("new exe") + " 7 Quorvane2.exe\n");
       }, "not signed"},
      {"replayed older descriptor", [&] { Publish(0); }, "older than the installed release"},
      {"interrupted download", [&] { Publish(2); server_.CutAfter(std::string(kFolder) + "Filters/default.txt", 3); },
       "download of Filters/default.txt failed"},
      {"missing file", [&] { Publish(2); server_.Put(std::string(kFolder) + "Filters/default.txt", ""); server_.CutAfter(std::string(kFolder) + "Filters/default.txt", 0); },
       "Filters/default.txt"},
  };
  // Taken once before the loop, so every refused case must leave the installed files exactly as
  // they were at the start.
  const auto before = Installed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    Outcome r = Update({"apply"});
    EXPECT_EQ(r.rc, kExitFailed);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Installed(), before);
    EXPECT_FALSE(fs::exists(Working() / "staging"));
    EXPECT_FALSE(fs::exists(Working() / "upgradenow.sh"));
    // Raises the cut on that path to 1 << 30 bytes, far more than any body served here, so a cut
    // set by the interrupted or missing case does not carry into the next case.
    server_.CutAfter(std::string(kFolder) + "Filters/default.txt", 1u << 30);
  }
}

TEST_F(UpdateCommandTest, UnreachableServerAndBadAddresses) {
  Outcome down = Cli({"check", "--url", "http://127.0.0.1:1/autoupdate/quorvane/v1/quorvane.inf"}, true);
  EXPECT_EQ(down.rc, kExitFailed);
  EXPECT_NE(down.err.find("Failed to connect to Live Update server"), std::string::npos) << down.err;
  Outcome plain = Cli({"check", "--url", "http://update.example.com/quorvane.inf"}, true);
  EXPECT_EQ(plain.rc, kExitUsage);
  EXPECT_NE(plain.err.find("https://"), std::string::npos);
  EXPECT_EQ(Cli({"frobnicate"}, true).rc, kExitUsage);
}

// The proxy address and port are stored but stay unused until UseProxy is set to 1.
TEST_F(UpdateCommandTest, DownloadsGoThroughTheProxyOfTheSettings) {
  Publish(2);
  LoopbackProxy proxy;
  ASSERT_EQ(Cli({"settings", "set", "ProxyServer", "127.0.0.1"}).rc, kExitOk);
  ASSERT_EQ(Cli({"settings", "set", "ProxyPort", std::to_string(proxy.port())}).rc, kExitOk);
  // Off: straight to the server.
  ASSERT_EQ(Update({"check"}).rc, kExitOk);
  EXPECT_TRUE(proxy.Requests().empty());
  const std::size_t direct = server_.Requests().size();
  // On: every request through the proxy.
  ASSERT_EQ(Cli({"settings", "set", "UseProxy", "1"}).rc, kExitOk);
  Outcome r = Update({"apply", "--stage-only"});
  ASSERT_EQ(r.rc, kExitOk) << r.err;
  // Three requests: the descriptor plus the two files. The proxy forwards each one, which is why
  // the server's count also rises by 3. Proxied request lines carry the absolute URL.
  EXPECT_EQ(proxy.Requests().size(), 3u);
  EXPECT_EQ(proxy.Requests().at(0), "GET " + Url() + " HTTP/1.1");
  EXPECT_EQ(server_.Requests().size(), direct + 3);
}

// The proxy is told to expect the Base64 form of "admin:s3cret". With the wrong password the
// request fails and the response body stays empty.
TEST(QtHttpClient, SendsTheProxyCredentials) {
  LoopbackHttpServer server;
  server.Put("/a.inf", "hello");
  LoopbackProxy proxy(Base64Encode("admin:s3cret"));
  update::ProxySettings settings{true, "127.0.0.1", std::to_string(proxy.port()), "admin", "s3cret"};
  update::HttpResponse response;
  ui::QtHttpClient with(settings);
  ASSERT_TRUE(with.Get(server.Base() + "/a.inf", 100, &response, {}));
  EXPECT_EQ(response.body, "hello");
  EXPECT_EQ(proxy.Requests().size(), 1u);
  settings.password = "wrong";
  ui::QtHttpClient wrong(settings);
  EXPECT_FALSE(wrong.Get(server.Base() + "/a.inf", 100, &response, {}));
  EXPECT_TRUE(response.body.empty());
  // Proxy on without a server never goes direct.
  ui::QtHttpClient no_server(update::ProxySettings{true, "", "8080", "", ""});
  // The Status is false and its message says why; the server's count stays at 1, showing no direct
  // request was made.
  Status s = no_server.Get(server.Base() + "/a.inf", 100, &response, {});
  EXPECT_FALSE(s);
  EXPECT_NE(s.message().find("no proxy server"), std::string::npos);
  EXPECT_EQ(server.Requests().size(), 1u);
  // A 404 is a failure, not an empty file.
  ui::QtHttpClient direct(update::ProxySettings{});
  EXPECT_FALSE(direct.Get(server.Base() + "/missing", 100, &response, {}));
}

}  // namespace
}  // namespace quorvane::cli
