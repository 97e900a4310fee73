// Growing thread pools for the command runtime.
#include "lib/runtime.h"

#include <chrono>

namespace quib::app {

namespace {
// How long a thread beyond the kept ones waits for work before it ends.
constexpr std::chrono::seconds kLinger{30};
}  // namespace

GrowingPool::GrowingPool(std::string name, std::size_t keep)
    : name_(std::move(name)), keep_(keep) {}

GrowingPool::~GrowingPool() {
  std::list<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    jobs_.clear();
    threads.swap(threads_);
  }
  for (auto& t : threads) t.request_stop();
  wake_.notify_all();
  threads.clear();  // joins
}

void GrowingPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  reap_locked();
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size()) {
    wake_.notify_one();
    return;
  }
  ++alive_;
  threads_.emplace_back([this](std::stop_token stop) { work(stop); });
}

std::size_t GrowingPool::thread_count() {
  std::lock_guard lock(mutex_);
  return alive_;
}

// Joins the threads that have ended on their own; called under the lock.
void GrowingPool::reap_locked() {
  for (auto id : finished_) {
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == id) {
        it->join();
        threads_.erase(it);
        break;
      }
    }
  }
  finished_.clear();
}

void GrowingPool::work(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (jobs_.empty()) {
      ++idle_;
      bool woke = wake_.wait_for(lock, stop, kLinger, [this] { return !jobs_.empty(); });
      --idle_;
      if (stop.stop_requested()) break;
      if (!woke && alive_ > keep_) {
        --alive_;
        finished_.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  --alive_;
}

}  // namespace quib::app
