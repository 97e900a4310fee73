// Random bytes on the emulated PC: the host's kernel generator, behind the fault switches
// "BCryptGenRandom" and, for its fallback, "RtlGenRandom".
#include <sys/random.h>

#include <fmt/format.h>

#include <cerrno>

#include "platform/emulated/emulated_state.h"
#include "platform/emulated/win_errors.h"
#include "platform/random.h"

namespace quib::platform::emulated {

namespace {

// Fills the caller's whole span or returns an error; simulated faults are decided before any byte
// is written.
class EmulatedRandom final : public Random {
 public:
  explicit EmulatedRandom(State& state) : state_(state) {}

  OsResult<void> fill(std::span<std::byte> out) override {
    // The second switch is consulted only when the first fails, so one fault alone still yields
    // real bytes.
    if (auto preferred = state_.faults.check("BCryptGenRandom")) {
      if (auto fallback = state_.faults.check("RtlGenRandom")) {
        // Codes 5 and 8 give code 5 and "BCryptGenRandom: 0x00000005; RtlGenRandom: 0x00000008".
        return fail(OsError::own(
            preferred->code, fmt::format("BCryptGenRandom: 0x{:08X}; RtlGenRandom: 0x{:08X}",
                                         preferred->code, fallback->code)));
      }
    }
    std::size_t done = 0;
    // getrandom may return fewer bytes than asked, so each pass continues at `done`; an empty span
    // makes no call.
    while (done < out.size()) {
      ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno_error(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  // Held by reference, so the State must outlive this object.
  State& state_;
};

}  // namespace

std::unique_ptr<Random> make_random(State& state) { return std::make_unique<EmulatedRandom>(state); }

}  // namespace quib::platform::emulated
