// The current user's generic credentials of the Windows Credential Manager (CredReadW,
// CredWriteW, CredDeleteW): a secret's bytes under a target name, kept on this computer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quib::platform {

// CRED_MAX_CREDENTIAL_BLOB_SIZE: the longest secret the credential manager keeps.
inline constexpr std::size_t kMaxCredentialBlob = 5 * 512;
// ERROR_NOT_FOUND: no credential of that target.
inline constexpr std::uint32_t kCredentialNotFound = 1168;

// One entry as CredEnumerateW lists it, without its secret.
struct CredentialEntry {
  std::string target;
  std::size_t blob_bytes = 0;
  bool operator==(const CredentialEntry&) const = default;
};

class Credentials {
 public:
  virtual ~Credentials() = default;
  // CredReadW(target, CRED_TYPE_GENERIC, 0): the blob's bytes as stored. Fails with
  // kCredentialNotFound when the target has no entry. Targets compare without case.
  virtual OsResult<std::string> read(std::string_view target) = 0;
  // CredWriteW of a generic credential (no comment, alias or user name; persisted on this
  // machine): creates the entry or replaces the one of the same target. A blob longer than
  // kMaxCredentialBlob fails with 87 and leaves the earlier entry.
  virtual OsResult<void> write(std::string_view target, std::string_view blob) = 0;
  // CredDeleteW(target, CRED_TYPE_GENERIC, 0). Fails with kCredentialNotFound when there is
  // no entry.
  virtual OsResult<void> remove(std::string_view target) = 0;
  // CredEnumerateW of the user's generic credentials: each target and its blob's size. Windows
  // documents no order for the list, so none is promised (the emulated PC gives the order they
  // were written in).
  virtual OsResult<std::vector<CredentialEntry>> list() = 0;
};

}  // namespace quib::platform
