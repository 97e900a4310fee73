// Random bytes from the system-preferred generator (BCryptGenRandom), and from the older system
// generator (RtlGenRandom) where that call fails.
#include <windows.h>
#include <bcrypt.h>
#include <ntsecapi.h>

#include <fmt/format.h>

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
      auto* at = reinterpret_cast<PUCHAR>(out.data() + done);
      const NTSTATUS status = BCryptGenRandom(nullptr, at, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      // Some systems refuse the preferred generator (a broken provider, a hardened policy);
      // the older generator still gives bytes of the same quality there.
      if (status < 0 && !RtlGenRandom(at, chunk)) {
        const DWORD fallback = GetLastError();
        return fail(OsError::own(static_cast<std::uint32_t>(status),
                                 fmt::format("BCryptGenRandom: 0x{:08X}; RtlGenRandom: 0x{:08X}",
                                             static_cast<std::uint32_t>(status), fallback)));
      }
      done += chunk;
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Random> make_random() { return std::make_unique<WindowsRandom>(); }

}  // namespace quib::platform::windows
