// The "hold_file" helper: holds the file ARGS[0] (a host path, TestMachine::host) open as another
// program would, so that deleting, renaming or opening it exclusively fails with a sharing
// violation; prints "holding" and waits to be killed. On Windows it is opened with no sharing at
// all; on the emulated PC through its own way of holding a host file.
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/helper_process.h"
#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/emulated/hold.h"
#endif

QUIB_TEST_HELPER(hold_file) {
  if (args.size() != 1) return 90;
#if defined(_WIN32)
  const int n = MultiByteToWideChar(CP_UTF8, 0, args[0].c_str(), -1, nullptr, 0);
  std::wstring path(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, args[0].c_str(), -1, path.data(), n);
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::printf("error %lu\n", GetLastError());
    return 1;
  }
#else
  auto fd = quib::platform::emulated::hold_file(args[0]);
  if (!fd) {
    std::printf("error %u\n", fd.error().code);
    return 1;
  }
#endif
  std::printf("holding\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
