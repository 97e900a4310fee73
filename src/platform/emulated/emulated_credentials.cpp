// The emulated Credential Manager: the user's generic credentials in state/credentials.json,
// {"credentials": [{"target": TEXT, "blob": BASE64}]}, readable and writable by the owner
// alone. It starts empty: only what the program (a sign-in) or a person (quib-pc cred set)
// writes is there. Every write is logged in log/credentials.jsonl by its target and outcome,
// never with the secret. Each operation holds an exclusive lock on state/credentials.lock, so that
// the writes of two processes never lose one another's entries.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "base/base64.h"
#include "base/text.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {

namespace {

using Json = nlohmann::json;

constexpr const char* kCredentialsFile = "credentials.json";
constexpr const char* kLockFile = "credentials.lock";
constexpr std::string_view kLogFile = "credentials.jsonl";
// A few entries of at most 2,560 bytes each; anything bigger is no such file.
constexpr std::size_t kMaxFileBytes = 1'048'576;
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

// Holds the exclusive lock on the credentials of one PC for its life.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kOwnerOnly)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

class EmulatedCredentials final : public Credentials {
 public:
  explicit EmulatedCredentials(State& state) : state_(state) {}

  OsResult<std::string> read(std::string_view target) override {
    TRY(check_fault(state_, "CredRead"));
    auto lock = TRY(take_lock());
    Json doc = load();
    for (const auto& entry : doc["credentials"]) {
      if (!matches(entry, target)) continue;
      auto blob = base64::decode(entry.value("blob", ""));
      if (!blob) return fail(win_error(kCredentialNotFound));
      return std::string(blob->begin(), blob->end());
    }
    return fail(win_error(kCredentialNotFound));
  }

  OsResult<void> write(std::string_view target, std::string_view blob) override {
    auto written = write_entry(target, blob);
    Json line = {{"operation", "write"}, {"target", std::string(target)}};
    if (written) {
      line["outcome"] = "written";
    } else {
      line["outcome"] = "failed";
      line["error"] = written.error().code;
    }
    append_log(state_.pc_dir, kLogFile,
               line.dump(-1, ' ', false, Json::error_handler_t::replace));
    return written;
  }

  OsResult<void> write_entry(std::string_view target, std::string_view blob) {
    TRY(check_fault(state_, "CredWrite"));
    if (blob.size() > kMaxCredentialBlob || target.empty()) {
      return fail(win_error(win::kInvalidParameter));
    }
    auto lock = TRY(take_lock());
    Json doc = load();
    Json kept = Json::array();
    for (const auto& entry : doc["credentials"]) {
      if (!matches(entry, target)) kept.push_back(entry);
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(blob.data());
    kept.push_back({{"target", std::string(target)},
                    {"blob", base64::encode(std::span(bytes, blob.size()))}});
    doc["credentials"] = std::move(kept);
    return save(doc);
  }

  OsResult<std::vector<CredentialEntry>> list() override {
    TRY(check_fault(state_, "CredEnumerate"));
    auto lock = TRY(take_lock());
    Json doc = load();
    std::vector<CredentialEntry> entries;
    for (const auto& entry : doc["credentials"]) {
      if (!entry.is_object() || !entry.contains("target") || !entry["target"].is_string()) continue;
      auto blob = base64::decode(entry.value("blob", ""));
      entries.push_back({entry["target"].get<std::string>(), blob ? blob->size() : 0});
    }
    return entries;
  }

  OsResult<void> remove(std::string_view target) override {
    TRY(check_fault(state_, "CredDelete"));
    auto lock = TRY(take_lock());
    Json doc = load();
    Json kept = Json::array();
    bool found = false;
    for (const auto& entry : doc["credentials"]) {
      if (matches(entry, target)) {
        found = true;
      } else {
        kept.push_back(entry);
      }
    }
    if (!found) return fail(win_error(kCredentialNotFound));
    doc["credentials"] = std::move(kept);
    return save(doc);
  }

 private:
  std::filesystem::path state_dir() const { return state_.pc_dir / "state"; }

  OsResult<std::unique_ptr<FileLock>> take_lock() {
    std::error_code ec;
    std::filesystem::create_directories(state_dir(), ec);
    auto lock = std::make_unique<FileLock>(state_dir() / kLockFile);
    if (!lock->held()) return fail(errno_error(errno));
    return lock;
  }

  static bool matches(const Json& entry, std::string_view target) {
    return entry.is_object() && entry.contains("target") && entry["target"].is_string() &&
           text::equal_ignoring_case(entry["target"].get<std::string>(), target);
  }

  // The document, with "credentials" an array; a missing or damaged file holds no entry.
  Json load() const {
    Json doc = Json::object();
    const auto path = state_dir() / kCredentialsFile;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      std::string text;
      char buffer[8192];
      ssize_t n = 0;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxFileBytes) {
        text.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd);
      if (text.size() <= kMaxFileBytes) {
        Json parsed = Json::parse(text, nullptr, false);
        if (parsed.is_object()) doc = std::move(parsed);
      }
    }
    if (!doc.contains("credentials") || !doc["credentials"].is_array()) {
      doc["credentials"] = Json::array();
    }
    return doc;
  }

  // Writes the document through a temporary file of the owner alone, renamed over the old one.
  OsResult<void> save(const Json& doc) const {
    const auto path = state_dir() / kCredentialsFile;
    const auto temporary = std::filesystem::path(path).concat(".tmp");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerOnly);
    if (fd < 0) return fail(errno_error(errno));
    // The mode of a file that existed already (an earlier, interrupted write) is set again.
    ::fchmod(fd, kOwnerOnly);
    const std::string text = doc.dump(2);
    std::string_view rest = text;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return fail(errno_error(err));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    const bool synced = ::fsync(fd) == 0;
    const int sync_error = errno;
    if (::close(fd) != 0 && synced) return fail(errno_error(errno));
    if (!synced) return fail(errno_error(sync_error));
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno_error(errno));
    return {};
  }

  State& state_;
};

}  // namespace

std::unique_ptr<Credentials> make_credentials(State& state) {
  return std::make_unique<EmulatedCredentials>(state);
}

}  // namespace quib::platform::emulated
