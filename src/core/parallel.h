// The process's data-parallel helper: one function applied to every index of a list on a few
// threads, the results kept by index so that no caller needs a lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/threads.h"

namespace quib::core {

// More workers than this only compete for the same disk.
inline constexpr unsigned kMaxParallelWorkers = 8;

// The results of `work(i)` for i = 0 … count - 1, in index order. The calls run on up to
// min(kMaxParallelWorkers, logical processors, count) threads, the caller's among them, each
// taking the next index not yet taken; the call returns once every index is done. A worker that
// cannot be started is written to standard error as "<step>: <text>" and the threads that did
// start (at least the caller's) do its share. `work` must be safe to call from several threads
// at once on different indexes.
template <class T, class Work>
std::vector<T> parallel_map(std::size_t count, const Work& work, std::string_view step) {
  std::vector<T> results(count);
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i = next++; i < count; i = next++) results[i] = work(i);
  };
  const unsigned cores = std::max(1u, platform::processor_count());
  const auto workers = std::min<std::size_t>({kMaxParallelWorkers, cores, count});
  {
    std::vector<std::jthread> pool;
    for (std::size_t i = 1; i < workers; ++i) {
      try {
        pool.emplace_back(run);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(step.size()), step.data(), e.what());
        break;
      }
    }
    run();
  }
  return results;
}

}  // namespace quib::core
