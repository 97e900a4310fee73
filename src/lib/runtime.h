// The command runtime: command tasks on worker threads, and a separate blocking pool for the
// slow commands. Each pool starts another thread whenever a job arrives and no thread is idle,
// so a body that waits for a long time (a lock, up to 900 s) never keeps a short command
// waiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace quib::app {

// A pool of std::jthread workers that grows on demand. Threads idle for longer than the
// linger time beyond `keep` end; destroying the pool stops and joins every thread (jobs still
// queued are dropped).
class GrowingPool {
 public:
  explicit GrowingPool(std::string name, std::size_t keep = 2);
  ~GrowingPool();
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  // Queues the job; starts a thread when none is idle. A job must not throw.
  void submit(std::function<void()> job);
  // Threads currently alive (for tests).
  std::size_t thread_count();

 private:
  void work(std::stop_token stop);
  void reap_locked();

  std::string name_;
  std::size_t keep_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::size_t alive_ = 0;
  std::list<std::jthread> threads_;
  std::list<std::thread::id> finished_;
};

// The two pools of the command runtime.
class CommandRuntime {
 public:
  CommandRuntime() : workers_("quib-worker"), blocking_("quib-blocking") {}
  void spawn_task(std::function<void()> job) { workers_.submit(std::move(job)); }
  void spawn_blocking(std::function<void()> job) { blocking_.submit(std::move(job)); }
  GrowingPool& workers() { return workers_; }

 private:
  GrowingPool workers_;
  GrowingPool blocking_;
};

}  // namespace quib::app
