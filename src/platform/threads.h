// Threads with a chosen stack size (CreateThread with a stack reserve), for work that needs
// more stack than a thread gets by default.
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace quib::platform {

// Runs `fn` on a new thread whose stack is `stack_bytes` large and waits for it. Fails when the
// thread cannot be created.
OsResult<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace quib::platform
