#pragma once

#include <string_view>

namespace platform {

// Writes `text` to standard output with a single write(2) call (looping only
// on partial writes and EINTR), so it reaches the console at once and in
// order with the output of children. Write errors are ignored.
void writeOut(std::string_view text);

// `text` followed by a line feed, as one write.
void printLine(std::string_view text);

// Writes to any descriptor with the same guarantees; false on error.
bool writeAll(int fd, std::string_view data);

}  // namespace platform
