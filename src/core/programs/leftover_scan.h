// Finding what uninstalled programs left behind: the first-level folders of the program roots
// that are no system folder and that nothing installed or in use still owns, each with the
// uninstalled program that most likely left it. Pure reading: nothing on disk or in the database
// changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/programs/installed_set.h"
#include "core/programs/program_filters.h"

namespace quib::programs {

// The folders below the set's search roots that are leftover candidates, with their owner (a
// footprint first, else a name match), size, safe flag (an owner was found) and needs_admin
// (the parent is a machine-wide root); largest first, equal sizes in scan order. A root or entry
// that cannot be read is skipped.
std::vector<LeftoverCandidate> scan_leftovers(const InstalledSet& set);

// Whether `path` may be a leftover: a folder directly below a search root, not a junction or
// link, not on the skip list nor named "microsoft…", "windows…" or "{…", and owned by nothing
// installed or in use. Asked again right before an approved leftover is removed.
bool is_leftover_candidate(const InstalledSet& set, std::string_view path);

// The name of the uninstalled program whose recorded footprint is exactly this folder.
std::optional<std::string> footprint_owner(const InstalledSet& set, std::string_view path);
// The first uninstalled program that matches the folder: its own folder, a shared significant
// word, an equal compact name (5 or more characters) or a long word the folder name begins with.
const UninstalledProgram* match_leftover_program(const InstalledSet& set, std::string_view path);

// Whether a word of the folder name that is no stop word is an installed word (a word of 5 or
// more characters also inside or around one of 5 or more).
bool folder_words_installed(const InstalledSet& set, std::string_view folder_name);
// Whether the folder is or holds an installed program's folder, or its compact name (4 or more
// characters) is an installed one.
bool compact_name_installed(const InstalledSet& set, std::string_view path);
// Whether something in use lies inside the folder.
bool contains_in_use_path(const InstalledSet& set, std::string_view path);

// The bytes of everything inside the folder, as listings report them; links and reparse points
// count 0 and are not entered; what cannot be listed counts 0. Walks without recursion, so that
// no folder depth can exhaust the stack. Never fails.
std::uint64_t measure_folder_bytes(std::string_view path);

}  // namespace quib::programs
