#pragma once

// The start-up lines that put a directory on PATH for every later shell,
// and the warnings when they cannot be written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/context.h"
#include "installer/shells.h"

namespace installer {

// A bin directory a step leaves for the rest of the run.
struct PathEntry {
  // The directory to put first on PATH, or "" when it cannot go there
  // because it holds ":".
  std::string dir;
  // Whether the first existing of .bashrc, .zshrc, .profile holds the line
  // that puts `dir` on PATH for later shells (added now or already there);
  // when it does not, a warning has said so, unless the login shell's own
  // file holds the line.
  bool startupLine = false;
  // The start-up files that the login shell's new terminals read and that
  // hold a line for `dir` (added now or already there).
  std::vector<std::string> shellFiles;
};

// export PATH="<binDir>:$PATH", with ", \, $ and ` in binDir escaped by a
// backslash so the line stays what it says inside double quotes.
std::string shellProfileLine(std::string_view binDir);

// The line for the login shell's own start-up file in POSIX syntax: the
// line of shellProfileLine, run only when PATH does not hold binDir yet,
// so a shell that reads two start-up files ends with binDir once on PATH.
// It holds shellProfileLine(binDir) itself.
std::string guardedProfileLine(std::string_view binDir);

// The same for fish (3.1 and later): binDir in single quotes, inside which
// only a backslash and a single quote are escaped.
std::string fishProfileLine(std::string_view binDir);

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

// The line that puts `dirs` (a PATH list) first on PATH in the shell the
// user is typing in, safe to paste into an interactive bash or zsh:
// shellProfileLine's line, or, when `dirs` holds "!", which history
// expansion would take inside double quotes, export PATH='<dirs>':"$PATH"
// with each ' written '\''.
std::string pasteProfileLine(std::string_view dirs);

// The text of the warning for a result that leaves `line` out of every
// start-up file, holding `line` itself for the user to add by hand; "" when
// the line is in place.
std::string profileWarning(const ProfileResult& result, const std::string& line);

// The warning for a bin directory that cannot go on PATH because it holds
// ":"; `owner` names whose directory it is ("Node.js", "npm").
std::string colonWarning(std::string_view owner, std::string_view binDir);

// Appends the line for `binDir` in the file's syntax to `file` unless it
// holds it already (for POSIX syntax, shellProfileLine's line anywhere
// counts: the guarded line holds it). A missing file is NoFile, or created
// with mode 0644 before the umask, its directories 0755, when
// `file.create` says so; anything but a regular file is NotAFile and is
// neither read nor written. The line is added whole or not at all. Never
// prints.
ProfileResult addToShellFile(const ShellFile& file, std::string_view binDir);

// The login shell of the run's user, as `ctx` has it (see loginShell).
LoginShell loginShellOf(const RunContext& ctx);

// Where that shell looks for its start-up files, as `ctx` has it.
ShellHome shellHomeOf(const RunContext& ctx);

// Puts the start-up line for `binDir` in place in the context's HOME (see
// addToShellProfile) and prints the warning when it cannot be; then gives
// the login shell's own file (see loginShellFile) its line too, silently,
// unless that file is the one just written. Where later shells will find
// `binDir`; `dir` is binDir.
PathEntry addStartupLine(const RunContext& ctx, const std::string& binDir);

// Whether the PATH value `pathList` (nothing when unset) holds the absolute
// directory `dir`, entries compared after cleaning ("/a//b/" holds "/a/b").
// Relative entries hold nothing: lookups refuse what they find there.
bool pathListHolds(const std::optional<std::string>& pathList, std::string_view dir);

}  // namespace installer
