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
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace quib::app {

// Starts a thread running `body`, or nothing when the system cannot create one.
using ThreadStarter =
    std::function<std::optional<std::jthread>(std::function<void(std::stop_token)> body)>;
// std::jthread, with a failure to create the thread as nothing.
std::optional<std::jthread> start_thread(std::function<void(std::stop_token)> body);

// Whether a pool took a job.
enum class Submitted { Queued, Refused };

// A pool of std::jthread workers that grows on demand. Threads idle for longer than the
// linger time beyond `keep` end; destroying the pool stops and joins every thread (jobs still
// queued are dropped).
class GrowingPool {
 public:
  explicit GrowingPool(std::string name, std::size_t keep = 2,
                       ThreadStarter starter = start_thread);
  ~GrowingPool();
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  // Queues the job, starting a thread when none is idle. Refused, with the job destroyed and
  // nothing kept, when no thread is idle and none can be started, or after cancel(). A job
  // must not throw.
  Submitted submit(std::function<void()> job);
  // Drops the jobs not started yet, refuses every later one and asks each thread to stop;
  // does not wait for the jobs that are running.
  void cancel();
  // Threads currently alive (for tests).
  std::size_t thread_count();

 private:
  void work(std::stop_token stop);
  void reap_locked();

  std::string name_;
  std::size_t keep_;
  ThreadStarter starter_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_;
  bool cancelled_ = false;
  std::size_t idle_ = 0;
  std::size_t alive_ = 0;
  std::list<std::jthread> threads_;
  std::list<std::thread::id> finished_;
};

// The two pools of the command runtime.
class CommandRuntime {
 public:
  explicit CommandRuntime(ThreadStarter starter = start_thread)
      : workers_("quib-worker", 2, starter), blocking_("quib-blocking", 2, starter) {}
  Submitted spawn_task(std::function<void()> job) { return workers_.submit(std::move(job)); }
  Submitted spawn_blocking(std::function<void()> job) {
    return blocking_.submit(std::move(job));
  }
  // Both pools' cancel(): the process is about to end without waiting for running commands.
  void cancel() {
    workers_.cancel();
    blocking_.cancel();
  }
  GrowingPool& workers() { return workers_; }

 private:
  GrowingPool workers_;
  GrowingPool blocking_;
};

}  // namespace quib::app
