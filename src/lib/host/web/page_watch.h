// Whether anybody still looks at the interface the loopback host serves: the pages connected
// to it (each holds its event stream open while it is loaded, and opens it again within a second
// when it drops) and, once the last one has gone, since when. quib.exe's browser start ends when
// no page has been connected for a while, instead of serving a closed tab for ever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

namespace quib::host::web {

struct PageLimits {
  // How long a start waits for its first page (a browser that is not running yet takes a few
  // seconds to open).
  std::chrono::milliseconds first_page{60'000};
  // How long it waits after the last page has gone for one to come back.
  std::chrono::milliseconds after_last_page{60'000};
};

// Every time is read on the platform's clock (a test fixes it and moves it on).
class PageWatch {
 public:
  explicit PageWatch(PageLimits limits);

  // The number of pages connected now; the host calls it on every change, from its thread.
  void pages_changed(std::size_t connected);
  // Starts the wait for a first page again from now (the pages that may have come before, in
  // a window that then closed, are forgotten: only those connected now count).
  void restart();
  std::size_t connected() const;
  // When the watch ends if nothing changes: nothing while a page is connected.
  std::optional<std::chrono::system_clock::time_point> ends_at() const;
  // Waits until ends_at() has passed: true then, false when `stop` came first.
  bool wait(std::stop_token stop);

 private:
  std::optional<std::chrono::system_clock::time_point> ends_at_locked() const;

  const PageLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::size_t connected_ = 0;
  bool seen_a_page_ = false;
  std::chrono::system_clock::time_point since_;  // the start, or when the last page went
  std::uint64_t changes_ = 0;
};

}  // namespace quib::host::web
