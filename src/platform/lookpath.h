#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/error.h"

namespace platform {

// Looks a bare command name up in `pathList` (the value of PATH, or nothing
// when PATH is unset): the first directory holding a non-directory file the
// user may execute wins. An empty entry means the current directory; a match
// through a relative entry is refused. A name holding "/" is not looked up
// and is returned as it is. Errors:
//   exec: "NAME": executable file not found in $PATH
//   exec: "NAME": cannot run executable found relative to current directory
std::expected<std::string, Error> lookPath(std::string_view name,
                                           const std::optional<std::string>& pathList);

// The same against the PATH of `env`, the environment the command will run
// with.
std::expected<std::string, Error> lookPath(std::string_view name, const Environment& env);

}  // namespace platform
