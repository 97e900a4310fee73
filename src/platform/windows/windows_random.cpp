// Random bytes from the system-preferred generator (BCryptGenRandom).
#include <windows.h>
#include <bcrypt.h>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

class WindowsRandom final : public Random {
 public:
  OsResult<void> fill(std::span<std::byte> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
      NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done),
                                        chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (status < 0) return fail(nt_error(status));
      done += chunk;
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Random> make_random() { return std::make_unique<WindowsRandom>(); }

}  // namespace quib::platform::windows
