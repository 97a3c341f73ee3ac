/*
 * Tests the logging layer: FormatLogLine, the force-log switch, error-code texts, the process-wide
 * log with its per-thread last error, and the TQelLog file writer. ProcessLogTest resets the
 * process log before and after each test and points it at its own file, so each test starts fresh.
 * Lines are comma-separated with CRLF endings. With force logging every recorded error and trace
 * line is written; without it only errors marked to be shown or logged and explicit log calls are.
 * TQelLog opens its file on the first write, empties it or appends depending on the mode, locks
 * per write and refuses anything but a regular file.
 */
#include "support/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "common/temp_dir.h"
#include "support/file_util.h"

namespace quorvane {
namespace {
namespace fs = std::filesystem;

// Maps an unreadable or absent file to a sentinel that no expected log text equals.
std::string ReadAll(const fs::path& path) { return ReadFileBytes(path).value_or("<missing>"); }

// Every test starts as a fresh process would, logging into its own folder.
class ProcessLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessLogForTesting();
    // Creation mode 0 empties an existing file on the first write, as the QelLog tests show.
    ProcessLog().SetCreationMode(0);
    ProcessLog().SetFileName(log_path_);
  }
  // The process log is global, so resetting it keeps one test's file name and switch out of the
  // next.
  void TearDown() override { ResetProcessLogForTesting(); }

  testing::TempDir dir_;
  fs::path log_path_ = dir_ / "quorvane.Log";
};

TEST(LogLine, FormatTable) {
  struct Case {
    LogLevel level;
    const char* message;
    const char* detail;
    const char* value;
    const char* extra;
    const char* line;
  };
  // Fields are written as level, message, detail, extra, value; empty detail, extra and value
  // fields are left out, e.g. a Trace with only a value gives "Trace,M,V", while the message stays
  // even when empty.
  const Case cases[] = {
      {LogLevel::kError, "Error", "", "", "", "Error,Error\r\n"},
      {LogLevel::kInfo, "M", "D", "V", "X", "Info,M,D,X,V\r\n"},  // detail, extra, value
      {LogLevel::kTrace, "M", "", "V", "", "Trace,M,V\r\n"},
      {LogLevel::kAlert, "M", "", "", "X", "Alert,M,X\r\n"},
      {LogLevel::kError, "M", "D", "V", "", "Error,M,D,V\r\n"},
      {LogLevel::kError, "", "", "", "", "Error,\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogLine(c.level, c.message, c.detail, c.value, c.extra), c.line) << c.line;
  }
}

TEST(LogSwitch, ForceLogOnlyAsAWholeSwitch) {
  struct Case {
    std::vector<std::string> args;
    bool on;
  };
  // The switch must be a whole argument starting with '/' or '-', in any case; a double dash, a
  // backslash, extra letters or no prefix do not count, and args[0] is the program path.
  const Case cases[] = {
      {{"q.exe", "/forcelog"}, true},
      {{"q.exe", "-FORCELOG"}, true},
      {{"q.exe", "host1", "-ForceLog"}, true},
      {{"q.exe"}, false},
      {{"q.exe", "/FORCELOGX"}, false},
      {{"q.exe", "FORCELOG"}, false},
      {{"q.exe", "--forcelog"}, false},
      {{"q.exe", "\\forcelog"}, false},
      {{"/FORCELOG"}, false},  // the program's own path is not a switch
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandLineHasForceLog(c.args), c.on) << c.args.back();
  }
}

TEST(LogTexts, SystemAndLibraryCodes) {
  EXPECT_EQ(SystemErrorText(53), "The network path was not found.");
  EXPECT_EQ(SystemErrorText(5), "Access is denied.");
  EXPECT_EQ(SystemErrorText(1722), "The RPC server is unavailable.");
  // Each listed code must have a known text ending in a period.
  for (std::uint32_t code : {2u, 3u, 5u, 6u, 32u, 53u, 67u, 87u, 123u, 145u, 183u, 259u, 1060u,
                             1062u, 1722u, 1326u, 1115u, 1223u, 1460u, 1053u, 1056u, 1058u,
                             1072u}) {
    std::string text = SystemErrorText(code);
    EXPECT_EQ(text.rfind("Unknown", 0), std::string::npos) << code;
    EXPECT_EQ(text.back(), '.') << code;
  }
  // Unknown codes fall back to the hex value padded to eight digits.
  EXPECT_EQ(SystemErrorText(0xABCD), "Unknown error (0x0000ABCD).");

  std::set<std::string> library_texts;
  // Each code of the library's own range has a distinct text of its own; codes outside it, such as
  // 53, get the system text.
  for (std::uint32_t code = kQelErrorFirst; code <= kQelErrorLast; ++code) {
    std::string text = ErrorCodeText(code);
    EXPECT_NE(text, SystemErrorText(code)) << std::hex << code;
    library_texts.insert(text);
  }
  EXPECT_EQ(library_texts.size(), kQelErrorLast - kQelErrorFirst + 1);
  EXPECT_EQ(ErrorCodeText(53), SystemErrorText(53));
}

