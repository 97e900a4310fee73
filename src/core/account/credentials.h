// The long-lived tokens of the account and of the anonymous identity, kept outside the
// database in the user's credential store, one generic entry per target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quib::account {

// The signed-in account's refresh token, and the anonymous identity's.
inline constexpr std::string_view kAccountCredential = "Quib/cuenta";
inline constexpr std::string_view kAnonymousCredential = "Quib/anonimo";

inline constexpr std::string_view kSaveSessionFailed = "No se pudo guardar la sesión: {}";

// The secret of `target` read as UTF-8, or nothing: no entry, any failure of the store, or a
// blob that is not valid UTF-8 (as another tool may have written). Never reports a failure.
std::optional<std::string> read_credential(std::string_view target);
// Creates or replaces the entry with the secret's UTF-8 bytes. On failure (a secret of more
// than 2,560 bytes among them) the entry that was there stays and the text is
// "No se pudo guardar la sesión: {system message} (0x{HRESULT})".
Result<void, std::string> write_credential(std::string_view target, std::string_view secret);
// Deletes the entry; every failure, an absent entry included, is ignored.
void delete_credential(std::string_view target);

}  // namespace quib::account
