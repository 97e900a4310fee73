// The Windows shell as the core uses it: the media dates of a file's property store, the COM
// apartment a thread joins before it asks the shell anything, and moving a known folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quib::platform {

// The two date properties the organizer reads: PKEY_Photo_DateTaken
// ({14B81DA1-0135-4D31-96D9-6CBFC9671A99}, 36867) and PKEY_Media_DateEncoded
// ({2E4B640D-5019-46D8-8881-55414CC5CAA0}, 100).
enum class MediaDateKey { DateTaken, DateEncoded };

// A Windows FILETIME as the property store gives it: 100-ns ticks since 1601-01-01 UTC.
using WindowsTicks = std::uint64_t;
// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr std::int64_t kWindowsToUnixSeconds = 11'644'473'600;

struct MediaDates {
  std::optional<WindowsTicks> date_taken;
  std::optional<WindowsTicks> date_encoded;
};

enum class ComApartment { MultiThreaded, SingleThreaded };

class Shell {
 public:
  virtual ~Shell() = default;

  // CoInitializeEx for the calling thread; true when this call joined the apartment (S_OK or
  // S_FALSE), so that the thread owes one leave_com_apartment.
  virtual bool enter_com_apartment(ComApartment apartment) = 0;
  // CoUninitialize for the calling thread.
  virtual void leave_com_apartment() = 0;

  // The two dates of the file's property store (SHGetPropertyStoreFromParsingName, then GetValue
  // and PropVariantToFileTime with PSTF_UTC for each key). Fails with the error of opening the
  // store (a missing file, a file the shell cannot open); a date the store lacks, or that does
  // not convert to a file time, is absent. A value may be zero, as Windows may give it.
  virtual OsResult<MediaDates> media_dates(std::string_view path) = 0;
  // IPropertyStore::SetValue and Commit: stores the date, or removes it when none is given.
  virtual OsResult<void> set_media_date(std::string_view path, MediaDateKey key,
                                        std::optional<WindowsTicks> ticks) = 0;

  // SHSetKnownFolderPath with flags 0 and no access token: the known folder of that
  // KNOWNFOLDERID ("{EDC0FE71-98D8-4F4A-B920-C8DC133CB165}", the braces included) points at
  // `path` from now on; Windows records it as the folder's value under the current user's User
  // Shell Folders key. Fails with the HRESULT and its message.
  virtual OsResult<void> set_known_folder_path(std::string_view folder_id,
                                               std::string_view path) = 0;
};

}  // namespace quib::platform
