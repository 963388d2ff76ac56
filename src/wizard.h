#pragma once

#include <string>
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
  // The directories put first on PATH, in the order they stand there: the
  // last one put first leads.
  std::vector<std::string> dirs;
  // Whether a start-up line for one of them is in place, so new shells find
  // what this run installed.
  bool startupLine = false;

  void putFirst(const std::string& dir, bool lineInPlace);
};

// The closing hint for the shell that is open now, which read its start-up
// file before the run wrote to it: how to put `changes.dirs` on its PATH,
// quoted as the start-up line is. "" when no start-up line is in place.
std::string openShellHint(const PathChanges& changes);

// Runs the install wizard from the banner to the completion screen, every
// step reading and extending the one context `ctx`. Returns the exit
// status: 0 after a completed run, 1 on a fatal path.
int runWizard(installer::RunContext ctx);

}  // namespace wizard
