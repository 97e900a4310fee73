// Helper processes on Windows: the test binary started again through CreateProcessW, its
// standard output read through a pipe.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/command_line.h"
#include "platform/windows/windows_platform.h"
#include "support/helper_process.h"

namespace quib::test {
namespace {

// Starts child processes with redirected output and collects what they print. HelperProcess and
// run_to_end both make an inheritable pipe, pass its write end to start and keep the read end.
// HelperProcess leaves the child running, so that the caller can read its lines, wait for it or
// kill it; run_to_end drains both outputs on threads until the child exits or its time is up. The
// child takes its variables from this process's own environment, which is changed around the
// start, so starts must not overlap on several threads.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  // With an explicit length no terminator is counted: the 4 UTF-8 bytes of "año" give n = 3,
  // exactly the size of the string.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::wstring command_line(const std::vector<std::string>& argv) {
  ParameterBuilder builder;
  // argv[0] is quoted into the line too, because the child's own argument list begins with the
  // program name.
  for (const auto& arg : argv) builder.quoted(arg);
  return wide(builder.build().value_or(""));
}

struct Started {
  HANDLE process = nullptr;
  DWORD pid = 0;
};

// Starts argv with its standard output and error on the given pipe ends, and the environment
// changed by `set` and `unset`.
Started start(const std::vector<std::string>& argv, HANDLE out, HANDLE err,
              const std::map<std::string, std::string>& set, const std::vector<std::string>& unset) {
  for (const auto& [key, value] : set) SetEnvironmentVariableW(wide(key).c_str(), wide(value).c_str());
  for (const auto& key : unset) SetEnvironmentVariableW(wide(key).c_str(), nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Without this flag CreateProcessW ignores the three handles below.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line buffer, so it has to be a modifiable string.
  std::wstring line = command_line(argv);
  const std::wstring program = wide(argv[0]);
  // Handle inheritance is on because the child can use the pipe ends only if it inherits them; the
  // null environment makes it copy this process's variables as they stand now.
  const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &si, &pi);
  // The changes were for the child only.
  for (const auto& [key, value] : set) SetEnvironmentVariableW(wide(key).c_str(), nullptr);
  if (!ok) return {};
  // The thread handle is not needed; the process handle passes to the caller, who has to close it.
  CloseHandle(pi.hThread);
  return {pi.hProcess, pi.dwProcessId};
}

// Appends to out until the pipe breaks, which happens once every copy of the write end is closed
// and the data is used up.
void read_all(HANDLE pipe, std::string& out) {
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) out.append(chunk, got);
}

}  // namespace

ChildHelperScope::ChildHelperScope(const std::string& name) {
  // The variable is set in both places: a child inherits the Win32 environment, while std::getenv
  // reads the C runtime's copy, which SetEnvironmentVariableW does not update.
  SetEnvironmentVariableW(wide(kChildHelperEnvVar).c_str(), wide(name).c_str());
  _putenv_s(kChildHelperEnvVar, name.c_str());
}

ChildHelperScope::~ChildHelperScope() {
  SetEnvironmentVariableW(wide(kChildHelperEnvVar).c_str(), nullptr);
  // An empty value makes _putenv_s remove the variable, so std::getenv returns null again.
  _putenv_s(kChildHelperEnvVar, "");
}

// Splits the process's UTF-16 command line again and converts it to UTF-8, because the narrow argv
// is in the ANSI code page and can lose characters. That argv is used only when the split fails.
std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide_argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_argv == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, nullptr, 0, nullptr, nullptr);
    // A source length of -1 makes size count the terminator: "año" gives size 5 and a string of 4
    // bytes. A failed conversion gives 0 and an empty argument.
    std::string arg(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, arg.data(), size, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  LocalFree(wide_argv);
  return args;
}

std::string self_executable() {
  wchar_t path[32768];
  const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
  const int size = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), out.data(), size, nullptr, nullptr);
  return out;
}

bool install_pc_from_environment() {
  install_platform(platform::windows::make_platform());
  return true;
}

