// The interrupting signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and the two
// things they undo before the process ends: echo switched off for a key, and
// the private download directory. Each case that expects a death runs in a
// child process.

#include "platform/interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/scope.h"
#include "platform/scratch.h"
#include "platform/terminal.h"
#include "support/child.h"
#include "support/harness.h"
#include "support/pty.h"

namespace {

using platform::Fd;

using support::entries;
using support::inChild;
using support::Pty;

// Asks for the current handler without changing it, because sigaction gets a null new action. The
// result can be compared with SIG_DFL and SIG_IGN.
void (*disposition(int sig))(int) {
  struct sigaction sa {};
  ::sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

TEST(EchoOff, SwitchesEchoOffForItsLifetimeAndCatchesSignalsOnlyMeanwhile) {
  Pty pty;
  ASSERT_TRUE(pty.echoOn());
  // Starting from the default action gives the later comparisons their meaning: a difference
  // inside the block comes from the guard.
  ASSERT_EQ(disposition(SIGINT), SIG_DFL);
  {
    platform::EchoOff quiet(pty.slave);
    EXPECT_TRUE(quiet.active());
    EXPECT_FALSE(pty.echoOn());
    EXPECT_NE(disposition(SIGINT), SIG_DFL);
    EXPECT_NE(disposition(SIGTERM), SIG_DFL);
  }
  EXPECT_TRUE(pty.echoOn());
  EXPECT_EQ(disposition(SIGINT), SIG_DFL);
  EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
}

TEST(EchoOff, DoesNothingOnADescriptorThatIsNoTerminal) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  Fd readEnd(p[0]), writeEnd(p[1]);
  platform::EchoOff quiet(readEnd.get());
  EXPECT_FALSE(quiet.active());
  EXPECT_EQ(disposition(SIGINT), SIG_DFL);
}

TEST(EchoOff, PutsTheTerminalBackBeforeASignalEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(::strsignal(sig));
    Pty pty;
    // inChild hands back the wait status. A child killed by a signal runs no destructors, so echo
    // can only have come back through the handler.
    int st = inChild([&] {
      platform::EchoOff quiet(pty.slave);
      ::kill(::getpid(), sig);
      ::_exit(quiet.active() ? 3 : 4);  // not reached when the signal kills
    });
    // The process must die by the signal itself. An ordinary exit after the cleanup would hide the
    // interrupt from whoever waits for it.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "wait status " << st;
    EXPECT_TRUE(pty.echoOn());
  }
}

TEST(EchoOff, LeavesIgnoredSignalsIgnored) {
  // Under nohup SIGHUP is ignored; it must stay so, echo off or not.
  Pty pty;
  int st = inChild([&] {
    ::signal(SIGHUP, SIG_IGN);
    // The guard starts after SIGHUP is already ignored and has to leave that alone. Exit code 5
    // means it replaced the disposition, 6 that echo was not switched off, and 0 that the signal
    // was discarded as it should be.
    platform::EchoOff quiet(pty.slave);
    if (disposition(SIGHUP) != SIG_IGN) ::_exit(5);
    ::kill(::getpid(), SIGHUP);
    ::_exit(quiet.active() ? 0 : 6);
  });
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "wait status " << st;
}

TEST(EchoOff, ASignalPendingAtTheEndActsOnlyAfterTheTerminalIsBack) {
  Pty pty;
  int st = inChild([&] {
    // SIGTERM is blocked first, so the kill inside the block only leaves it pending. The guard
    // ends, and unblocking then delivers the signal under the disposition in force at that moment.
    // Exit code 7 would mean the signal got lost.
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    {
      platform::EchoOff quiet(pty.slave);
      ::kill(::getpid(), SIGTERM);
    }
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::_exit(7);
  });
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << "wait status " << st;
  EXPECT_TRUE(pty.echoOn());
}

// Creates the scratch directory in `parent` with a partly written file in it.
void makeScratchWithFile(platform::ScratchDir& scratch, const std::string& parent) {
  // create returns an error that tests true on failure. The _exit makes this helper fit for child
  // processes only, since in the parent it would end the whole test program.
  if (scratch.create(parent, "tavrin-node-", "node.tar.xz")) ::_exit(20);
  // With a file inside, the directory cannot be removed by a plain rmdir; its contents have to go
  // first.
  support::writeFile(scratch.filePath(), "partly written");
}

TEST(ScratchDir, IsPrivateHoldsItsOneFileAndGoesWithEverythingInIt) {
  support::TempDir tmp;
  std::string path;
  {
    platform::ScratchDir scratch;
    ASSERT_FALSE(scratch.create(tmp.path(), "tavrin-node-", "a.tar.xz"));
    // Copied out for the checks below, which look at the directory itself and at both files in it.
    path = scratch.path();
    EXPECT_TRUE(path.starts_with(tmp.path() + "/tavrin-node-")) << path;
    EXPECT_EQ(scratch.filePath(), path + "/a.tar.xz");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the permission bits are compared: the owner has full access, group and others have
    // none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    support::writeFile(scratch.filePath(), "x");
    // This file was never announced to the scratch directory, so the cleanup has to clear whatever
    // it finds, not just filePath().
    support::writeFile(path + "/other", "y");
    EXPECT_NE(disposition(SIGINT), SIG_DFL) << "caught while it exists";
  }
  EXPECT_TRUE(entries(tmp.path()).empty());
  EXPECT_EQ(disposition(SIGINT), SIG_DFL) << "and given back afterwards";
}