TEST_F(ProcessLogTest, ForceLogTracesFirstThenWritesRecordedErrors) {
  // With force logging the first line records the switch, and every recorded error and trace line
  // follows in call order.
  InitProcessLog({"Quorvane.exe", "/forcelog"});
  RecordError(53);
  EXPECT_EQ(LastErrorCode(), 53u);
  EXPECT_EQ(LastErrorText(), "The network path was not found.");
  LogTrace("Connect", "HOST1");
  LogTraceFormat("Hosts=%d", 3);
  RecordErrorFormat(kQelErrorGeneral, false, "Cannot reach %s", "HOST2");
  // The library error code is printed as an unsigned decimal number.
  EXPECT_EQ(ReadAll(log_path_),
            "Trace,FORCELOG=True\r\n"
            "Error,Error,ERROR 53: The network path was not found.\r\n"
            "Trace,Connect,HOST1\r\n"
            "Trace,Hosts=3\r\n"
            "Error,Error,ERROR 3758227458: Cannot reach HOST2\r\n");
}

TEST_F(ProcessLogTest, WithoutForceLogOnlyAlwaysWrittenLinesAppear) {
  InitProcessLog({"Quorvane.exe"});
  // Without the switch neither a plain recorded error nor a trace is written, so the file is never
  // created, yet the last error is still kept.
  RecordError(53);
  LogTrace("not written");
  EXPECT_EQ(LastErrorText(), "The network path was not found.");
  EXPECT_FALSE(fs::exists(log_path_));

  // Passing true writes this error even without force logging.
  RecordError(5, /*show_or_log=*/true);
  try {
    // RaiseErrorMessage writes an error line with its detail and extra, then throws them in a
    // TQelLibraryError.
    RaiseErrorMessage("WSAStartup failed", "HOST1", "10093");
    FAIL() << "no exception";
  } catch (const TQelLibraryError& e) {
    EXPECT_STREQ(e.what(), "WSAStartup failed");
    EXPECT_EQ(e.detail(), "HOST1");
    EXPECT_EQ(e.extra(), "10093");
  }
  SetLastOsError(5);
  // LogApiError appends the text of the OS error set just before.
  LogApiError("RegConnectRegistry", "HOST1");
  RecordErrorText("Custom text", false, 1234);
  // LogLastError puts its step name before the recorded text, as the fourth expected line shows.
  LogLastError("Step");
  LogError("Failed", "D", "X");
  EXPECT_EQ(ReadAll(log_path_),
            "Error,Error,ERROR 5: Access is denied.\r\n"
            "Error,WSAStartup failed,HOST1,10093\r\n"
            "Error,API Error,RegConnectRegistry,HOST1,Access is denied.\r\n"
            "Error,Error,Step,Custom text\r\n"
            "Error,Failed,D,X\r\n");
}

TEST_F(ProcessLogTest, NotStartedAsProgramMeansNoForceLog) {
  // A host program that never called InitProcessLog.
  RecordError(53, false);
  LogTrace("x");
  EXPECT_FALSE(ForceLogEnabled());
  EXPECT_FALSE(fs::exists(log_path_));
}

TEST_F(ProcessLogTest, CodeZeroAndEmptyTextRecordNothing) {
  InitProcessLog({"Quorvane.exe", "-FORCELOG"});
  // Code 0, empty text and a last OS error of 0 are ignored, so the 1060 record stays both the
  // last error and the only error line.
  RecordError(1060);
  RecordError(0, true);
  RecordErrorText("", true, 5);
  RecordErrorText("text", true, 0);
  SetLastOsError(0);
  RecordLastOsError(true);
  EXPECT_EQ(LastErrorCode(), 1060u);
  EXPECT_EQ(LastErrorText(), "The specified service does not exist as an installed service.");
  EXPECT_EQ(ReadAll(log_path_),
            "Trace,FORCELOG=True\r\n"
            "Error,Error,ERROR 1060: The specified service does not exist as an installed "
            "service.\r\n");
}

TEST_F(ProcessLogTest, RecordingNeverRaisesButLoggingDoes) {
  InitProcessLog({"Quorvane.exe", "/FORCELOG"});
  // An empty file name makes every write fail; recording must still update the last error and
  // swallow the failure, while direct log calls throw TQelLogError.
  ProcessLog().SetFileName("");
  EXPECT_NO_THROW(RecordError(53, true));
  EXPECT_NO_THROW(RecordErrorText("text", true));
  EXPECT_EQ(LastErrorText(), "text");
  try {
    LogError("x");
    FAIL() << "no exception";
  } catch (const TQelLogError& e) {
    EXPECT_STREQ(e.what(), "No log file name specified.");
  }
  // A library exception still reaches its caller when the log is broken.
  EXPECT_THROW(RaiseErrorMessage("m"), TQelLibraryError);
}

