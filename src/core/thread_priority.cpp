// The thread priority of background work, over the platform's threads.
#include "core/thread_priority.h"

#include "platform/threads.h"

namespace quib::maintenance {

void lower_thread_priority() { (void)platform::lower_current_thread_priority(); }

}  // namespace quib::maintenance
