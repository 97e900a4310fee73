/*
 * Starts child processes with fork and execv, collects what they print through pipes and turns
 * their wait status into one exit code. A HelperProcess is the test binary run again: read_line
 * takes its output piece by piece, while wait and wait_for reap it and set reaped_, after which
 * the pid is no longer signalled or waited for. run_to_end does the whole cycle for another
 * program in one call. Timeouts are measured on the steady clock, so a change of the system time
 * does not move them.
 */
#include "support/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/emulated/emulated_platform.h"

namespace quib::test {

ChildHelperScope::ChildHelperScope(const std::string& name) {
  ::setenv(kChildHelperEnvVar, name.c_str(), 1);
}

// Removes the variable rather than restoring an earlier value, so one scope should end before the
// next begins.
ChildHelperScope::~ChildHelperScope() { ::unsetenv(kChildHelperEnvVar); }

std::optional<std::string> read_fifo_line(const std::filesystem::path& fifo) {
  // O_NONBLOCK lets the open succeed before a writer has opened the fifo; a blocking open would
  // wait here, outside the deadline.
  int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char chunk[128];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;  // the writer came and went
    if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto nl = text.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  return text.substr(0, nl);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string self_executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

bool install_pc_from_environment() {
  const char* dir = std::getenv(platform::emulated::kPcEnvVar);
  if (dir == nullptr) return false;
  auto pc = platform::emulated::EmulatedPlatform::open(dir);
  if (!pc) return false;
  install_platform(std::move(*pc));
  return true;
}

HelperProcess::HelperProcess(const std::string& name, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of other programs started meanwhile; the copy dup2
  // makes as standard output does not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::string exe = self_executable();
  std::vector<std::string> argv_text{exe, "--helper", name};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and wait() then gives 126.
    _exit(126);
  }
  // While the parent held this write end, read_line would never see the end of the output.
  close(fds[1]);
  out_fd_ = fds[0];
}

HelperProcess::~HelperProcess() {
  if (!reaped_) {
    kill();
    wait();
  }
  if (out_fd_ >= 0) close(out_fd_);
}

// Serves lines from buffer_ before reading more: with "ok\nne" buffered it returns "ok" and keeps
// "ne" for the next call. Text left without a newline at the end is not returned.
std::optional<std::string> HelperProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    // A timeout or an interrupted poll goes round again, where the time left is worked out afresh.
    if (r <= 0) continue;
    char chunk[512];
    ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// The status is kept in status_, so repeated calls give the same code; a helper ended by SIGKILL
// (9) gives 137.
int HelperProcess::wait() {
  if (!reaped_) {
    waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

std::optional<int> HelperProcess::wait_for(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // With no descriptors, poll is just a 20 ms sleep between checks.
    poll(nullptr, 0, 20);
  }
  return wait();
}

// argv must not be empty, and argv[0] must be a path, since execv does not search PATH. One
// deadline covers both reading the output and waiting for the exit.
std::optional<Finished> run_to_end(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& unset,
                                   std::chrono::milliseconds timeout) {
  int out_fds[2], err_fds[2];
  if (pipe2(out_fds, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(err_fds, O_CLOEXEC) != 0) {
    close(out_fds[0]);
    close(out_fds[1]);
    return std::nullopt;
  }
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    dup2(out_fds[1], STDOUT_FILENO);
    dup2(err_fds[1], STDERR_FILENO);
    for (const auto& name : unset) unsetenv(name.c_str());
    std::vector<std::string> text = argv;
    std::vector<char*> args;
    for (auto& a : text) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(126);
  }
  close(out_fds[1]);
  close(err_fds[1]);
  Finished finished;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Both pipes are drained together, since a program blocked on a full error pipe would never
  // finish its standard output.
  pollfd fds[2] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and the stream is
      // counted as ended.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char chunk[512];
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? finished.out : finished.err).append(chunk, static_cast<std::size_t>(n));
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    poll(nullptr, 0, 20);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    // Reaps the killed program so that no zombie stays behind.
    waitpid(pid, &status, 0);
    return std::nullopt;
  }
  finished.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return finished;
}

void HelperProcess::kill() {
  // After reaping, the system may give the pid to another process, so no signal is sent then.
  if (!reaped_) ::kill(pid_, SIGKILL);
}

}  // namespace quib::test