TEST_F(ProcessLogTest, LastErrorIsCutAt255Characters) {
  std::string text;
  // The cut counts characters, not bytes: 300 two-byte characters keep the first 255, which is 510
  // bytes, while 256 ASCII characters keep 255.
  for (int i = 0; i < 300; ++i) text += "\xC3\xA9";  // "é", two bytes
  RecordErrorText(text);
  EXPECT_EQ(LastErrorText(), text.substr(0, 510));
  RecordErrorText(std::string(255, 'a') + "b");
  EXPECT_EQ(LastErrorText(), std::string(255, 'a'));
}

TEST_F(ProcessLogTest, EachThreadReadsBackOnlyItsOwnLastError) {
  // Threads record different failures at the same time, as workers of one
  // run do; each must read back exactly its own, never another's.
  auto text_for = [](std::uint32_t code) {
    // Each code has its own length and letter, e.g. code 1 gives 70 'b' characters, so a mixed-up
    // record shows in the text as well as the code.
    return std::string(50 + code * 20, static_cast<char>('a' + code));
  };
  std::atomic<bool> stop{false};
  std::atomic<int> foreign{0};
  std::atomic<long> rounds{0};
  std::vector<std::thread> threads;
  for (std::uint32_t code = 1; code <= 6; ++code) {
    threads.emplace_back([&, code] {
      while (!stop) {
        RecordErrorText(text_for(code), false, code);
        std::this_thread::yield();
        LastErrorRecord e = LastError();
        // Yielding between writing and reading lets other threads record in between; any mismatch
        // counts as foreign.
        if (e.code != code || e.text != text_for(code)) ++foreign;
        ++rounds;
      }
    });
  }
  while (rounds < 100000) std::this_thread::yield();
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(foreign, 0);
  // A thread that recorded nothing has nothing to read.
  EXPECT_EQ(LastErrorCode(), 0u);
}

TEST(QelLog, SecondRunEmptiesTheFirstRunsLogAndModeOneAppends) {
  testing::TempDir dir;
  const fs::path path = dir / "q.Log";
  ASSERT_TRUE(WriteFileAtomic(path, "first run\r\n"));
  {
    // Mode 1 appends to the existing content.
    TQelLog log(path, 1);
    log.WriteLine("appended");
  }
  EXPECT_EQ(ReadAll(path), "first run\r\nappended\r\n");
  {
    TQelLog log(path, 0);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(ReadAll(path), "first run\r\nappended\r\n");  // untouched until the first write
    log.WriteLine("second run");
    log.WriteText("more");
    EXPECT_TRUE(log.IsOpen());
  }
  // Mode 0 emptied the first run's lines at the first write, and WriteText adds no line break.
  EXPECT_EQ(ReadAll(path), "second run\r\nmore");
}

TEST(QelLog, AWriterHoldingTheLockMakesTheNextWriteFail) {
  testing::TempDir dir;
  const fs::path path = dir / "q.Log";
  TQelLog log(path, 0);
  log.WriteLine("before");

  // Another instance of the program holding the log for more than a second.
  int other = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  try {
    log.WriteLine("blocked");
    FAIL() << "no exception";
  } catch (const TQelLogError& e) {
    // The write waits for the lock, gives up with a timeout error and writes nothing; once the
    // lock is released the next write succeeds, so "blocked" never reaches the file.
    EXPECT_STREQ(e.what(), "LogQel WaitForSingleObject, Error: The wait operation timed out.");
  }
  ::flock(other, LOCK_UN);
  ::close(other);

  log.WriteLine("after");
  EXPECT_EQ(ReadAll(path), "before\r\nafter\r\n");
}

TEST(QelLog, OpenFailuresAndFileNameChanges) {
  testing::TempDir dir;
  TQelLog unnamed;
  try {
    unnamed.WriteText("x");
    FAIL() << "no exception";
  } catch (const TQelLogError& e) {
    EXPECT_STREQ(e.what(), "No log file name specified.");
  }

  TQelLog log(dir / "missing" / "q.Log");
  try {
    log.WriteText("x");
    FAIL() << "no exception";
  } catch (const TQelLogError& e) {
    // Opening a file in a missing folder fails with an error starting with this prefix.
    EXPECT_EQ(std::string(e.what()).rfind("LogQel CreateFile, Error: ", 0), 0u) << e.what();
  }

  log.SetFileName(dir / "a.Log");
  log.WriteLine("a");
  // The same name keeps the open file; a new name closes it and the next write opens the new file,
  // so each file holds only its own line.
  log.SetFileName(dir / "a.Log");  // same name: stays open
  EXPECT_TRUE(log.IsOpen());
  log.SetFileName(dir / "b.Log");
  EXPECT_FALSE(log.IsOpen());
  log.WriteLine("b");
  EXPECT_EQ(ReadAll(dir / "a.Log"), "a\r\n");
  EXPECT_EQ(ReadAll(dir / "b.Log"), "b\r\n");
}

