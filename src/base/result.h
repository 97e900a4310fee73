// Result<T>: the return type of every fallible operation, and the TRY/MUST helpers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <tl/expected.hpp>
#include <utility>

#include "base/core_error.h"

namespace quib {

template <class T, class E = CoreError>
class [[nodiscard]] Result : public tl::expected<T, E> {
 public:
  using tl::expected<T, E>::expected;
  Result(const tl::expected<T, E>& other) : tl::expected<T, E>(other) {}
  Result(tl::expected<T, E>&& other) : tl::expected<T, E>(std::move(other)) {}
};

// A platform call's result: the Windows error code and its message on failure.
template <class T>
using OsResult = Result<T, OsError>;

template <class E>
auto fail(E&& error) {
  return tl::make_unexpected(std::forward<E>(error));
}

inline tl::unexpected<CoreError> invalid(std::string message) {
  return tl::make_unexpected(CoreError::invalid(std::move(message)));
}

namespace detail {
template <class T, class E>
T take_value(tl::expected<T, E>&& r) {
  return std::move(*r);
}
template <class E>
void take_value(tl::expected<void, E>&&) {}

[[noreturn]] inline void must_failed(const char* expr, const char* file, int line) {
  std::fprintf(stderr, "MUST failed: %s (%s:%d)\n", expr, file, line);
  std::abort();
}
}  // namespace detail

}  // namespace quib

// Yields the value of a Result, or returns its error from the enclosing function
// (converted to that function's error type).
#define TRY(...)                                                                   \
  __extension__({                                                                  \
    auto&& quib_try_result_ = (__VA_ARGS__);                                       \
    if (!quib_try_result_) return ::tl::make_unexpected(std::move(quib_try_result_).error()); \
    ::quib::detail::take_value(std::move(quib_try_result_));                       \
  })

// Yields the value of a Result whose failure is impossible by construction; the
// call site says why in a comment. Aborts if that reasoning was wrong.
#define MUST(...)                                                                  \
  __extension__({                                                                  \
    auto&& quib_must_result_ = (__VA_ARGS__);                                      \
    if (!quib_must_result_) ::quib::detail::must_failed(#__VA_ARGS__, __FILE__, __LINE__); \
    ::quib::detail::take_value(std::move(quib_must_result_));                      \
  })
