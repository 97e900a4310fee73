// Processes through CreateProcessW and ShellExecuteExW: tools run without a window with their
// output drained on threads of their own, a job object for the time limit, elevated and shell
// starts, the process snapshot, and the current process's token.
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include "base/command_line.h"
#include "base/text.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_platform.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

// Inheritable handles exist only between their creation and CreateProcessW, under this lock,
// so that a tool started by another thread meanwhile never inherits another tool's pipe (which
// would keep that pipe open and its reader waiting).
std::mutex g_inherit_mutex;

// The command line of a program and its arguments, by the rules CommandLineToArgvW and the C
// runtime split it with.
OsResult<std::wstring> command_line(std::string_view program, const std::vector<std::string>& args) {
  ParameterBuilder builder;
  builder.quoted(program);
  for (const std::string& arg : args) builder.bare(arg);
  auto built = builder.build();
  if (!built) return fail(win_error(ERROR_INVALID_PARAMETER));
  return wide(*built);
}

// The current environment with `added` on top (names compared without case), as the sorted,
// NUL-separated block CreateProcessW takes.
std::wstring environment_block(const std::map<std::string, std::string>& added) {
  std::map<std::string, std::pair<std::wstring, std::wstring>> merged;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      const std::wstring_view entry(p);
      // Entries such as "=C:=C:\x" keep their leading "=" in the name.
      const std::size_t eq = entry.find(L'=', 1);
      if (eq == std::wstring_view::npos) continue;
      const std::wstring name(entry.substr(0, eq));
      merged[text::to_upper(narrow(name))] = {name, std::wstring(entry.substr(eq + 1))};
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : added) merged[text::to_upper(name)] = {wide(name), wide(value)};
  std::wstring out;
  for (const auto& [key, entry] : merged) {
    out += entry.first + L"=" + entry.second;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

// Reads the pipe to its end, or until it gave more than `limit` bytes: then only the limit is
// kept, `over` is set and `on_over` runs (it ends the tool, which closes the pipe's other end).
void drain(HANDLE pipe, std::string& out, std::optional<std::size_t> limit, std::atomic<bool>& over,
           const std::function<void()>& on_over) {
  char buffer[16 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) return;
    out.append(buffer, got);
    if (limit && out.size() > *limit) {
      out.resize(*limit);
      over = true;
      on_over();
      return;
    }
  }
}

// A time limit as a wait's milliseconds: below INFINITE, never negative.
DWORD wait_millis(std::chrono::milliseconds limit) {
  return static_cast<DWORD>(std::clamp<std::int64_t>(limit.count(), 0, 0xFFFFFFFE));
}

OsResult<std::uint32_t> wait_exit_code(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return fail(last_error());
  return code;
}

class WindowsProcesses final : public Processes {
 public:
  OsResult<ToolRun> run(std::string_view program, const std::vector<std::string>& args,
                        const RunOptions& options) override {
    std::wstring line = TRY(command_line(program, args));
    std::wstring env = environment_block(options.environment);
    std::wstring directory =
        options.working_directory ? wide(*options.working_directory) : std::wstring();

    Handle out_read, err_read, in_write;
    PROCESS_INFORMATION pi{};
    {
      std::lock_guard lock(g_inherit_mutex);
      SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      HANDLE r = nullptr;
      HANDLE w = nullptr;
      if (!CreatePipe(&r, &w, &inherit, 0)) return fail(last_error());
      out_read = Handle(r);
      Handle out_write(w);
      if (!CreatePipe(&r, &w, &inherit, 0)) return fail(last_error());
      err_read = Handle(r);
      Handle err_write(w);
      if (!CreatePipe(&r, &w, &inherit, 0)) return fail(last_error());
      Handle in_read(r);
      in_write = Handle(w);
      SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
      SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
      SetHandleInformation(in_write.get(), HANDLE_FLAG_INHERIT, 0);

      STARTUPINFOW si{};
      si.cb = sizeof si;
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = in_read.get();
      si.hStdOutput = out_write.get();
      si.hStdError = err_write.get();
      const std::wstring wprogram = wide(program);
      if (!CreateProcessW(wprogram.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                          env.data(), directory.empty() ? nullptr : directory.c_str(), &si, &pi)) {
        const DWORD error = GetLastError();
        return fail(win_error(error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error));
      }
    }
    Handle process(pi.hProcess);
    Handle thread(pi.hThread);
    // The job ends the tool and whatever it started when the time runs out (or when this
    // handle closes first).
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (job.valid()) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
      AssignProcessToJobObject(job.get(), process.get());
    }
    ResumeThread(thread.get());

