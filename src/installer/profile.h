#pragma once

// The start-up line that puts a directory on PATH for every later shell,
// and the warnings when it cannot be written.

#include <optional>
#include <string>
#include <string_view>

namespace installer {

// A bin directory a step leaves for the rest of the run.
struct PathEntry {
  // The directory to put first on PATH, or "" when it cannot go there
  // because it holds ":".
  std::string dir;
  // Whether a start-up file holds the line that puts `dir` on PATH for
  // later shells (added now or already there).
  bool startupLine = false;
};

// export PATH="<binDir>:$PATH", with ", \, $ and ` in binDir escaped by a
// backslash so the line stays what it says inside double quotes.
std::string shellProfileLine(std::string_view binDir);

// What became of the start-up line.
struct ProfileResult {
  enum class Kind {
    Added,         // appended to `path`
    AlreadyThere,  // `path` holds it already
    NoFile,        // none of the candidates exists
    NotAFile,      // the first one at `path` is no regular file
    WriteFailed,   // appending to `path` failed; `reason` says why
  };
  Kind kind = Kind::NoFile;
  std::string path;
  std::string reason;
};

// Appends `line` to the first existing of .bashrc, .zshrc, .profile in the
// directory `home` (taken as it is: an empty one means the current
// directory, and a relative one is read from there) unless it
// already holds it; when that first one is not a regular file (a FIFO, a
// device, a directory, or a link to one), nothing is read or written
// anywhere. The line is added whole or not at all. Never creates a file,
// never prints.
ProfileResult addToShellProfile(const std::string& home, const std::string& line);

// The text of the warning for a result that leaves `line` out of every
// start-up file, holding `line` itself for the user to add by hand; "" when
// the line is in place.
std::string profileWarning(const ProfileResult& result, const std::string& line);

// The warning for a bin directory that cannot go on PATH because it holds
// ":"; `owner` names whose directory it is ("Node.js", "npm").
std::string colonWarning(std::string_view owner, std::string_view binDir);

// Puts the start-up line for `binDir` in place in `home` (see
// addToShellProfile) and prints the warning when it cannot be. Whether a
// later shell will find `binDir` through it.
bool addStartupLine(const std::string& home, const std::string& binDir);

// Whether the PATH value `pathList` (nothing when unset) holds the absolute
// directory `dir`, entries compared after cleaning ("/a//b/" holds "/a/b").
// Relative entries hold nothing: lookups refuse what they find there.
bool pathListHolds(const std::optional<std::string>& pathList, std::string_view dir);

}  // namespace installer