HelperProcess::HelperProcess(const std::string& name, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("pipe");
  // The child must inherit only the write end, so inheritance is taken back from the end read
  // here.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  // run_helper_if_asked looks for exactly this order: "--helper", then the name, then the helper's
  // own arguments.
  std::vector<std::string> argv{self_executable(), "--helper", name};
  argv.insert(argv.end(), args.begin(), args.end());
  Started started = start(argv, write_end, GetStdHandle(STD_ERROR_HANDLE), env, {});
  // Our copy of the write end has to go, or the pipe would never break when the child exits and
  // read_line could not tell the end from silence.
  CloseHandle(write_end);
  if (started.process == nullptr) {
    CloseHandle(read_end);
    throw std::runtime_error("CreateProcessW");
  }
  process_ = started.process;
  pid_ = started.pid;
  out_ = read_end;
}

HelperProcess::~HelperProcess() {
  // Comes before the handles are closed, since it needs the process handle; a child that is still
  // running does not outlive this object.
  kill();
  if (process_ != nullptr) CloseHandle(process_);
  if (out_ != nullptr) CloseHandle(out_);
}

// Returns the next line without its "\n" or "\r\n". Nothing comes back on timeout or once the pipe
// has ended; an unfinished line then stays in buffer_, and a later call can complete it.
std::optional<std::string> HelperProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    DWORD available = 0;
    // ReadFile would block on an empty pipe past the deadline, so the pipe is first asked how much
    // it holds. The call fails once the child's end is closed and no data is left.
    if (!PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
    if (available == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      Sleep(10);
      continue;
    }
    char chunk[512];
    DWORD got = 0;
    // Reading no more than is available keeps this call from blocking.
    if (!ReadFile(out_, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr) || got == 0) {
      return std::nullopt;
    }
    buffer_.append(chunk, got);
  }
}

int HelperProcess::wait() {
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  // Tells kill that the process has ended; the handle stays open until the destructor, so the exit
  // code can be asked for again.
  reaped_ = true;
  return static_cast<int>(code);
}

std::optional<int> HelperProcess::wait_for(std::chrono::milliseconds timeout) {
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) == WAIT_TIMEOUT) {
    return std::nullopt;
  }
  return wait();
}

void HelperProcess::kill() {
  if (reaped_ || process_ == nullptr) return;
  // A wait of 0 only tests whether the process is still running, so one that ended by itself is
  // not terminated.
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 137);
    WaitForSingleObject(process_, INFINITE);
  }
  reaped_ = true;
}

std::optional<Finished> run_to_end(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& unset,
                                   std::chrono::milliseconds timeout) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return std::nullopt;
  if (!CreatePipe(&err_read, &err_write, &inherit, 0)) return std::nullopt;
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  // The unset variables are restored after the start.
  std::map<std::string, std::string> saved;
  for (const auto& name : unset) {
    if (const char* value = std::getenv(name.c_str())) saved[name] = value;
  }
  Started started = start(argv, out_write, err_write, {}, unset);
  for (const auto& [key, value] : saved) SetEnvironmentVariableW(wide(key).c_str(), wide(value).c_str());
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (started.process == nullptr) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    return std::nullopt;
  }
  Finished finished;
  // Two threads, because a child that fills one pipe blocks until it is read; reading the outputs
  // in turn could leave both sides waiting.
  std::thread out_thread([&] { read_all(out_read, finished.out); });
  std::thread err_thread([&] { read_all(err_read, finished.err); });
  const bool ended = WaitForSingleObject(started.process, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
  if (!ended) {
    TerminateProcess(started.process, 137);
    WaitForSingleObject(started.process, INFINITE);
  }
  // finished belongs to the threads until both have joined, and they still use the read ends
  // closed below.
  out_thread.join();
  err_thread.join();
  CloseHandle(out_read);
  CloseHandle(err_read);
  DWORD code = 0;
  GetExitCodeProcess(started.process, &code);
  CloseHandle(started.process);
  // Output gathered before a timeout is dropped: the caller gets either a whole result or nothing.
  if (!ended) return std::nullopt;
  finished.code = static_cast<int>(code);
  return finished;
}

}  // namespace quib::test
