// Calls that cannot be cancelled are left to finish on their own when the
// caller is stopped or its deadline passes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/windows/win_platform.h"
#include "platform/windows/win_util.h"

namespace quorvane::platform::windows {
namespace {

// A call that blocks until the test lets it go, and what it left behind.
struct Blocker {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> finished{false};
  ~Blocker() { CloseHandle(release); }
};

TEST(AbandonableCallTest, StopAndDeadlineLeaveTheCallRunning) {
  for (bool by_stop : {true, false}) {
    auto blocker = std::make_shared<Blocker>();
    std::stop_source stop;
    CallContext ctx = by_stop ? CallContext(stop.get_token())
                              : CallContext(stop.get_token(), std::chrono::steady_clock::now() +
                                                                  std::chrono::milliseconds(50));
    std::thread stopper;
    if (by_stop) stopper = std::thread([&] { Sleep(50); stop.request_stop(); });
    // Would never return if the wait did not end on the stop or deadline.
    Error e = RunAbandonable(ctx, [blocker] {
      WaitForSingleObject(blocker->release, INFINITE);
      blocker->finished = true;
      return win::ERROR_SUCCESS;
    });
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(e, by_stop ? win::ERROR_CANCELLED : win::ERROR_TIMEOUT);
    EXPECT_FALSE(blocker->finished);
    // The abandoned call still owns its state and ends when it can.
    SetEvent(blocker->release);
    for (int i = 0; i < 500 && !blocker->finished; ++i) Sleep(10);
    EXPECT_TRUE(blocker->finished);
  }
}

TEST(AbandonableCallTest, CallsStuckInTheBackgroundHoldNoOtherCallUp) {
  auto blocker = std::make_shared<Blocker>();
  for (int i = 0; i < 3; ++i) {
    CallContext soon(std::stop_token(),
                     std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    EXPECT_EQ(RunAbandonable(soon, [blocker] {
                WaitForSingleObject(blocker->release, INFINITE);
                return win::ERROR_SUCCESS;
              }),
              win::ERROR_TIMEOUT);
  }
  // Without a deadline: would wait for ever if it queued behind them.
  CallContext ctx;
  EXPECT_EQ(RunAbandonable(ctx, [] { return win::ERROR_FILE_NOT_FOUND; }), win::ERROR_FILE_NOT_FOUND);
  SetEvent(blocker->release);
  // Threads come back for later calls.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(RunAbandonable(ctx, [i] { return static_cast<Error>(i); }), static_cast<Error>(i));
  }
}

TEST(AbandonableCallTest, ResultOfACallThatEndsInTime) {
  CallContext ctx;
  EXPECT_EQ(RunAbandonable(ctx, [] { return win::ERROR_ACCESS_DENIED; }), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(RunCall(ctx, false, [] { return win::ERROR_SUCCESS; }), win::ERROR_SUCCESS);
}

TEST(LocalMachineTest, OwnNamesAreLocalOthersAreNot) {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  const std::string own = Narrow(name, size);
  for (std::string local : {std::string(), std::string("."), std::string("localhost"),
                            std::string("127.0.0.1"), own, "\\\\" + own}) {
    EXPECT_TRUE(IsLocalMachine(local)) << local;
  }
  // Lower case too.
  std::string lower = own;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(IsLocalMachine(lower));
  for (const char* other : {"\\\\QUORVANE-OTHER-PC", "10.1.2.3", "localhost2"}) {
    EXPECT_FALSE(IsLocalMachine(other)) << other;
  }
}

// With the \\?\ form Windows no longer folds names, so what it would fold
// is refused rather than sent on as another name.
TEST(SharePathTest, NamesWindowsWouldReadAsAnotherAreRefused) {
  std::unique_ptr<IPlatform> platform = CreateWindowsPlatform();
  const std::string root = "\\\\" + platform->Local().ComputerName() + "\\C$";
  CallContext ctx;
  uint32_t attributes = 0;
  struct Case {
    std::string path;
    Error want;
  };
  for (const Case& c : std::vector<Case>{
           {root + "\\windows", win::ERROR_SUCCESS},
           {root + "\\windows\\", win::ERROR_SUCCESS},
           {root + "\\windows\\.", win::ERROR_INVALID_NAME},
           {root + "\\windows.", win::ERROR_INVALID_NAME},
           {root + "\\windows \\system32", win::ERROR_INVALID_NAME},
           {root + "\\\\windows", win::ERROR_INVALID_NAME},
           {root + "\\windows/system32", win::ERROR_INVALID_NAME},
           {root + "\\windows\\COM1.txt", win::ERROR_INVALID_NAME},
           {"\\\\" + platform->Local().ComputerName() + "\\ADMIN$\\system32", win::ERROR_BAD_NET_NAME},
           {"\\\\?\\C:\\windows", win::ERROR_INVALID_NAME},
       }) {
    EXPECT_EQ(platform->Files().GetAttributes(ctx, c.path, &attributes), c.want) << c.path;
  }
}

}  // namespace
}  // namespace quorvane::platform::windows
