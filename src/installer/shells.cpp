#include "installer/shells.h"

#include <algorithm>

#include "platform/paths.h"

namespace installer {

namespace {

// The value when it is an absolute path; a relative one would be read from
// wherever the shell starts.
std::optional<std::string> absoluteOnly(const std::optional<std::string>& value) {
  if (value && value->starts_with('/')) return value;
  return std::nullopt;
}

// Where zsh reads its .zshrc: ZDOTDIR when absolute, else HOME.
std::string zshDir(const ShellHome& where) {
  return absoluteOnly(where.zdotdir).value_or(where.home);
}

}  // namespace

ShellFamily shellFamily(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "bash") return ShellFamily::Bash;
  if (name == "zsh") return ShellFamily::Zsh;
  if (name == "fish") return ShellFamily::Fish;
  for (std::string_view posix : {"sh", "dash", "ksh", "mksh"}) {
    if (name == posix) return ShellFamily::Posix;
  }
  return ShellFamily::Unknown;
}

LoginShell loginShell(const std::optional<std::string>& shellVar, std::string_view passwdShell) {
  std::string path = shellVar && shellVar->starts_with('/') ? *shellVar : std::string(passwdShell);
  const ShellFamily family = path.empty() ? ShellFamily::Unknown : shellFamily(path);
  return {std::move(path), family};
}

std::optional<ShellFile> loginShellFile(ShellFamily family, const ShellHome& where,
                                        const std::function<bool(const std::string&)>& exists) {
  if (!where.home.starts_with('/')) return std::nullopt;
  const auto inHome = [&](std::string_view name) { return platform::joinPath({where.home, name}); };
  switch (family) {
    case ShellFamily::Zsh:
      return ShellFile{platform::joinPath({zshDir(where), ".zshrc"}), true, LineSyntax::Posix};
    case ShellFamily::Fish: {
      const std::string config = absoluteOnly(where.xdgConfigHome).value_or(inHome(".config"));
      return ShellFile{platform::joinPath({config, "fish/conf.d/tavrin-installer.fish"}), true,
                       LineSyntax::Fish};
    }
    case ShellFamily::Bash:
      // bash's login shells read the first of these and no .profile then,
      // and maybe no .bashrc either.
      for (std::string_view name : {".bash_profile", ".bash_login"}) {
        if (std::string path = inHome(name); exists(path)) return ShellFile{path};
      }
      return std::nullopt;
    case ShellFamily::Posix:
      return ShellFile{inHome(".profile"), true, LineSyntax::Posix};
    case ShellFamily::Unknown:
      break;
  }
  return std::nullopt;
}

std::vector<std::string> filesReadBy(ShellFamily family, const ShellHome& where,
                                     const std::optional<ShellFile>& own) {
  const auto inHome = [&](std::string_view name) { return platform::joinPath({where.home, name}); };
  std::vector<std::string> files;
  switch (family) {
    case ShellFamily::Bash:
      files = {inHome(".bashrc"), inHome(".profile")};
      break;
    case ShellFamily::Zsh:
      files = {platform::joinPath({zshDir(where), ".zshrc"})};
      break;
    case ShellFamily::Posix:
      files = {inHome(".profile")};
      break;
    case ShellFamily::Fish:
    case ShellFamily::Unknown:
      break;
  }
  if (own && std::find(files.begin(), files.end(), own->path) == files.end())
    files.push_back(own->path);
  return files;
}

}  // namespace installer
