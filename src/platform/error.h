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

// "OP PATH: reason" built from errno, the way file-system errors read here;
// "OP: reason" when there is no path to name.
inline Error fileError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  if (!path.empty()) msg.append(" ").append(path);
  msg.append(": ").append(::strerror(err));
  return Error::fail(std::move(msg));
}

}  // namespace platform
