// Growing thread pools for the command runtime.
#include "lib/runtime.h"

#include <chrono>
#include <system_error>

namespace quib::app {

namespace {
// How long a thread beyond the kept ones waits for work before it ends.
constexpr std::chrono::seconds kLinger{30};
}  // namespace

std::optional<std::jthread> start_thread(std::function<void(std::stop_token)> body) {
  try {
    return std::jthread(std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

GrowingPool::GrowingPool(std::string name, std::size_t keep, ThreadStarter starter)
    : name_(std::move(name)), keep_(keep), starter_(std::move(starter)) {}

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

// The thread is started before the job is queued: when it cannot be, the job is handed back
// to the caller's scope and destroyed there, so nothing keeps a callback whose caller has
// already been told that the job was refused.
Submitted GrowingPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return Submitted::Refused;
  reap_locked();
  if (idle_ > jobs_.size()) {
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return Submitted::Queued;
  }
  auto thread = starter_([this](std::stop_token stop) { work(stop); });
  if (!thread) return Submitted::Refused;
  ++alive_;
  threads_.push_back(std::move(*thread));
  jobs_.push_back(std::move(job));
  return Submitted::Queued;
}

void GrowingPool::cancel() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    dropped.swap(jobs_);
    for (auto& t : threads_) t.request_stop();
  }
  wake_.notify_all();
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
