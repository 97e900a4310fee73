// The credential entries over the platform's credential store.
#include "core/account/credentials.h"

#include <fmt/format.h>

#include "base/text.h"
#include "platform/platform.h"

namespace quib::account {

namespace {

// A Windows error as the system shows a failed call: its message and the error as an HRESULT
// (0x8007xxxx) in parentheses.
std::string error_text(const OsError& error) {
  const std::uint32_t hresult =
      error.code == 0 || (error.code & 0x80000000u) != 0 ? error.code
                                                          : 0x80070000u | (error.code & 0xFFFFu);
  return fmt::format("{} (0x{:08X})", error.message, hresult);
}

}  // namespace

std::optional<std::string> read_credential(std::string_view target) {
  auto blob = os().credentials().read(target);
  if (!blob || !text::valid_utf8(*blob)) return std::nullopt;
  return std::move(*blob);
}

Result<void, std::string> write_credential(std::string_view target, std::string_view secret) {
  auto written = os().credentials().write(target, secret);
  if (!written) {
    return tl::make_unexpected(fmt::format(fmt::runtime(kSaveSessionFailed), error_text(written.error())));
  }
  return {};
}

void delete_credential(std::string_view target) { (void)os().credentials().remove(target); }

}  // namespace quib::account
