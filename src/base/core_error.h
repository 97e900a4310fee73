// The shared error kinds of the core: every core operation fails with a CoreError,
// whose text is the Spanish sentence that the interface shows unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quib {

// A Windows error: its code and that code's system message (in Spanish).
struct OsError {
  std::uint32_t code = 0;
  std::string message;
  // The message is the program's own text ("el destino ya existe"), not the system's message
  // for the code: its text is the message alone. The code still tells the kind of failure.
  bool own_text = false;

  // An error with the program's own text.
  static OsError own(std::uint32_t code, std::string text) {
    return OsError{code, std::move(text), true};
  }
  // "<message> (os error <code>)", the text that disk errors show, an HRESULT 0x8007xxxx shown by
  // the Windows code it wraps (0x80070005 as 5); the message alone for an error with the
  // program's own text.
  std::string text() const;
  bool operator==(const OsError&) const = default;
};

// Windows error codes the program reasons about.
namespace win {
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotSameDevice = 17;
inline constexpr std::uint32_t kWriteProtect = 19;
inline constexpr std::uint32_t kNotReady = 21;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kLockViolation = 33;
inline constexpr std::uint32_t kHandleEof = 38;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kBadNetPath = 53;
inline constexpr std::uint32_t kFileExists = 80;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kDiskFull = 112;
inline constexpr std::uint32_t kInvalidName = 123;
inline constexpr std::uint32_t kDirNotEmpty = 145;
inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::uint32_t kFilenameTooLong = 206;
inline constexpr std::uint32_t kDirectory = 267;
inline constexpr std::uint32_t kCancelled = 1223;
// ERROR_CANT_ACCESS_FILE: what an act that follows no link answers for a link on its way.
inline constexpr std::uint32_t kCantAccessFile = 1920;
inline constexpr std::uint32_t kNotAReparsePoint = 4390;
}  // namespace win

// An SQLite error, held as plain values so that this layer needs no SQLite header.
struct SqliteError {
  int primary = 0;   // primary result code
  int extended = 0;  // extended result code
  std::optional<std::string> message;

  // SQLite's own text for the failure (the database layer always fills it).
  std::string text() const;
  // The diagnostic form: SqliteFailure { primary: …, extended: …, message: Some("…") | None }.
  std::string debug() const;
  bool operator==(const SqliteError&) const = default;
};

class CoreError {
 public:
  struct Forbidden {
    std::string path;
    std::string reason;
    bool operator==(const Forbidden&) const = default;
  };
  struct NotFound {
    std::string path;
    bool operator==(const NotFound&) const = default;
  };
  struct Invalid {
    std::string message;
    bool operator==(const Invalid&) const = default;
  };
  struct Io {
    OsError error;
    bool operator==(const Io&) const = default;
  };
  struct Db {
    SqliteError error;
    bool operator==(const Db&) const = default;
  };
  using Variant = std::variant<Forbidden, NotFound, Invalid, Io, Db>;
  enum class Kind { Forbidden, NotFound, Invalid, Io, Db };

  CoreError(OsError error) : value_(Io{std::move(error)}) {}          // NOLINT: implicit by design
  CoreError(SqliteError error) : value_(Db{std::move(error)}) {}      // NOLINT: implicit by design
  explicit CoreError(Variant value) : value_(std::move(value)) {}

  static CoreError forbidden(std::string path, std::string reason) {
    return CoreError(Forbidden{std::move(path), std::move(reason)});
  }
  static CoreError not_found(std::string path) { return CoreError(NotFound{std::move(path)}); }
  static CoreError invalid(std::string message) { return CoreError(Invalid{std::move(message)}); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Variant& value() const { return value_; }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value_);
  }

  // The display text ("Quib no puede tocar «{}»: {}.", …).
  std::string text() const;
  // The diagnostic form: Forbidden { path: …, reason: … }, NotFound(…), Invalid(…), Io(…), Db(…).
  std::string debug() const;
  // The carried error's text for Io and Db (their cause); nothing for the others.
  std::optional<std::string> cause() const;

  bool operator==(const CoreError&) const = default;

 private:
  Variant value_;
};

std::string format_core_error(const CoreError& error);
inline std::string core_error_to_string(CoreError error) { return format_core_error(error); }

}  // namespace quib
