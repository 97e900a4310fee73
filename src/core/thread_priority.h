// Running background work below the priority of what the user is doing.
#pragma once

namespace quib::maintenance {

// Lowers the calling thread to below-normal priority. A failure is ignored: the work then runs
// at the priority it had.
void lower_thread_priority();

}  // namespace quib::maintenance
