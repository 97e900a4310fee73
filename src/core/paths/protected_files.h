// Whether a file or folder is one that only administrators can change: what a task of the system
// account may run, and where the system cleanup may act without being led by a user's change.
#pragma once

#include <string_view>

namespace quib::maintenance {

// The security identifiers trusted to change what the system runs: Administrators (BA), the
// system account (SY) and TrustedInstaller.
bool is_trusted_owner(std::string_view sid);

// Whether the SDDL descriptor gives an owner trusted by is_trusted_owner and grants, through an
// allow entry for anybody else that applies to the item itself (inherit-only entries do not;
// generic rights mapped to file rights), none of the rights in `forbidden_mask`. False for a
// descriptor that does not read.
bool only_trusted_may(std::string_view sddl, unsigned forbidden_mask);

// Whether a folder's own SDDL descriptor gives it a trusted owner and nobody else the right to
// write into it, add files or subfolders, delete it or its children, or change its permissions
// or owner: what is_protected_folder asks of the folder itself.
bool is_protected_folder_descriptor(std::string_view sddl);

// The folder, and each folder above it up to its drive's root, read without following links
// (a link on the way, or a folder that cannot be read: false): the folder owned by a trusted
// owner with nobody else allowed to write into it, add files or subfolders, delete it or its
// children, or change its permissions or owner; each folder above likewise, nobody else allowed
// to delete it or its children or change its permissions or owner.
bool is_protected_folder(std::string_view folder);

// Whether a folder that only administrators change can be kept inside this one: the folder and
// each folder above it up to its drive's root, read without following links, owned by a trusted
// owner with nobody else allowed to delete it or its children or change its permissions or owner.
// Others may add files and folders to it, as users may to a drive's root as Windows formats it.
bool is_safe_parent_folder(std::string_view folder);

// is_protected_folder of its folder, and the file itself (no link) owned by a trusted owner with
// nobody else allowed to write or append to it, delete it, or change its permissions or owner.
bool is_protected_executable(std::string_view path);

}  // namespace quib::maintenance
