#include "installer/profile.h"

#include "platform/files.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "ui/colors.h"

namespace installer {

std::string shellProfileLine(std::string_view binDir) {
  std::string line = "export PATH=\"";
  for (char c : binDir) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') line.push_back('\\');
    line.push_back(c);
  }
  line += ":$PATH\"";
  return line;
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

bool addStartupLine(const std::string& home, const std::string& binDir) {
  const std::string line = shellProfileLine(binDir);
  ProfileResult result = addToShellProfile(home, line);
  // A secondary failure worth a word: without the line no later shell finds
  // the commands, and the run would still end in success.
  if (std::string warning = profileWarning(result, line); !warning.empty()) {
    platform::printLine(ui::Warn(warning));
    return false;
  }
  return true;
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
