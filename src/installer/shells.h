#pragma once

// The user's login shell, and the start-up file of its own that its new
// terminals read.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// Shells by the start-up files they read.
enum class ShellFamily {
  Bash,
  Zsh,
  Fish,
  Posix,  // sh, dash, ksh, mksh: their login shells read .profile
  Unknown,
};

// The shell the user logs in with.
struct LoginShell {
  std::string path;  // "" when neither source names one
  ShellFamily family = ShellFamily::Unknown;
};

// The family of the shell at `path`, by its base name alone.
ShellFamily shellFamily(std::string_view path);

// The login shell: `shellVar` (SHELL) when it is an absolute path, else
// `passwdShell`, the one the password database names ("" for none). A
// relative SHELL says nothing about which program it is.
LoginShell loginShell(const std::optional<std::string>& shellVar, std::string_view passwdShell);

// How a start-up line is written in a file.
enum class LineSyntax { Posix, Fish };

// A start-up file of the login shell's own.
struct ShellFile {
  std::string path;
  bool create = false;  // made, with its missing directories, when absent
  LineSyntax syntax = LineSyntax::Posix;
};

// Where the login shell looks for its files: HOME, and ZDOTDIR and
// XDG_CONFIG_HOME as the environment has them (nothing when unset).
struct ShellHome {
  std::string home;
  std::optional<std::string> zdotdir;
  std::optional<std::string> xdgConfigHome;
};

// The file of the login shell's own that gets a start-up line besides the
// first existing of .bashrc, .zshrc, .profile; nothing for an unknown shell,
// for bash without .bash_profile and .bash_login (its login shells then
// read .profile, whose skeleton reads .bashrc), and for a HOME that is not
// absolute (no shell reads a start-up file relative to where the installer
// happens to run). zsh: ${ZDOTDIR:-$HOME}/.zshrc, created; fish:
// ${XDG_CONFIG_HOME:-$HOME/.config}/fish/conf.d/tavrin-installer.fish,
// created, the user's config.fish left alone; bash: .bash_profile, else
// .bash_login, whichever `exists`; the POSIX family: .profile, created.
// ZDOTDIR and XDG_CONFIG_HOME count only when absolute, as the shells and
// the XDG rules take them.
std::optional<ShellFile> loginShellFile(ShellFamily family, const ShellHome& where,
                                        const std::function<bool(const std::string&)>& exists);

// The start-up files in which a line reaches the new terminals of a login
// shell of `family`: `own` (loginShellFile's, when there is one) and, of the
// first-existing candidates, .bashrc and .profile for bash, .profile for
// the POSIX family; for zsh only ${ZDOTDIR:-$HOME}/.zshrc, which is HOME's
// own .zshrc unless ZDOTDIR moves it. Paths are cleaned, as joinPath makes
// them.
std::vector<std::string> filesReadBy(ShellFamily family, const ShellHome& where,
                                     const std::optional<ShellFile>& own);

}  // namespace installer
