#pragma once

#include <string_view>

#include "platform/error.h"

namespace platform {

// Writes `text` to standard output with a single write(2) call (looping only
// on partial writes and EINTR), so it reaches the console at once and in
// order with the output of children. Write errors are ignored.
void writeOut(std::string_view text);

// `text` followed by a line feed, as one write.
void printLine(std::string_view text);

// Writes all of `data` to any descriptor with the same guarantees; on a
// non-blocking descriptor it waits until it can write rather than drop
// bytes. The error reads "write NAME: reason", NAME being `name` (the file
// written, for the message), or "write: reason" without one.
Error writeAll(int fd, std::string_view data, std::string_view name = {});

}  // namespace platform
