#include "installer/profile.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "ui/colors.h"

namespace installer {

namespace {

// `text` as it reads inside double quotes of a POSIX shell.
std::string doubleQuoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string shellProfileLine(std::string_view binDir) {
  return "export PATH=\"" + doubleQuoted(binDir) + ":$PATH\"";
}

std::string guardedProfileLine(std::string_view binDir) {
  // Quoted, the directory is matched as it is: a "*" or "[" in it is no
  // pattern.
  return "case \":$PATH:\" in *\":" + doubleQuoted(binDir) + ":\"*) ;; *) " +
         shellProfileLine(binDir) + " ;; esac";
}

std::string fishProfileLine(std::string_view binDir) {
  std::string quoted = "'";
  for (char c : binDir) {
    if (c == '\\' || c == '\'') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted += "'";
  // fish_add_path came with fish 3.2; this works on every fish 3.
  return "contains -- " + quoted + " $PATH; or set -gx PATH " + quoted + " $PATH";
}

std::string pasteProfileLine(std::string_view dirs) {
  if (dirs.find('!') == std::string_view::npos) return shellProfileLine(dirs);
  std::string line = "export PATH='";
  for (char c : dirs) {
    if (c == '\'') {
      line += "'\\''";
    } else {
      line.push_back(c);
    }
  }
  return line + "':\"$PATH\"";
}

ProfileResult addToShellProfile(const std::string& home, const std::string& line) {
  using Kind = ProfileResult::Kind;
  // The HOME that placed the installation, taken as it is: empty it means
  // the current directory, and a relative one is read from there. A shell
  // may never read a start-up file in such a place; looking anywhere else,
  // though, would be a guess the installation did not make.
  for (std::string_view name : {".bashrc", ".zshrc", ".profile"}) {
    const std::string profile = platform::joinPath({home, name});
    if (!platform::pathExists(profile)) continue;
    // A FIFO, a device or a directory in its place is no start-up file to
    // add to: reading one may never end. The next candidate is not taken
    // instead: the order is only a guess at the user's shell, and a bash
    // user would never read a line put into .zshrc. The warning says what
    // to add by hand.
    if (!platform::isRegularFile(profile)) return {Kind::NotAFile, profile, ""};
    // Read in chunks: a start-up file of any size costs no more memory.
    // A read failure counts as no line found.
    if (platform::fileContains(profile, line).value_or(false))
      return {Kind::AlreadyThere, profile, ""};
    // The leading newline keeps it off a last line that has none.
    if (platform::Error e = platform::appendToExisting(profile, "\n" + line + "\n"))
      return {Kind::WriteFailed, profile, e.message()};
    return {Kind::Added, profile, ""};
  }
  return {};
}

std::string profileWarning(const ProfileResult& result, const std::string& line) {
  using Kind = ProfileResult::Kind;
  std::string why;
  switch (result.kind) {
    case Kind::Added:
    case Kind::AlreadyThere:
      return "";
    case Kind::NoFile:
      why = "主目录中没有 .bashrc、.zshrc 或 .profile";
      break;
    case Kind::NotAFile:
      why = result.path + " 不是普通文件";
      break;
    case Kind::WriteFailed:
      why = "写入失败: " + result.reason;
      break;
  }
  return why +
         "，未修改 shell 启动文件，新开的终端找不到 node 和 corvale；请手动把这一行加入 shell "
         "启动文件: " +
         line;
}

std::string colonWarning(std::string_view owner, std::string_view binDir) {
  // PATH cannot quote ":": the entry would fall apart into pieces, some of
  // them relative, here and in every later shell. Left silent, the user
  // would have commands that no shell finds and no word why.
  return std::string(owner) + " 的 bin 目录 " + std::string(binDir) +
         " 含有 \":\"（PATH 的分隔符），无法加入 PATH，未修改 PATH 和 shell "
         "启动文件；请为该目录建立一个路径中不含 \":\" 的符号链接，"
         "再手动把链接加入 PATH";
}

ProfileResult addToShellFile(const ShellFile& file, std::string_view binDir) {
  using Kind = ProfileResult::Kind;
  const bool fish = file.syntax == LineSyntax::Fish;
  const std::string line = fish ? fishProfileLine(binDir) : guardedProfileLine(binDir);
  if (!platform::pathExists(file.path)) {
    if (!file.create) return {Kind::NoFile, file.path, ""};
    if (platform::Error e = platform::makeDirs(platform::dirName(file.path)))
      return {Kind::WriteFailed, file.path, e.message()};
    if (platform::Error e = platform::appendCreating(file.path, line + "\n"))
      return {Kind::WriteFailed, file.path, e.message()};
    return {Kind::Added, file.path, ""};
  }
  if (!platform::isRegularFile(file.path)) return {Kind::NotAFile, file.path, ""};
  // Any line that already puts binDir first counts, the plain one included:
  // a second run, or the first-existing file's line of another run, adds
  // nothing more.
  const std::string held = fish ? line : shellProfileLine(binDir);
  if (platform::fileContains(file.path, held).value_or(false))
    return {Kind::AlreadyThere, file.path, ""};
  if (platform::Error e = platform::appendToExisting(file.path, "\n" + line + "\n"))
    return {Kind::WriteFailed, file.path, e.message()};
  return {Kind::Added, file.path, ""};
}

LoginShell loginShellOf(const RunContext& ctx) {
  return loginShell(ctx.var("SHELL"), ctx.passwdShell);
}

ShellHome shellHomeOf(const RunContext& ctx) {
  return {ctx.home(), ctx.var("ZDOTDIR"), ctx.var("XDG_CONFIG_HOME")};
}

PathEntry addStartupLine(const RunContext& ctx, const std::string& binDir) {
  using Kind = ProfileResult::Kind;
  const auto inPlace = [](const ProfileResult& r) {
    return r.kind == Kind::Added || r.kind == Kind::AlreadyThere;
  };
  const std::string line = shellProfileLine(binDir);
  ProfileResult first = addToShellProfile(ctx.home(), line);
  PathEntry entry{binDir, inPlace(first), {}};

  const LoginShell shell = loginShellOf(ctx);
  const ShellHome where = shellHomeOf(ctx);
  std::optional<ShellFile> own = loginShellFile(
      shell.family, where, [](const std::string& p) { return platform::pathExists(p); });
  const std::vector<std::string> read = filesReadBy(shell.family, where, own);
  const auto readByShell = [&](const std::string& path) {
    return std::find(read.begin(), read.end(), platform::cleanPath(path)) != read.end();
  };
  // The login shell's own file may be the first-existing one, under its
  // name or through a link: it has had its line then.
  const bool isFirst = own && !first.path.empty() &&
                       (platform::cleanPath(own->path) == platform::cleanPath(first.path) ||
                        platform::sameFile(own->path, first.path));
  if (entry.startupLine && (isFirst || readByShell(first.path)))
    entry.shellFiles.push_back(first.path);
  bool ownHasIt = false;
  if (own && !isFirst) {
    // Silent: the closing line of the run says what the login shell lacks.
    if (ProfileResult r = addToShellFile(*own, binDir); inPlace(r)) {
      entry.shellFiles.push_back(r.path);
      ownHasIt = true;
    }
  }
  // A secondary failure worth a word: without the line no later shell finds
  // the commands, and the run would still end in success. Not when the
  // login shell's own file took the line (a zsh user's new .zshrc, say):
  // the warning would then claim that nothing was written and that new
  // terminals miss the commands, while they find them.
  if (std::string warning = profileWarning(first, line); !warning.empty() && !ownHasIt)
    platform::printLine(ui::Warn(warning));
  return entry;
}

bool pathListHolds(const std::optional<std::string>& pathList, std::string_view dir) {
  if (!pathList) return false;
  const std::string want = platform::cleanPath(dir);
  std::string_view rest = *pathList;
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (entry.starts_with('/') && platform::cleanPath(entry) == want) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace installer
