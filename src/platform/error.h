#pragma once

#include <string.h>

#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The outcome of an operation that can fail: empty on success, otherwise a
// message that reads like the program's own text. Context is added as a
// prefix ("下载 Node.js 失败: " + inner message), never as a new type.
// [[nodiscard]]: a failure that nobody looks at is a silent one.
class [[nodiscard]] Error {
 public:
  Error() = default;

  static Error fail(std::string message) {
    Error e;
    e.failed_ = true;
    e.message_ = std::move(message);
    return e;
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return failed_; }  // true when it failed
  const std::string& message() const { return message_; }

  // The same failure with `context` in front of the message; success stays
  // success. `context` carries its own separator ("npm install 失败: ").
  Error wrap(const std::string& context) const {
    return failed_ ? fail(context + message_) : Error();
  }

 private:
  bool failed_ = false;
  std::string message_;
};

// "OP WHAT: reason" built from an errno value, the way the errors of system
// calls read here (WHAT is mostly a path); "OP: reason" when there is
// nothing to name.
inline Error systemError(std::string_view op, std::string_view what, int err) {
  std::string msg(op);
  if (!what.empty()) msg.append(" ").append(what);
  msg.append(": ").append(::strerror(err));
  return Error::fail(std::move(msg));
}

}  // namespace platform
