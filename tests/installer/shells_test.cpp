#include "installer/shells.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using installer::LineSyntax;
using installer::ShellFamily;

TEST(LoginShell, TakesAnAbsoluteShellElseThePasswordDatabaseAndNamesItsFamily) {
  struct Case {
    const char* name;
    std::optional<std::string> shellVar;
    const char* passwd;
    const char* path;
    ShellFamily family;
  } cases[] = {
      {"bash", "/bin/bash", "/bin/sh", "/bin/bash", ShellFamily::Bash},
      {"bash elsewhere", "/opt/local/bin/bash", "", "/opt/local/bin/bash", ShellFamily::Bash},
      {"zsh", "/usr/bin/zsh", "/bin/bash", "/usr/bin/zsh", ShellFamily::Zsh},
      {"fish", "/usr/bin/fish", "", "/usr/bin/fish", ShellFamily::Fish},
      {"sh", "/bin/sh", "", "/bin/sh", ShellFamily::Posix},
      {"dash", "/bin/dash", "", "/bin/dash", ShellFamily::Posix},
      {"ksh", "/bin/ksh", "", "/bin/ksh", ShellFamily::Posix},
      {"mksh", "/bin/mksh", "", "/bin/mksh", ShellFamily::Posix},
      {"an unknown path", "/usr/bin/tcsh", "/bin/bash", "/usr/bin/tcsh", ShellFamily::Unknown},
      {"a name that only begins like one", "/bin/rbash", "", "/bin/rbash", ShellFamily::Unknown},
      {"a directory named like one", "/usr/bin/zsh/", "", "/usr/bin/zsh/", ShellFamily::Unknown},
      {"a relative SHELL: the password database", "zsh", "/bin/dash", "/bin/dash",
       ShellFamily::Posix},
      {"an empty SHELL: the password database", "", "/usr/bin/fish", "/usr/bin/fish",
       ShellFamily::Fish},
      {"no SHELL: the password database", std::nullopt, "/usr/bin/zsh", "/usr/bin/zsh",
       ShellFamily::Zsh},
      {"no SHELL and no entry", std::nullopt, "", "", ShellFamily::Unknown},
      {"nologin", std::nullopt, "/usr/sbin/nologin", "/usr/sbin/nologin", ShellFamily::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installer::LoginShell got = installer::loginShell(c.shellVar, c.passwd);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.family, c.family);
  }
}

TEST(LoginShellFile, IsTheFileEachFamilyReadsAndOnlyBashsExistingOnes) {
  const std::string h = "/h";
  struct Case {
    const char* name;
    ShellFamily family;
    installer::ShellHome where;
    std::set<std::string> existing;
    std::optional<installer::ShellFile> want;
    std::vector<std::string> read;  // filesReadBy for that file
  } cases[] = {
      {"bash with the skeleton's files: nothing more",
       ShellFamily::Bash,
       {h},
       {"/h/.bashrc", "/h/.profile", "/h/.bash_logout"},
       std::nullopt,
       {"/h/.bashrc", "/h/.profile"}},
      {"bash with a .bash_profile",
       ShellFamily::Bash,
       {h},
       {"/h/.bashrc", "/h/.profile", "/h/.bash_profile", "/h/.bash_login"},
       installer::ShellFile{"/h/.bash_profile"},
       {"/h/.bashrc", "/h/.profile", "/h/.bash_profile"}},
      {"bash with a .bash_login only",
       ShellFamily::Bash,
       {h},
       {"/h/.bash_login"},
       installer::ShellFile{"/h/.bash_login"},
       {"/h/.bashrc", "/h/.profile", "/h/.bash_login"}},
      {"zsh: .zshrc, made when missing",
       ShellFamily::Zsh,
       {h},
       {},
       installer::ShellFile{"/h/.zshrc", true, LineSyntax::Posix},
       {"/h/.zshrc"}},
      {"zsh with ZDOTDIR",
       ShellFamily::Zsh,
       {h, "/z/dot/"},
       {"/h/.zshrc"},
       installer::ShellFile{"/z/dot/.zshrc", true, LineSyntax::Posix},
       {"/z/dot/.zshrc"}},
      {"zsh with a relative or empty ZDOTDIR",
       ShellFamily::Zsh,
       {h, "dot"},
       {},
       installer::ShellFile{"/h/.zshrc", true, LineSyntax::Posix},
       {"/h/.zshrc"}},
      {"zsh with an empty ZDOTDIR",
       ShellFamily::Zsh,
       {h, ""},
       {},
       installer::ShellFile{"/h/.zshrc", true, LineSyntax::Posix},
       {"/h/.zshrc"}},
      {"fish: a drop-in file of its own",
       ShellFamily::Fish,
       {h},
       {"/h/.config/fish/config.fish"},
       installer::ShellFile{"/h/.config/fish/conf.d/tavrin-installer.fish", true, LineSyntax::Fish},
       {"/h/.config/fish/conf.d/tavrin-installer.fish"}},
      {"fish with XDG_CONFIG_HOME",
       ShellFamily::Fish,
       {h, std::nullopt, "/x/conf"},
       {},
       installer::ShellFile{"/x/conf/fish/conf.d/tavrin-installer.fish", true, LineSyntax::Fish},
       {"/x/conf/fish/conf.d/tavrin-installer.fish"}},
      {"fish with a relative XDG_CONFIG_HOME",
       ShellFamily::Fish,
       {h, std::nullopt, "conf"},
       {},
       installer::ShellFile{"/h/.config/fish/conf.d/tavrin-installer.fish", true, LineSyntax::Fish},
       {"/h/.config/fish/conf.d/tavrin-installer.fish"}},
      {"the POSIX family: .profile, made when missing",
       ShellFamily::Posix,
       {h},
       {"/h/.bashrc"},
       installer::ShellFile{"/h/.profile", true, LineSyntax::Posix},
       {"/h/.profile"}},
      {"an unknown shell: nothing", ShellFamily::Unknown, {h}, {"/h/.bashrc"}, std::nullopt, {}},
      {"a relative HOME: nothing is made there",
       ShellFamily::Posix,
       {"home"},
       {},
       std::nullopt,
       {"home/.profile"}},
      {"an empty HOME: nothing either", ShellFamily::Zsh, {""}, {}, std::nullopt, {".zshrc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<installer::ShellFile> got = installer::loginShellFile(
        c.family, c.where, [&](const std::string& p) { return c.existing.contains(p); });
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->path, c.want->path);
      EXPECT_EQ(got->create, c.want->create);
      EXPECT_EQ(got->syntax, c.want->syntax);
    }
    EXPECT_EQ(installer::filesReadBy(c.family, c.where, got), c.read);
  }
}

}  // namespace
