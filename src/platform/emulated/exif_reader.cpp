// The reader process: started with posix_spawn (safe in a process with threads), its standard
// input and output one end of a socket pair, so that writing to a reader that died fails with an
// error (MSG_NOSIGNAL) instead of a signal that would end this process.
#include "platform/emulated/exif_reader.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <span>
#include <system_error>
#include <utility>

extern char** environ;

namespace quib::platform::emulated {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

enum class Got { Done, Closed, Late };

// Exactly out.size() bytes by the deadline.
Got receive(int fd, std::span<char> out, Deadline deadline) {
  while (!out.empty()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Got::Late;
    pollfd ready{fd, POLLIN, 0};
    const int polled =
        ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return Got::Closed;
    if (polled == 0) continue;
    const ssize_t got = ::recv(fd, out.data(), out.size(), 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return Got::Closed;
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return Got::Done;
}

bool send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

void put_length(std::string& out, std::size_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

// One length-prefixed value of an answer.
Got receive_value(int fd, std::string& value, Deadline deadline) {
  std::array<char, 4> size_bytes{};
  if (Got got = receive(fd, size_bytes, deadline); got != Got::Done) return got;
  std::uint32_t size = 0;
  for (int i = 3; i >= 0; --i) {
    size = (size << 8) | static_cast<unsigned char>(size_bytes[static_cast<std::size_t>(i)]);
  }
  // A reader that says more than it may is not to be believed further.
  if (size > kExifMaxValue) return Got::Closed;
  value.assign(size, '\0');
  return receive(fd, value, deadline);
}

}  // namespace

ExifReader::ExifReader(std::filesystem::path program) : program_(std::move(program)) {}

ExifReader::~ExifReader() {
  std::lock_guard lock(mutex_);
  stop();
}

std::optional<ExifDateTexts> ExifReader::read(const std::filesystem::path& host) {
  const std::string& path = host.native();
  if (path.empty() || path.size() > kExifMaxPath) return std::nullopt;
  std::lock_guard lock(mutex_);
  // A reader that ended since the last read (and only then) is started again and asked once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (pid_ < 0 && !start()) return std::nullopt;
    ExifDateTexts answer;
    switch (exchange(path, answer)) {
      case Outcome::Answered:
        return answer;
      case Outcome::TimedOut:
        stop();
        return std::nullopt;
      case Outcome::Gone:
        stop();
        break;
    }
  }
  return std::nullopt;
}

std::optional<pid_t> ExifReader::process() {
  std::lock_guard lock(mutex_);
  if (pid_ < 0) return std::nullopt;
  return pid_;
}

void ExifReader::set_time_limit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  limit_ = limit;
}

bool ExifReader::start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  // Nothing else of this process reaches the reader: an open file would stay open (and a lock
  // on it held) for as long as the reader lives.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::string program = program_.native();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (err != 0) {
    ::close(ends[0]);
    if (!reported_) {
      std::cerr << "fechas de las fotos: no se pudo iniciar " << program << ": "
                << std::system_category().message(err) << "\n";
      reported_ = true;
    }
    return false;
  }
  pid_ = pid;
  socket_ = ends[0];
  return true;
}

void ExifReader::stop() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

ExifReader::Outcome ExifReader::exchange(const std::string& path, ExifDateTexts& answer) {
  std::string request;
  put_length(request, path.size());
  request += path;
  if (!send_all(socket_, request)) return Outcome::Gone;
  const Deadline deadline = std::chrono::steady_clock::now() + limit_;
  for (std::string* value : {&answer.original, &answer.digitized}) {
    switch (receive_value(socket_, *value, deadline)) {
      case Got::Done:
        break;
      case Got::Closed:
        return Outcome::Gone;
      case Got::Late:
        return Outcome::TimedOut;
    }
  }
  return Outcome::Answered;
}

std::filesystem::path exif_reader_program(const std::filesystem::path& own_binary) {
  std::error_code ignored;
  std::filesystem::path beside = own_binary.parent_path() / "quib-exif";
  if (!own_binary.empty() && std::filesystem::is_regular_file(beside, ignored)) return beside;
  return QUIB_EXIF_READER;
}

}  // namespace quib::platform::emulated
