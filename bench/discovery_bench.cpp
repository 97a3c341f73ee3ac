// Network enumeration against a plain loop: a lab of many hosts is scanned
// by IP range (online only) with the enumerator, and the same NetBIOS
// queries, reverse look-ups and pings are issued by a plain loop of worker
// threads at the same concurrency. Prints both times and their ratio; the
// enumerator should stay within twice the plain loop.
//
//   discovery_bench [HOSTS] [THREADS] [LATENCY_MS]   (defaults 10000 50 1)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "discovery/ip_range.h"
#include "discovery/network_enumeration.h"
#include "platform/lab/lab_platform.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using Clock = std::chrono::steady_clock;

// Host i of the lab gets address kFirst + i, and both the plain loop and the enumerator's range
// are built from it, so the two scans cover the same addresses. With HOSTS capped at 60000, the
// last address is kFirst + 59999, which is still inside 10.x.x.x.
uint32_t kFirst = 0x0A000001u;  // 10.0.0.1

void WriteLab(const fs::path& root, int hosts, int latency_ms) {
  fs::create_directories(root / "hosts");
  std::ofstream(root / "network.json")
      << R"({"local_computer": {"name": "ADMINPC"},
            "domains": [{"name": "CORP", "type": "domain", "dns_name": "corp.example.com"}]})";
  for (int i = 0; i < hosts; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "PC%05d", i);
    const fs::path dir = root / "hosts" / name;
    fs::create_directories(dir / "C");
    std::ofstream(dir / "host.json") << R"({"domain": "CORP", "latency_ms": )" << latency_ms
                                     << R"(, "ipv4": [")" << discovery::FormatIpv4(kFirst + static_cast<uint32_t>(i))
                                     << R"("], "ipv6": []})";
  }
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The calls the enumerator makes per address of an online-only range scan.
int PlainLoop(platform::IPlatform& p, int hosts, int threads, uint32_t timeout_ms) {
  // next hands out host indices to the workers, and online counts the hosts whose echo succeeded.
  // Both are atomic because every worker updates them.
  std::atomic<int> next{0}, online{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      const platform::CallContext ctx;
      // next++ is atomic, so each index is claimed by exactly one thread without a lock. A thread
      // stops once the index it draws reaches hosts; with 3 threads and 2 hosts, the third thread
      // draws 2 and leaves at once.
      for (int i; (i = next++) < hosts;) {
        const std::string ip = discovery::FormatIpv4(kFirst + static_cast<uint32_t>(i));
        std::vector<platform::NetbiosName> names;
        // The result of this call is not checked. Only the reverse look-up and the echo decide
        // whether a host counts.
        p.Network().NetbiosAdapterStatus(ctx, ip, &names);
        std::string host;
        // An address with no reverse name is skipped before the ping, so it can never count as
        // online.
        if (p.Network().ResolveAddress(ctx, {win::AF_INET, ip}, &host) != win::ERROR_SUCCESS) continue;
        platform::EchoReply reply;
        // Both the call and the reply status must succeed; a successful call whose reply reports a
        // failure is not counted.
        if (p.Network().Echo(ctx, {win::AF_INET, ip}, timeout_ms, &reply) == win::ERROR_SUCCESS &&
            reply.status == win::IP_SUCCESS) {
          ++online;
        }
      }
    });
  }
  // Joining every worker before reading online makes every increment visible.
  for (auto& t : pool) t.join();
  return online.load();
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for non-numeric text. The check below rejects that for HOSTS and THREADS but
  // accepts it as a latency of 0.
  const int hosts = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 50;
  const int latency = argc > 3 ? std::atoi(argv[3]) : 1;
  if (hosts < 1 || hosts > 60000 || threads < 1 || latency < 0) {
    std::fprintf(stderr, "usage: discovery_bench [HOSTS 1-60000] [THREADS] [LATENCY_MS]\n");
    return 2;
  }
  // A random suffix keeps separate runs from sharing one lab folder.
  const fs::path root = fs::temp_directory_path() / ("quorvane-discovery-bench-" + std::to_string(std::random_device{}()));
  auto t0 = Clock::now();
  WriteLab(root, hosts, latency);
  std::unique_ptr<platform::lab::LabPlatform> lab;
  // If opening fails, the written lab is removed before exiting, as it is on every later exit.
  if (Status s = platform::lab::LabPlatform::Open(root, &lab); !s) {
    std::fprintf(stderr, "cannot open the lab: %s\n", s.message().c_str());
    fs::remove_all(root);
    return 1;
  }
  std::printf("lab: %d hosts written and opened in %.2f s; %d threads, %d ms latency per host call\n", hosts,
              Seconds(t0, Clock::now()), threads, latency);

  // Warm the lab's per-host state once so that neither side pays for loading.
  PlainLoop(*lab, hosts, threads, 100);

  t0 = Clock::now();
  // This second, timed run gives the online count that the enumerator's final units must match.
  const int loop_online = PlainLoop(*lab, hosts, threads, 100);
  const double loop_s = Seconds(t0, Clock::now());

  discovery::NetworkEnumerator e(*lab);
  discovery::EnumerationParams params;
  params.method = discovery::kEnumIpRange | discovery::kEnumOnlineOnly;
  // The range is inclusive: for HOSTS 3 it runs from kFirst to kFirst + 2, the same three
  // addresses the plain loop visited.
  params.ip_ranges = {{kFirst, kFirst + static_cast<uint32_t>(hosts - 1)}};
  params.thread_count = threads;
  params.ping_timeout_ms = 100;
  params.search_limit = discovery::kNoSearchLimit;
  params.max_ip_addresses = static_cast<uint64_t>(hosts);
  std::atomic<int> found{0};
  t0 = Clock::now();
  // Only units marked final are counted; the callback returns true every time.
  Status s = e.Start(params, [&](const discovery::EnumerationResult& u) {
    if (u.final) ++found;
    return true;
  });
  if (!s) {
    std::fprintf(stderr, "enumeration refused: %s\n", s.message().c_str());
    fs::remove_all(root);
    return 1;
  }
  // Wait returns only when the enumeration ends, so enum_s covers the whole scan.
  e.Wait();
  const double enum_s = Seconds(t0, Clock::now());

  std::printf("plain loop:  %.3f s  (%d online)\n", loop_s, loop_online);
  std::printf("enumeration: %.3f s  (%d units reported)\n", enum_s, found.load());
  std::printf("ratio: %.2f (goal: at most 2.00)\n", enum_s / loop_s);
  // The lab is closed before its folder is deleted.
  lab.reset();
  fs::remove_all(root);
  // The exit code is 0 only when the enumerator's final units equal the plain loop's online count.
  // The ratio never affects it.
  return found.load() == loop_online ? 0 : 1;
}
