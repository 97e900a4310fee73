// Threads with a chosen stack size (CreateThread with a stack reserve), for work that needs
// more stack than a thread gets by default; the calling thread's name and priority; the number
// of logical processors.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace quib::platform {

// Runs `fn` on a new thread whose stack is `stack_bytes` large and waits for it. Fails when the
// thread cannot be created.
OsResult<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// Gives the calling thread a name that debuggers and process tools show (SetThreadDescription).
// Best effort: a name the system cannot take is shortened or left unset.
void name_current_thread(std::string_view name);

// Lowers the calling thread to below-normal priority (SetThreadPriority with
// THREAD_PRIORITY_BELOW_NORMAL).
OsResult<void> lower_current_thread_priority();

// The number of logical processors (GetSystemInfo's dwNumberOfProcessors); 0 when the system
// does not say.
unsigned processor_count();

}  // namespace quib::platform
