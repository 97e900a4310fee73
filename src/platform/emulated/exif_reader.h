// The emulated PC's window on photos' own EXIF dates: a reader process (quib-exif, over Debian's
// exiv2) that this process starts on first use and keeps, so that a damaged or hostile photo can
// make that process crash, hang or run out of memory without touching this one. A read that gives
// no answer in time ends the reader, and the next read starts another.
//
// Protocol, over one socket that is the reader's standard input and output: a request is the
// host path of the photo, as a 32-bit little-endian length (1 to kExifMaxPath) and its bytes; the
// answer is two values, each a 32-bit little-endian length (at most kExifMaxValue) and its bytes:
// the texts of Exif.Photo.DateTimeOriginal and Exif.Photo.DateTimeDigitized, empty when the
// photo has none or cannot be read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace quib::platform::emulated {

inline constexpr std::size_t kExifMaxPath = 4096;
inline constexpr std::size_t kExifMaxValue = 64;

struct ExifDateTexts {
  std::string original;
  std::string digitized;
};

class ExifReader {
 public:
  // `program` is the reader's executable.
  explicit ExifReader(std::filesystem::path program);
  // Ends the reader, if one runs.
  ~ExifReader();
  ExifReader(const ExifReader&) = delete;
  ExifReader& operator=(const ExifReader&) = delete;

  // The photo's EXIF date texts; nothing when the reader cannot be started, or gives no answer
  // within the time limit (it is then ended). Reads from several threads take turns.
  std::optional<ExifDateTexts> read(const std::filesystem::path& host);

  // The reader's host process id while one runs, for the tests that end or stop it.
  std::optional<pid_t> process();
  // How long one read may take (10 s unless set). It is measured on the host's monotonic clock,
  // never the PC's: a fixed clock of a test must not freeze the bound of a real process.
  void set_time_limit(std::chrono::milliseconds limit);

 private:
  bool start();
  void stop();
  // One request and its answer on a running reader; nothing when the reader could not be
  // written to, closed its end, or gave no answer by the deadline.
  enum class Outcome { Answered, Gone, TimedOut };
  Outcome exchange(const std::string& path, ExifDateTexts& answer);

  std::filesystem::path program_;
  std::mutex mutex_;
  std::chrono::milliseconds limit_{10'000};
  pid_t pid_ = -1;
  int socket_ = -1;
  // Whether a reader that could not be started was reported on standard error (once).
  bool reported_ = false;
};

// The reader's executable: quib-exif beside this process's binary, else where the build put it.
std::filesystem::path exif_reader_program(const std::filesystem::path& own_binary);

}  // namespace quib::platform::emulated
