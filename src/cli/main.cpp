#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "support/log.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

namespace {
std::string ToUtf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}
}  // namespace
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  // argv is in the ANSI code page; take the wide command line instead.
  (void)argv;
  SetConsoleOutputCP(CP_UTF8);
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  for (int i = 1; i < wargc; ++i) args.push_back(ToUtf8(wargv[i]));
  LocalFree(wargv);
  (void)argc;
#else
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
  // FORCELOG may stand anywhere on the command line; the log expects the
  // program name first.
  std::vector<std::string> full{"quorvane-cli"};
  full.insert(full.end(), args.begin(), args.end());
  quorvane::InitProcessLog(full);
  std::erase_if(args, [](const std::string& a) {
    return quorvane::CommandLineHasForceLog({"quorvane-cli", a});
  });
  int rc = quorvane::cli::Run(args, std::cout, std::cerr);
  std::cout.flush();
  return rc;
}
