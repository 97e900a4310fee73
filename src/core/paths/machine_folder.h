// The program's machine folder, %ProgramData%\Quib: the one folder that only administrators and
// the system account can write, for what a run with administrator rights keeps that no user may
// make, change or hold open: the system cleanup's lock and the records that prove an act its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

namespace quib::paths {

inline constexpr std::string_view kMachineFolderName = "Quib";
// Administrators and the system account own it and do everything in it; nobody else may open
// what it holds at all, since any open of a file could keep another from opening it.
inline constexpr std::string_view kMachineFolderDescriptor =
    "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// What a folder of that name that is not the program's own is renamed to, aside (six random
// letters and digits in place of {}).
inline constexpr std::string_view kMachineFolderAsideFormat = "Quib.apartada-{}";

enum class MachineFolderUse {
  Make,      // made when missing; one that is not the program's own is put aside first
  Existing,  // only opened: nothing is made or changed
};

// Six random lower-case letters or digits, for names of the machine folder nobody can guess;
// a failed random source gives its error.
OsResult<std::string> random_letters();

// Whether this process runs with administrator rights: elevated, or as the system account.
bool has_administrator_rights();

// The machine folder held open without following links, for a process with administrator
// rights: ProgramData (Windows' known folder, an absolute path) opened from its drive's root
// without following links, and its folder "Quib", which counts as the program's own only when it
// is a real folder (no reparse point of any kind) owned by the Administrators or the system
// account whose descriptor lets nobody else write into it, add to it, delete from it or change
// its permissions or owner. With Make, a missing one is made through the held ProgramData with
// kMachineFolderDescriptor, and one that is not the program's own (a user made it first, or put
// a link there) is renamed aside (kMachineFolderAsideFormat) and a fresh one made. Errors: 5 for
// a process without administrator rights (nothing touched), 2 with Existing when there is none,
// 5 with Existing for one that is not the program's own, 3 without a ProgramData, and the
// failures of the steps.
OsResult<std::unique_ptr<platform::FolderHandle>> open_machine_folder(MachineFolderUse use);

// A file of the machine folder held open with no sharing for as long as it lives: a lock that
// no user can create, open or hold, and that the end of a holder, even a crashed one, lets go.
class MachineLock {
 public:
  MachineLock(std::unique_ptr<platform::FolderHandle> folder,
              std::unique_ptr<platform::FileHandle> file);
  MachineLock(MachineLock&&) noexcept = default;
  MachineLock& operator=(MachineLock&&) noexcept = default;
  ~MachineLock();

 private:
  std::unique_ptr<platform::FolderHandle> folder_;
  std::unique_ptr<platform::FileHandle> file_;
};

// Takes the lock of that file name in the machine folder (made when missing): its file opened
// (made when missing) for writing with no sharing. Nothing, and nothing kept, when another
// process or handle holds it, when this process has no administrator rights, or when the
// machine folder cannot be opened. Never waits.
std::optional<MachineLock> try_lock_machine_file(std::string_view name);

}  // namespace quib::paths
