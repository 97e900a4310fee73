// Failure injection: counts of calls that must fail, per Windows operation name, kept in
// memory and optionally queued on disk for the next process that opens the PC.
#include "platform/emulated/faults.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {

void FaultInjector::fail_next(std::string_view operation, int count, std::uint32_t code,
                              int skip) {
  std::lock_guard lock(mutex_);
  // A count of zero or less disarms the operation.
  if (count <= 0) {
    if (auto it = pending_.find(operation); it != pending_.end()) pending_.erase(it);
    return;
  }
  // Replaces what was armed under this key instead of adding to it: 2 and then 3 leaves 3.
  pending_[std::string(operation)] = Pending{count, code, skip > 0 ? skip : 0};
}

std::string FaultInjector::path_key(std::string_view operation, std::string_view path) {
  std::string key(operation);
  // The NUL keeps path keys apart from plain operation names in the same map, and take() cuts the
  // key there to find the operation.
  key += '\0';
  key += path;
  return key;
}

void FaultInjector::fail_next_at(std::string_view operation, std::string_view path, int count,
                                 std::uint32_t code) {
  fail_next(path_key(operation, path), count, code);
}

void FaultInjector::fail_after_at(std::string_view operation, std::string_view path, int passes,
                                  std::uint32_t code) {
  fail_next(path_key(operation, path), 1, code, passes);
}

void FaultInjector::pause(std::string_view operation) {
  std::lock_guard lock(mutex_);
  paused_.emplace(operation);
}

void FaultInjector::resume(std::string_view operation) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = paused_.find(operation); it != paused_.end()) paused_.erase(it);
  }
  // Waiters may be held on different operations, so all are woken and each checks its own again.
  resumed_.notify_all();
}

void FaultInjector::run_before_next(std::string_view operation, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  before_[std::string(operation)] = std::move(action);
}

void FaultInjector::fail_nth(std::string_view operation, int n, std::uint32_t code) {
  // With n = 3, two calls pass and the third fails. An n below 1 changes nothing, not even a
  // failure already armed.
  if (n > 0) fail_next(operation, 1, code, n - 1);
}

void FaultInjector::corrupt_next(std::string_view operation, int count) {
  std::lock_guard lock(mutex_);
  if (count <= 0) {
    if (auto it = corrupt_.find(operation); it != corrupt_.end()) corrupt_.erase(it);
    return;
  }
  corrupt_[std::string(operation)] = count;
}

int FaultInjector::remaining(std::string_view operation) {
  std::lock_guard lock(mutex_);
  int left = 0;
  // Calls still to be skipped are not counted: count 1 with skip 2 gives 1.
  if (auto it = pending_.find(operation); it != pending_.end()) left += it->second.count;
  if (auto it = corrupt_.find(operation); it != corrupt_.end()) left += it->second;
  return left;
}

void FaultInjector::clear() {
  std::lock_guard lock(mutex_);
  // Paused operations stay paused: only resume() lets their callers go on.
  pending_.clear();
  before_.clear();
  corrupt_.clear();
}

std::optional<OsError> FaultInjector::check(std::string_view operation) {
  // Comes before the lock because it takes mutex_ itself, and before take() so that a failure
  // armed by the action already hits this call.
  run_armed_action(operation);
  std::unique_lock lock(mutex_);
  return take(lock, operation);
}

std::optional<OsError> FaultInjector::check(std::string_view operation, std::string_view path) {
  run_armed_action(operation);
  std::unique_lock lock(mutex_);
  // While an entry for this path exists it alone answers, even when it only uses up a skip; the
  // failure meant for any path is then left untouched.
  if (!pending_.empty() && pending_.contains(path_key(operation, path))) {
    return take(lock, path_key(operation, path));
  }
  return take(lock, operation);
}

void FaultInjector::run_armed_action(std::string_view operation) {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    if (before_.empty()) return;
    if (auto it = before_.find(operation); it != before_.end()) {
      // Taken out of the map before it runs, so an action that calls the same operation does not
      // start itself again.
      action = std::move(it->second);
      before_.erase(it);
    }
  }
  // Outside the lock: the action's own platform calls come through here again.
  if (action) action();
}

// Waits while the key's operation is paused, then takes one call of its failure, if any.
std::optional<OsError> FaultInjector::take(std::unique_lock<std::mutex>& lock,
                                           std::string_view key) {
  if (!paused_.empty()) {
    // A plain key has no NUL: find() then gives npos and substr() keeps the whole key.
    const std::string_view operation = key.substr(0, key.find('\0'));
    // The wait releases the mutex, so other threads can arm failures or resume meanwhile; pending_
    // is therefore searched only afterwards.
    resumed_.wait(lock, [&] { return paused_.find(operation) == paused_.end(); });
  }
  if (pending_.empty()) return std::nullopt;
  auto it = pending_.find(key);
  if (it == pending_.end()) return std::nullopt;
  // With skip 2 and count 1, the first two calls end here and the third fails and removes the
  // entry.
  if (it->second.skip > 0) {
    --it->second.skip;
    return std::nullopt;
  }
  // Read before the erase below, which would leave `it` dangling.
  std::uint32_t code = it->second.code;
  if (--it->second.count <= 0) pending_.erase(it);
  return win_error(code);
}

bool FaultInjector::corrupts(std::string_view operation) {
  std::lock_guard lock(mutex_);
  if (corrupt_.empty()) return false;
  auto it = corrupt_.find(operation);
  if (it == corrupt_.end()) return false;
  if (--it->second <= 0) corrupt_.erase(it);
  return true;
}

void FaultInjector::load(const std::filesystem::path& pc_dir) {
  // The queue is claimed by renaming it first, so that of several processes opening the PC
  // at once exactly one takes each queued failure.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path queue = pc_dir / "state" / "failures.json";
  // The process id and the counter keep claims of different processes, and of several loads in one
  // process, from sharing a name.
  std::filesystem::path claimed =
      pc_dir / "state" /
      ("failures.json.claimed-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  std::error_code ec;
  std::filesystem::rename(queue, claimed, ec);
  // There is no queue, or another process renamed it first; either way nothing is loaded.
  if (ec) return;
  std::stringstream text;
  {
    std::ifstream in(claimed, std::ios::binary);
    text << in.rdbuf();
  }
  // Removed before it is parsed, so a malformed queue is dropped too and not met again by the next
  // process.
  std::filesystem::remove(claimed, ec);
  // Without exceptions a syntax error gives a discarded value, which is not an object and so ends
  // in the same message as a JSON array.
  nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) {
    std::fputs("state/failures.json: not a JSON object, ignored\n", stderr);
    return;
  }
  for (const auto& [name, entry] : doc.items()) {
    if (!entry.is_object()) continue;
    auto count = entry.find("count");
    auto code = entry.find("code");
    // `count` may be negative, which fail_next() takes as disarming; `code` may not. A bad entry
    // is skipped and the rest still load.
    if (count == entry.end() || code == entry.end() || !count->is_number_integer() ||
        !code->is_number_unsigned()) {
      std::fprintf(stderr, "state/failures.json: entry %s ignored\n", name.c_str());
      continue;
    }
    int skip = 0;
    if (auto passes = entry.find("skip"); passes != entry.end()) {
      if (!passes->is_number_unsigned()) {
        std::fprintf(stderr, "state/failures.json: entry %s ignored\n", name.c_str());
        continue;
      }
      skip = passes->get<int>();
    }
    fail_next(name, count->get<int>(), code->get<std::uint32_t>(), skip);
  }
}

}  // namespace quib::platform::emulated