TEST(QelLog, LogIsNeverWrittenThroughALinkIntoAFolderOrOntoADevice) {
  testing::TempDir dir;
  ASSERT_TRUE(WriteFileAtomic(dir / "victim.txt", "keep"));
  fs::create_symlink(dir / "victim.txt", dir / "link.Log");
  fs::create_directories(dir / "folder.Log");
  // A link to a file, a folder and a device are all refused before anything is written, and the
  // link's target keeps its content.
  for (const fs::path& target : {dir / "link.Log", dir / "folder.Log", fs::path("/dev/null")}) {
    TQelLog log(target);
    try {
      log.WriteLine("x");
      ADD_FAILURE() << "written to " << target;
    } catch (const TQelLogError& e) {
      EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(ReadAll(dir / "victim.txt"), "keep");
}

TEST(QelLog, WriteEventSeesEachTextAndMayVetoIt) {
  testing::TempDir dir;
  TQelLog log(dir / "q.Log");
  std::vector<std::string> seen;
  // The event gets the full formatted line; returning false skips writing that line, though the
  // event still saw it.
  log.SetWriteEvent([&](std::string_view text) {
    seen.emplace_back(text);
    return text.find("secret") == std::string_view::npos;
  });
  log.Write(LogLevel::kInfo, "kept");
  log.Write(LogLevel::kInfo, "secret");
  EXPECT_EQ(seen, (std::vector<std::string>{"Info,kept\r\n", "Info,secret\r\n"}));
  EXPECT_EQ(ReadAll(dir / "q.Log"), "Info,kept\r\n");
}

TEST(QelLog, ConcurrentWritersNeverInterleaveLines) {
  testing::TempDir dir;
  TQelLog log(dir / "q.Log");
  // Mode 1 makes the second writer append rather than empty the file the first already wrote to;
  // the tests expect each line to stay whole.
  TQelLog second(dir / "q.Log", 1);  // a second writer on the same file
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  log.WriteLine("start");
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TQelLog& w = t % 2 ? second : log;
      for (int i = 0; i < kLines; ++i) {
        w.Write(LogLevel::kInfo, "T" + std::to_string(t), std::string(100, 'x'), std::to_string(i));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::string all = ReadAll(dir / "q.Log");
  size_t lines = 0;
  size_t pos = 0;
  while ((pos = all.find("\r\n", pos)) != std::string::npos) {
    ++lines;
    pos += 2;
  }
  // One start line plus 4 threads of 200 lines each gives 801 lines.
  EXPECT_EQ(lines, 1u + kThreads * kLines);
  // Each line is "Info,T<t>," plus 100 'x', a comma, the index and CRLF; the base size counts a
  // line without index digits, and indexes 0 to 199 add 10 one-digit, 90 two-digit and 100
  // three-digit numbers, 490 bytes per thread.
  EXPECT_EQ(all.size(), std::string("start\r\n").size() +
                            static_cast<size_t>(kThreads) * kLines *
                                std::string("Info,T0," + std::string(100, 'x') + ",\r\n").size() +
                            kThreads * (10 * 1 + 90 * 2 + 100 * 3));
}

TEST(LogLocation, BesideTheProgramOrInTheStateFolder) {
  // With the beside-program flag the program's extension is replaced by .Log, or .Log is appended
  // when it has none; without the flag, or with no program path, the file is Quorvane.Log in the
  // state folder.
  EXPECT_EQ(ChooseLogFilePath("/opt/q/bin/quorvane-cli", "/st", true),
            fs::path("/opt/q/bin/quorvane-cli.Log"));
  EXPECT_EQ(ChooseLogFilePath("/opt/q/bin/Quorvane.exe", "/st", true),
            fs::path("/opt/q/bin/Quorvane.Log"));
  EXPECT_EQ(ChooseLogFilePath("/opt/q/bin/Quorvane.exe", "/st", false), fs::path("/st/Quorvane.Log"));
  EXPECT_EQ(ChooseLogFilePath("", "/st", true), fs::path("/st/Quorvane.Log"));

  testing::TempDir dir;
  EXPECT_TRUE(IsFolderWritable(dir.path()));
  // A missing folder counts as not writable.
  EXPECT_FALSE(IsFolderWritable(dir / "missing"));
  EXPECT_TRUE(fs::is_empty(dir.path()));  // the probe leaves nothing behind
}

}  // namespace
}  // namespace quorvane
