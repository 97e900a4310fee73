// Security descriptors and privileges through the Win32 security functions: a handle's owner and
// SDDL text, an SDDL text applied in its parts, and a privilege enabled on the calling thread.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/windows/win_files_internal.h"

namespace quib::platform::windows {

// Reads the security of open file handles as text, applies such text to a target, and enables a
// privilege for a limited scope. For reading, descriptor_of_handle fetches a descriptor and passes
// it to sddl_of, which frees it. For writing, with_descriptor_parts parses the text, clears the
// inherited mark on its entries in place, and gives the parts to a callback that does the actual
// setting. Memory from the system is released with LocalFree, and only after the last use of
// pointers into it.
void make_aces_explicit(PACL dacl) {
  ACL_SIZE_INFORMATION size{};
  if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) return;
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* ace = nullptr;
    if (GetAce(dacl, i, &ace) && ace != nullptr) {
      static_cast<ACE_HEADER*>(ace)->AceFlags &= static_cast<BYTE>(~INHERITED_ACE);
    }
  }
}

// Gives the thread its own copy of the process token and enables the privilege there, so other
// threads are not affected. A step that fails ends the constructor without a report, and the work
// that follows then runs without the privilege.
PrivilegeScope::PrivilegeScope(const wchar_t* name) {
  if (!ImpersonateSelf(SecurityImpersonation)) return;
  // Set before the later steps, so the destructor ends the impersonation even if one of them
  // fails.
  impersonating_ = true;
  HANDLE token = nullptr;
  // TRUE checks access to the token against the process and not against the identity the thread
  // has just taken on.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, &token)) {
    return;
  }
  Handle held(token);
  TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) return;
  (void)AdjustTokenPrivileges(held.get(), FALSE, &wanted, 0, nullptr, nullptr);
}

// RevertToSelf acts on the calling thread, so the object must be destroyed on the thread that made
// it.
PrivilegeScope::~PrivilegeScope() {
  if (impersonating_) (void)RevertToSelf();
}

OsResult<std::string> owner_of_handle(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                       nullptr, nullptr, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return fail(win_error(status));
  wchar_t* text = nullptr;
  // The owner points into the descriptor, so it is turned into text before the descriptor is
  // freed.
  const BOOL converted = ConvertSidToStringSidW(owner, &text);
  LocalFree(descriptor);
  if (!converted) return fail(last_error());
  std::string out = narrow(text);
  LocalFree(text);
  return out;
}

// Takes ownership of the descriptor and frees it on success and failure alike; the caller must not
// use it afterwards.
OsResult<std::string> sddl_of(PSECURITY_DESCRIPTOR descriptor) {
  wchar_t* text = nullptr;
  const BOOL converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, kDescriptorParts, &text, nullptr);
  // Saved at once, because LocalFree may change the last error.
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (!converted) return fail(win_error(error));
  std::string out = narrow(text);
  LocalFree(text);
  return out;
}

OsResult<std::string> descriptor_of_handle(HANDLE handle) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT, kDescriptorParts, nullptr, nullptr,
                                       nullptr, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return fail(win_error(status));
  return sddl_of(descriptor);
}

OsResult<void> with_descriptor_parts(
    std::string_view sddl,
    const std::function<DWORD(SECURITY_INFORMATION, PSID, PSID, PACL)>& apply) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return fail(win_error(ERROR_INVALID_SECURITY_DESCR));
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  // A part that the text does not name leaves its pointer null.
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  GetSecurityDescriptorGroup(descriptor, &group, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  // Only parts found in the text are set. "O:BAD:(A;;FA;;;SY)" has an owner and a list but no
  // group, so the owner, DACL and protected bits are set and the target's group stays as it is.
  SECURITY_INFORMATION what = 0;
  if (owner != nullptr) what |= OWNER_SECURITY_INFORMATION;
  if (group != nullptr) what |= GROUP_SECURITY_INFORMATION;
  if (present) what |= DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  // A descriptor read from a folder is mostly inherited entries; set as the protected list of
  // another folder they are its own, explicit ones, or the system would drop them as inherited
  // from a parent that no longer passes them on.
  if (present && dacl != nullptr) make_aces_explicit(dacl);
  // The pointers lead into the descriptor freed on the next line, so the callback must not keep
  // them.
  const DWORD status = apply(what, owner, group, present ? dacl : nullptr);
  LocalFree(descriptor);
  if (status != ERROR_SUCCESS) return fail(win_error(status));
  return {};
}

}  // namespace quib::platform::windows
