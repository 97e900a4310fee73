// Named mutexes of the emulated PC: a mutex is an abstract Unix socket bound under a name made
// from the PC folder, the session and the mutex name, so it is shared by every process of that
// PC and vanishes when the kernel closes its holder's socket, exactly like a killed holder's
// handles on Windows. The system account runs in session 0, the user in pc.json's session, so a
// "Local\" name of one never meets the other's; a "Global\" mutex that the system account made
// cannot be opened by the user's processes (its default security lets only the system account
// and administrators in), which a second socket bound beside it tells.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/emulated/emulated_state.h"

namespace quib::platform::emulated {
namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";
// Appended to a Global\ mutex's address for the socket that says the system account made it.
constexpr std::string_view kSystemMarker = "-sy";

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

// An owned mutex: the bound, listening socket, and the socket that marks it as the system
// account's when it made it.
class OwnedMutex final : public MutexHandle {
 public:
  OwnedMutex(int fd, int marker) : fd_(fd), marker_(marker) {}
  ~OwnedMutex() override { release(); }
  // The emulation has no other handle to keep the mutex alive, so giving up ownership makes
  // it vanish at once.
  void release() override {
    for (int* fd : {&marker_, &fd_}) {
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
    }
  }

 private:
  int fd_;
  int marker_;
};

// A listening socket bound to the address; -1 when the address is taken or the socket fails, with
// errno telling which.
int bind_listening(const std::pair<sockaddr_un, socklen_t>& address) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.first), address.second) != 0 ||
      ::listen(fd, 4) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Whether something listens at the address (a full backlog of earlier probes answers EAGAIN:
// the name still exists).
bool listening(const std::pair<sockaddr_un, socklen_t>& address) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.first), address.second);
  int err = errno;
  ::close(fd);
  return rc == 0 || err == EAGAIN || err == EINPROGRESS;
}

// The handle CreateMutexW gives on a name that already exists: it owns nothing.
class OpenedMutex final : public MutexHandle {
 public:
  void release() override {}
};

class EmulatedMutexes final : public Mutexes {
 public:
  explicit EmulatedMutexes(State& state) : state_(state) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(state.pc_dir, ec);
    pc_hash_ = hex(fnv1a((ec ? state.pc_dir : canonical).string()));
  }

  CreatedMutex create(std::string_view name) override {
    if (state_.faults.check("CreateMutex")) return {};
    // Probes connect to the mutex to learn that it exists; they are never accepted.
    const auto address = address_of(name);
    int fd = bind_listening(address);
    if (fd < 0) {
      if (errno != EADDRINUSE) return {};
      // The system account's mutex: no handle comes back to the user (access denied).
      if (!state_.system_account && listening(address_of(name, kSystemMarker))) return {};
      return {std::make_unique<OpenedMutex>(), true};
    }
    int marker = -1;
    if (state_.system_account && name.starts_with(kGlobalPrefix)) {
      marker = bind_listening(address_of(name, kSystemMarker));
    }
    return {std::make_unique<OwnedMutex>(fd, marker), false};
  }

  MutexState probe(std::string_view name) override {
    if (auto error = state_.faults.check("OpenMutex")) {
      // Only "not found" says that no such mutex exists; any other failure to open means it
      // exists but cannot be opened.
      return error->code == win::kFileNotFound ? MutexState::Free : MutexState::Held;
    }
    return listening(address_of(name)) ? MutexState::Held : MutexState::Free;
  }

 private:
  // "\0quib-mutex-<pc>-<session or global>-<name>[<marker>]": Local\ and unprefixed names
  // belong to the session of the process (0 for the system account, else pc.json's), and
  // Global\ names to the whole machine.
  std::pair<sockaddr_un, socklen_t> address_of(std::string_view name, std::string_view marker = {}) {
    std::string scope;
    if (name.starts_with(kGlobalPrefix)) {
      name.remove_prefix(kGlobalPrefix.size());
      scope = "global";
    } else {
      if (name.starts_with(kLocalPrefix)) name.remove_prefix(kLocalPrefix.size());
      scope = std::to_string(state_.system_account ? 0U : state_.config()->session);
    }
    std::string text =
        "quib-mutex-" + pc_hash_ + "-" + scope + "-" + hex(fnv1a(name)) + std::string(marker);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The leading NUL of sun_path makes the name abstract; the text fits (at most 62 bytes).
    std::memcpy(address.sun_path + 1, text.data(), text.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    return {address, length};
  }

  State& state_;
  std::string pc_hash_;
};

}  // namespace

std::unique_ptr<Mutexes> make_mutexes(State& state) {
  return std::make_unique<EmulatedMutexes>(state);
}

}  // namespace quib::platform::emulated
