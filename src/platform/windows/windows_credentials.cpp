// The current user's generic credentials of the Windows Credential Manager: CredReadW,
// CredWriteW, CredDeleteW and CredEnumerateW of CRED_TYPE_GENERIC entries, persisted on this
// machine (CRED_PERSIST_LOCAL_MACHINE), with no comment, alias, user name or attribute. The
// system compares targets without case. A secret is only ever copied, never written anywhere.
#include <windows.h>
#include <wincred.h>

#include <memory>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

// Frees what CredReadW or CredEnumerateW handed out, whatever way the call ends.
struct CredFreer {
  void operator()(void* buffer) const {
    if (buffer != nullptr) CredFree(buffer);
  }
};

class WindowsCredentials final : public Credentials {
 public:
  OsResult<std::string> read(std::string_view target) override {
    const std::wstring name = wide(target);
    PCREDENTIALW found = nullptr;
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &found)) return fail(last_error());
    std::unique_ptr<CREDENTIALW, CredFreer> owned(found);
    if (found->CredentialBlobSize == 0 || found->CredentialBlob == nullptr) return std::string();
    std::string blob(reinterpret_cast<const char*>(found->CredentialBlob),
                     found->CredentialBlobSize);
    // The system's copy of the secret is wiped before it is freed.
    SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
    return blob;
  }

  OsResult<void> write(std::string_view target, std::string_view blob) override {
    // Checked here as well as by the system, so that a longer secret never reaches a store
    // that might cut it instead of refusing it; the earlier entry then stays as it was.
    if (blob.size() > kMaxCredentialBlob || target.empty()) {
      return fail(win_error(ERROR_INVALID_PARAMETER));
    }
    std::wstring name = wide(target);
    // CredWriteW takes the blob as writable bytes; a copy keeps the caller's text untouched.
    std::string bytes(blob);
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.CredentialBlobSize = static_cast<DWORD>(bytes.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(bytes.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool written = CredWriteW(&credential, 0) != 0;
    const DWORD error = written ? 0 : GetLastError();
    // The copy of the secret does not linger in freed memory.
    SecureZeroMemory(bytes.data(), bytes.size());
    if (!written) return fail(win_error(error));
    return {};
  }

  OsResult<void> remove(std::string_view target) override {
    const std::wstring name = wide(target);
    if (!CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0)) return fail(last_error());
    return {};
  }

  // CredEnumerateW lists every credential of the user (domain passwords and certificates too);
  // only the generic ones are this facility's. Windows documents no order for the list.
  OsResult<std::vector<CredentialEntry>> list() override {
    DWORD count = 0;
    PCREDENTIALW* found = nullptr;
    std::vector<CredentialEntry> entries;
    if (!CredEnumerateW(nullptr, 0, &count, &found)) {
      const DWORD error = GetLastError();
      // An empty store answers "not found".
      if (error == ERROR_NOT_FOUND) return entries;
      return fail(win_error(error));
    }
    std::unique_ptr<PCREDENTIALW, CredFreer> owned(found);
    for (DWORD i = 0; i < count; ++i) {
      const CREDENTIALW* credential = found[i];
      if (credential == nullptr || credential->Type != CRED_TYPE_GENERIC) continue;
      if (credential->TargetName == nullptr) continue;
      entries.push_back({narrow(credential->TargetName), credential->CredentialBlobSize});
    }
    return entries;
  }
};

}  // namespace

std::unique_ptr<Credentials> make_credentials() { return std::make_unique<WindowsCredentials>(); }

}  // namespace quib::platform::windows
