// Three tests over files of installed or uninstalled programs, used by program removal: which
// shortcuts belong to a program, which leftover candidates are a program's, and which
// installers were downloaded recently.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/programs/installed_set.h"

namespace quib::programs {

// One folder a leftover scan found.
struct LeftoverCandidate {
  std::string path;
  std::uint64_t bytes = 0;
  std::optional<std::string> program;  // the program it was attributed to
  bool safe = false;
  bool needs_admin = false;
};

struct RecentInstallerFile {
  std::chrono::system_clock::time_point time;  // the later of creation and last write
  std::uint64_t size = 0;
  std::string path;
  bool operator==(const RecentInstallerFile&) const = default;
};

// An installer younger than this may still be being written.
inline constexpr std::chrono::seconds kInstallerSettleTime{8};

// Whether the shortcut's target lies below `folder_prefix` (the program's folder lower-cased,
// ending in one backslash), or a word of its file name is one of `program_words`.
bool shortcut_belongs_to_program(const Shortcut& shortcut,
                                 const std::optional<std::string>& folder_prefix,
                                 const std::set<std::string>& program_words);

// Whether the candidate was attributed to `program_name`, or is the folder whose key (without
// trailing backslashes, lower-cased) is `folder_key`.
bool leftover_candidate_of_program(const LeftoverCandidate& candidate,
                                   std::string_view program_name,
                                   const std::optional<std::string>& folder_key);

// The .exe and .msi files at most two levels below each folder, links not followed, that are
// between 8 s and `max_age` old at `now`, in walk order.
std::vector<RecentInstallerFile> recent_installer_files(const std::vector<std::string>& folders,
                                                        std::chrono::system_clock::time_point now,
                                                        std::chrono::seconds max_age);

}  // namespace quib::programs
