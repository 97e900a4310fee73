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

void FaultInjector::fail_next(std::string_view operation, int count, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  if (count <= 0) {
    if (auto it = pending_.find(operation); it != pending_.end()) pending_.erase(it);
    return;
  }
  pending_[std::string(operation)] = Pending{count, code};
}

void FaultInjector::run_before_next(std::string_view operation, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  before_[std::string(operation)] = std::move(action);
}

void FaultInjector::clear() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  before_.clear();
}

std::optional<OsError> FaultInjector::check(std::string_view operation) {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty() && before_.empty()) return std::nullopt;
    if (auto it = before_.find(operation); it != before_.end()) {
      action = std::move(it->second);
      before_.erase(it);
    }
  }
  // Outside the lock: the action's own platform calls come through here again.
  if (action) action();
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return std::nullopt;
  auto it = pending_.find(operation);
  if (it == pending_.end()) return std::nullopt;
  std::uint32_t code = it->second.code;
  if (--it->second.count <= 0) pending_.erase(it);
  return win_error(code);
}

void FaultInjector::load(const std::filesystem::path& pc_dir) {
  // The queue is claimed by renaming it first, so that of several processes opening the PC
  // at once exactly one takes each queued failure.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path queue = pc_dir / "state" / "failures.json";
  std::filesystem::path claimed =
      pc_dir / "state" /
      ("failures.json.claimed-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  std::error_code ec;
  std::filesystem::rename(queue, claimed, ec);
  if (ec) return;
  std::stringstream text;
  {
    std::ifstream in(claimed, std::ios::binary);
    text << in.rdbuf();
  }
  std::filesystem::remove(claimed, ec);
  nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) {
    std::fputs("state/failures.json: not a JSON object, ignored\n", stderr);
    return;
  }
  for (const auto& [name, entry] : doc.items()) {
    if (!entry.is_object()) continue;
    auto count = entry.find("count");
    auto code = entry.find("code");
    if (count == entry.end() || code == entry.end() || !count->is_number_integer() ||
        !code->is_number_unsigned()) {
      std::fprintf(stderr, "state/failures.json: entry %s ignored\n", name.c_str());
      continue;
    }
    fail_next(name, count->get<int>(), code->get<std::uint32_t>());
  }
}

}  // namespace quib::platform::emulated
