#pragma once

#include <string_view>

#include "platform/error.h"

namespace platform {

// Writes `text` to standard output in one write(2) call, so it reaches the
// console at once and in order with the output of children. A call is
// repeated only for what is left: after a partial write, after EINTR, and
// after EAGAIN on a standard output someone left non-blocking, once poll(2)
// says it takes more, so no byte is dropped. Write errors are ignored.
void writeOut(std::string_view text);

// `text` followed by a line feed, as one write.
void printLine(std::string_view text);

// Writes all of `data` to any descriptor with the same guarantees; on a
// non-blocking descriptor it waits until it can write rather than drop
// bytes. The error reads "write NAME: reason", NAME being `name` (the file
// written, for the message), or "write: reason" without one.
Error writeAll(int fd, std::string_view data, std::string_view name = {});

}  // namespace platform