    ToolRun result;
    // A tool that writes more than the limit is ended at once: the wait below then returns.
    std::atomic<bool> too_much{false};
    const std::function<void()> end_tool = [&] {
      if (job.valid()) TerminateJobObject(job.get(), kToolOutputTooLarge);
      TerminateProcess(process.get(), kToolOutputTooLarge);
    };
    std::thread out_thread(
        [&] { drain(out_read.get(), result.out, options.output_limit, too_much, end_tool); });
    std::thread err_thread(
        [&] { drain(err_read.get(), result.err, options.output_limit, too_much, end_tool); });
    std::thread in_thread([&] {
      if (options.input) {
        DWORD put = 0;
        WriteFile(in_write.get(), options.input->data(), static_cast<DWORD>(options.input->size()),
                  &put, nullptr);
      }
      in_write.reset();
    });
    const DWORD limit = options.time_limit ? wait_millis(*options.time_limit) : INFINITE;
    const bool timed_out = WaitForSingleObject(process.get(), limit) == WAIT_TIMEOUT;
    if (timed_out) {
      if (job.valid()) TerminateJobObject(job.get(), kToolTimedOut);
      TerminateProcess(process.get(), kToolTimedOut);
      WaitForSingleObject(process.get(), INFINITE);
    }
    in_thread.join();
    out_thread.join();
    err_thread.join();
    if (too_much) return fail(win_error(kToolOutputTooLarge));
    if (timed_out) return fail(win_error(kToolTimedOut));
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    result.exit_code = code;
    return result;
  }

  OsResult<std::uint32_t> start_detached(std::string_view program,
                                         std::string_view parameters) override {
    ParameterBuilder builder;
    builder.quoted(program);
    auto built = builder.build();
    if (!built) return fail(win_error(ERROR_INVALID_PARAMETER));
    std::wstring line = wide(*built + (parameters.empty() ? "" : " ") + std::string(parameters));
    const std::wstring wprogram = wide(program);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(wprogram.c_str(), line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi)) {
      return fail(last_error());
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<std::uint32_t>(pi.dwProcessId);
  }

  OsResult<std::uint32_t> run_elevated(std::string_view program, std::string_view parameters,
                                       std::optional<std::chrono::milliseconds> time_limit) override {
    // ShellExecuteExW fails with ERROR_CANCELLED when the user declines the prompt.
    Handle started = TRY(shell_execute(L"runas", program, parameters, SW_HIDE, true));
    if (!started.valid()) return fail(win_error(ERROR_INVALID_HANDLE));
    if (time_limit &&
        WaitForSingleObject(started.get(), wait_millis(*time_limit)) == WAIT_TIMEOUT) {
      return fail(win_error(kToolTimedOut));
    }
    return wait_exit_code(started.get());
  }

  OsResult<void> shell_open(std::string_view file, std::string_view parameters) override {
    TRY(shell_execute(L"open", file, parameters, SW_SHOWNORMAL, false));
    return {};
  }

  OsResult<std::uint32_t> shell_open_and_wait(
      std::string_view file, std::string_view parameters,
      std::optional<std::chrono::milliseconds> time_limit) override {
    Handle process = TRY(shell_execute(L"open", file, parameters, SW_SHOWNORMAL, true));
    if (!process.valid()) return 0u;
    // A process still running at the limit is left running: it may be a window the user works in.
    if (time_limit && WaitForSingleObject(process.get(), wait_millis(*time_limit)) == WAIT_TIMEOUT) {
      return fail(win_error(kToolTimedOut));
    }
    return wait_exit_code(process.get());
  }

  std::vector<ProcessEntry> snapshot() override {
    std::vector<ProcessEntry> out;
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.valid()) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snap.get(), &entry); more;
         more = Process32NextW(snap.get(), &entry)) {
      ProcessEntry e;
      e.pid = entry.th32ProcessID;
      e.image_name = narrow(entry.szExeFile);
      Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
      if (process.valid()) {
        wchar_t path[32768];
        DWORD size = 32768;
        if (QueryFullProcessImageNameW(process.get(), 0, path, &size)) {
          e.path = narrow(std::wstring_view(path, size));
        }
      }
      out.push_back(std::move(e));
    }
    return out;
  }

  OsResult<std::string> own_executable() override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
      const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return fail(last_error());
      if (n < buffer.size()) {
        buffer.resize(n);
        return windows_path_of(buffer);
      }
      buffer.assign(buffer.size() * 4, L'\0');
    }
    return fail(win_error(ERROR_INSUFFICIENT_BUFFER));
  }

  std::string current_user_sid() override {
    Handle token = own_token();
    if (!token.valid()) return {};
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
      return {};
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) return {};
    std::string out = narrow(text);
    LocalFree(text);
    return out;
  }

  bool is_elevated() override {
    Handle token = own_token();
    if (!token.valid()) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
      return false;
    }
    return elevation.TokenIsElevated != 0;
  }

  std::uint32_t current_pid() override { return GetCurrentProcessId(); }

 private:
  static Handle own_token() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return Handle();
    return Handle(token);
  }

  // ShellExecuteExW; the process handle when one was asked for and came back.
  static OsResult<Handle> shell_execute(const wchar_t* verb, std::string_view file,
                                        std::string_view parameters, int show, bool keep_process) {
    const std::wstring wfile = wide(file);
    const std::wstring wparameters = wide(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | (keep_process ? SEE_MASK_NOCLOSEPROCESS : 0);
    // The elevation prompt comes up in front of its owner instead of as a flashing taskbar
    // button.
    info.hwnd = static_cast<HWND>(prompt_owner());
    info.lpVerb = verb;
    info.lpFile = wfile.c_str();
    info.lpParameters = wparameters.empty() ? nullptr : wparameters.c_str();
    info.nShow = show;
    if (!ShellExecuteExW(&info)) return fail(last_error());
    return Handle(keep_process ? info.hProcess : nullptr);
  }
};

}  // namespace

std::unique_ptr<Processes> make_processes() { return std::make_unique<WindowsProcesses>(); }

}  // namespace quib::platform::windows
