// Failures as values: a kind that callers decide by, and the German message for people and logs.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace qv {

enum class ErrorKind {
  timeout,           // a time limit ran out
  tls,               // the TLS handshake or the certificate check failed
  connection,        // the host was not found or not reached, or the connection broke
  refused_redirect,  // a redirect to an address without https, or too many redirects
  too_large,         // more data than allowed
  not_found,         // the named thing does not exist
  not_regular,       // a path names a folder, FIFO, socket or device where a regular file belongs
  wrong_thread,      // called on a thread the operation does not allow
  invalid_argument,  // a malformed request, address, option or name
  io,                // a file or folder could not be read or written
  cancelled,         // ended by a stop request (the program is stopping)
  other,
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string message;  // German, one line
  bool operator==(const Error&) const = default;
};

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

// The system's text for an error number (errno).
inline std::string errno_text(int error) { return std::system_category().message(error); }

// QV_TRY(expr): the value of an std::expected, or returns its error from the enclosing function.
// A GCC statement expression, because C++23 has no other way to return from inside an expression.
#define QV_TRY(...)                                                                     \
  ({                                                                                    \
    auto&& qv_try_result_ = (__VA_ARGS__);                                              \
    if (!qv_try_result_) return std::unexpected(std::move(qv_try_result_).error());     \
    *std::move(qv_try_result_);                                                         \
  })

}  // namespace qv
