#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "checker/checker.h"
#include "installer/context.h"

namespace wizard {

// What the check results call for, before any question is asked.
struct InstallPlan {
  // Non-empty when the run cannot go on: the error lines, in order, and the
  // exit status is 1. Nothing is asked or installed then.
  std::vector<std::string> fatal;
  bool needGit = false;
  bool needNode = false;
};

// The plan for the checks as RunAllChecks returns them. Only failed rows
// count: a failed disk or memory row is fatal (the first one, in row order),
// a failed Node.js or Git row asks for that install; other rows change
// nothing.
InstallPlan planInstall(const std::vector<checker::CheckResult>& checks);

// What a run did to PATH, for the line that closes it.
struct PathChanges {
  // One directory the run put first on PATH.
  struct Dir {
    std::string dir;
    // Whether later shells need a start-up line to find it: not one the
    // PATH the installer started with already held.
    bool needsLine = true;
    // Whether the first existing of .bashrc, .zshrc, .profile holds its
    // line; when it does not, a warning has said so.
    bool startupLine = false;
    // The start-up files the login shell's new terminals read that hold
    // its line.
    std::vector<std::string> shellFiles;
  };
  // In the order they stand on PATH: the last one put first leads.
  std::vector<Dir> dirs;

  void putFirst(Dir dir);
};

// The run's last word about PATH, after the completion screen.
struct ClosingLine {
  enum class Kind { None, Info, Warn };
  Kind kind = Kind::None;
  std::string text;  // the status line's message
};

// Info, when one start-up file that the login shell's new terminals read
// holds the line of every directory that needs one: new terminals find
// corvale, and the open shell, which read its start-up files before the run
// wrote to them, gets every directory of `changes` on its PATH through the
// line that pasteProfileLine gives. Warn, naming the login shell `shell`
// (its path, "" when none is known) and the same line, when a directory
// lacks such a line and no warning of the step has told the user to add it
// already. None when no directory needs a line, and when every directory
// that lacks one has had its warning.
ClosingLine closingLine(const PathChanges& changes, std::string_view shell);

// Runs the install wizard from the banner to the completion screen, every
// step reading and extending the one context `ctx`. Returns the exit
// status: 0 after a completed run, 1 on a fatal path.
int runWizard(installer::RunContext ctx);

}  // namespace wizard
