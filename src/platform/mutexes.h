// Named mutexes shared by every process of the session ("Local\…") or of the machine
// ("Global\…").
#pragma once

#include <memory>
#include <string_view>

namespace quib::platform {

// An open handle on a named mutex. Closing it (destroying it) releases ownership if held.
class MutexHandle {
 public:
  virtual ~MutexHandle() = default;
  // ReleaseMutex: gives up ownership; the handle stays open until destroyed.
  virtual void release() = 0;
};

struct CreatedMutex {
  std::unique_ptr<MutexHandle> handle;  // null when no handle came back (access denied, …)
  bool already_existed = false;         // ERROR_ALREADY_EXISTS: someone else holds it
};

enum class MutexState { Free, Held };

class Mutexes {
 public:
  virtual ~Mutexes() = default;
  // CreateMutexW with initial ownership requested.
  virtual CreatedMutex create(std::string_view name) = 0;
  // Whether a mutex of that name exists, without creating, owning or keeping anything. A mutex
  // that exists but cannot be opened counts as held.
  virtual MutexState probe(std::string_view name) = 0;
};

}  // namespace quib::platform
