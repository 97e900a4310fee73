// The pages of the loopback host and the wait for the last one to go.
#include "lib/host/web/page_watch.h"

#include "platform/platform.h"

namespace quib::host::web {

namespace {
// A wait with nothing to end it is looked at again after this long on the clock: a deadline far
// ahead, without the overflow of the largest time point.
constexpr std::chrono::hours kNoEndYet{1};
}  // namespace

PageWatch::PageWatch(PageLimits limits) : limits_(limits), since_(os().clock().now()) {}

void PageWatch::pages_changed(std::size_t connected) {
  {
    std::lock_guard lock(mutex_);
    if (connected > 0) seen_a_page_ = true;
    // The time without a page counts from the moment the last one went.
    if (connected == 0 && connected_ > 0) since_ = os().clock().now();
    connected_ = connected;
    ++changes_;
  }
  changed_.notify_all();
}

void PageWatch::restart() {
  {
    std::lock_guard lock(mutex_);
    seen_a_page_ = connected_ > 0;
    since_ = os().clock().now();
    ++changes_;
  }
  changed_.notify_all();
}

std::size_t PageWatch::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::optional<std::chrono::system_clock::time_point> PageWatch::ends_at() const {
  std::lock_guard lock(mutex_);
  return ends_at_locked();
}

std::optional<std::chrono::system_clock::time_point> PageWatch::ends_at_locked() const {
  if (connected_ > 0) return std::nullopt;
  return since_ + (seen_a_page_ ? limits_.after_last_page : limits_.first_page);
}

bool PageWatch::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto end = ends_at_locked();
    const std::uint64_t seen = changes_;
    const auto deadline = end ? *end : os().clock().now() + kNoEndYet;
    const bool changed =
        os().clock().wait_until(changed_, lock, deadline, stop, [&] { return changes_ != seen; });
    if (stop.stop_requested()) return false;
    if (!changed && end && os().clock().now() >= *end) return true;
  }
}

}  // namespace quib::host::web
