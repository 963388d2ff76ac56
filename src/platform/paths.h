#pragma once

// Path algebra: texts in, texts out, no file touched (absolutePath asks for
// the current directory, executablePath for the running program).

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// Lexically cleaned path: repeated "/" and "." elements dropped, ".."
// resolved against the element before it (".." at the root stays the root).
// "" becomes ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result. All empty
// gives "".
std::string joinPath(std::initializer_list<std::string_view> elements);

// The directory part of a path ("/a/b" -> "/a", "b" -> ".").
std::string dirName(std::string_view path);

// `path` when absolute, otherwise resolved against the current directory and
// cleaned.
std::string absolutePath(std::string_view path);

// The real location of the running executable, from /proc/self/exe with a
// trailing " (deleted)" removed.
std::expected<std::string, Error> executablePath();

}  // namespace platform