TEST(ScratchDir, ReportsADirectoryThatCannotBeMade) {
  support::TempDir tmp;
  platform::ScratchDir scratch;
  // The parent directory does not exist, so mkdtemp has nowhere to create its entry.
  platform::Error e = scratch.create(tmp / "missing", "tavrin-node-", "a");
  ASSERT_TRUE(e);
  // The slash binds tighter than the plus, so the path is joined before the prefix is added. The
  // message shows the template with its X's still in place, as no name was chosen.
  EXPECT_TRUE(e.message().starts_with("mkdtemp " + tmp / "missing/tavrin-node-XXXXXX: "))
      << e.message();
  // A failed create leaves no path and no handler behind.
  EXPECT_EQ(scratch.path(), "");
  EXPECT_EQ(disposition(SIGINT), SIG_DFL);
}

TEST(ScratchDir, AnInterruptRemovesItThenEndsTheProcessByThatSignal) {
  for (int sig : platform::kInterruptSignals) {
    SCOPED_TRACE(::strsignal(sig));
    support::TempDir tmp;
    int st = inChild([&] {
      platform::ScratchDir scratch;
      makeScratchWithFile(scratch, tmp.path());
      ::kill(::getpid(), sig);
      ::_exit(3);  // not reached when the signal ends the process
    });
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "wait status " << st;
    // The parent looks at the file system after the child's death. As the ScratchDir destructor
    // never ran there, an empty parent directory shows that the handler did the removal.
    EXPECT_TRUE(entries(tmp.path()).empty());
  }
}

TEST(ScratchDir, ASignalArrivingWhileItIsMadeStillFindsItsPath) {
  // The signal is pending across the whole creation; it must act only once
  // the handler knows what to remove.
  support::TempDir tmp;
  int st = inChild([&] {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    ::kill(::getpid(), SIGTERM);
    platform::ScratchDir scratch;
    // Exit code 20 means the creation failed, and 3 that the pending signal did not end the
    // process once it was unblocked.
    if (scratch.create(tmp.path(), "tavrin-node-", "node.tar.xz")) ::_exit(20);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::_exit(3);
  });
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << "wait status " << st;
  EXPECT_TRUE(entries(tmp.path()).empty());
}

TEST(ScratchDir, SignalsIgnoredAtTheStartStayIgnored) {
  // Under nohup SIGHUP is ignored: the download goes on, and the directory
  // still goes at the end.
  support::TempDir tmp;
  int st = inChild([&] {
    ::signal(SIGHUP, SIG_IGN);
    {
      platform::ScratchDir scratch;
      makeScratchWithFile(scratch, tmp.path());
      // Each exit code names one broken promise: 5 if create replaced the ignored disposition, 6
      // if the ignored signal still removed the file, and 7 if SIGHUP was no longer ignored after
      // the directory had gone.
      if (disposition(SIGHUP) != SIG_IGN) ::_exit(5);
      ::kill(::getpid(), SIGHUP);
      if (!support::exists(scratch.filePath())) ::_exit(6);
    }
    ::_exit(disposition(SIGHUP) == SIG_IGN ? 0 : 7);
  });
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "wait status " << st;
  EXPECT_TRUE(entries(tmp.path()).empty());
}

TEST(ScratchDir, ASecondOneAtTheSameTimeIsRefusedAndLeavesNothing) {
  support::TempDir tmp;
  platform::ScratchDir first;
  ASSERT_FALSE(first.create(tmp.path(), "a-", "f"));
  // The refused call must not disturb the directory already in use; the listing further down still
  // expects it.
  EXPECT_TRUE(first.create(tmp.path(), "a-", "f")) << "the same one twice";
  {
    // Ends before the checks below, so they also cover its destructor, which must remove neither
    // the first directory nor the handler.
    platform::ScratchDir second;
    platform::Error e = second.create(tmp.path(), "b-", "f");
    ASSERT_TRUE(e);
    EXPECT_TRUE(e.message().ends_with(": another scratch directory is in use")) << e.message();
    EXPECT_EQ(second.path(), "");
  }
  // Exactly one entry may remain: the first directory's name, cut from its path by dropping the
  // parent and the slash.
  EXPECT_EQ(entries(tmp.path()),
            std::vector<std::string>{first.path().substr(tmp.path().size() + 1)});
  EXPECT_NE(disposition(SIGTERM), SIG_DFL) << "the first one is still guarded";
}

TEST(Interrupt, TheEchoGuardAndTheScratchDirectoryAreBothUndone) {
  // Whichever came first, one handler serves both, and the end of one does
  // not take the handler away from the other.
  for (bool echoFirst : {true, false}) {
    SCOPED_TRACE(echoFirst ? "echo off first" : "directory first");
    Pty pty;
    support::TempDir tmp;
    int st = inChild([&] {
      // The optional lets the guard start before or after the directory while both stay alive
      // until the signal arrives.
      std::optional<platform::EchoOff> quiet;
      platform::ScratchDir scratch;
      if (echoFirst) quiet.emplace(pty.slave);
      makeScratchWithFile(scratch, tmp.path());
      if (!echoFirst) quiet.emplace(pty.slave);
      {
        // If the end of this guard restored the default action, SIGINT would kill the child at
        // once and leave the directory behind.
        platform::EchoOff shortLived(pty.slave);  // comes and goes meanwhile
      }
      if (!quiet->active()) ::_exit(8);
      ::kill(::getpid(), SIGINT);
      ::_exit(3);
    });
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << "wait status " << st;
    EXPECT_TRUE(pty.echoOn());
    EXPECT_TRUE(entries(tmp.path()).empty());
  }
}

}  // namespace
