// End-to-end runs of the built installer under faults a user or the system
// brings: interrupting signals during the download, a non-blocking standard
// input, a missing TMPDIR, homes whose names or start-up files are odd, and
// a bundle that another user swaps while it is used.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/archives.h"
#include "support/child.h"
#include "support/harness.h"
#include "support/machine.h"
#include "support/pty.h"
#include "support/servers.h"
#include "support/target.h"

namespace {

using support::RunResult;

// A machine with every outside program but node, so the run offers to
// install Node.js; the probes go to a closed loopback port.
struct Machine : support::Machine {
  Machine() { remove("node"); }

  std::string tmp() const { return env.at("TMPDIR"); }

  // A copy of the installer with a Node.js archive in the bundle beside it.
  std::string bundledInstaller() {
    const std::string installer = support::copyInstaller(root / "app");
    support::makeNodeArchive(
        root / "app/assets/" + support::installerTarget().nodeArchive, root / "src",
        {.top = support::installerTarget().nodeTop, .npm = "#!/bin/sh\necho bundled npm\n"});
    return installer;
  }
};

// Every entry below `dir`, as paths relative to it.
std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(std::filesystem::relative(it->path(), dir).string());
  }
  return out;
}

// A download that sends its first bytes and then holds the rest back until
// the test ends, reached through a CONNECT proxy whatever host is asked for.
class StalledDownload {
 public:
  StalledDownload() : certs_(support::mirrorHost()), server_(&certs_) {
    server_.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](size_t offset, httplib::DataSink& sink) {
                                         if (offset == 0)
                                           return sink.write(std::string(65536, 'n').data(), 65536);
                                         gate_.wait();
                                         return false;
                                       });
    });
    server_.start();
    proxy_ = std::make_unique<support::ConnectProxy>(server_.port());
  }
  ~StalledDownload() {
    gate_.release();
    proxy_.reset();
  }

  // Points the run's proxies at this server and trusts its authority only.
  void route(Machine& m) {
    const std::string ca = m.root / "mirror.pem";
    support::writeFile(ca, certs_.caPem());
    const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_->port());
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
      m.env[name] = proxy;
    }
    m.env["SSL_CERT_FILE"] = ca;
  }

 private:
  support::Gate gate_;  // outlives the server whose handler waits on it
  support::TestCerts certs_;
  support::LocalServer server_;
  std::unique_ptr<support::ConnectProxy> proxy_;
};

// Sets a signal's disposition for one scope, so a child started meanwhile
// inherits it.
class ScopedDisposition {
 public:
  ScopedDisposition(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    ::sigaction(sig_, &sa, &old_);
  }
  ~ScopedDisposition() { ::sigaction(sig_, &old_, nullptr); }

 private:
  int sig_;
  struct sigaction old_ {};
};

TEST(Faults, AnInterruptedDownloadLeavesNothingInTheTemporaryDirectory) {
  // SIGQUIT would otherwise leave a core file behind.
  struct rlimit noCore {};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
  struct Case {
    const char* name;
    std::vector<int> signals;  // sent in order, once the download is under way
    int endedBy;
  } cases[] = {
      {"Ctrl-C", {SIGINT}, SIGINT},
      {"kill", {SIGTERM}, SIGTERM},
      {"terminal closed", {SIGHUP}, SIGHUP},
      {"Ctrl-\\", {SIGQUIT}, SIGQUIT},
      {"SIGHUP ignored since the start, then kill", {SIGHUP, SIGTERM}, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    StalledDownload server;
    server.route(m);
    std::optional<support::PtySession> run;
    {
      // nohup's way: the installer starts with SIGHUP ignored.
      ScopedDisposition hup(SIGHUP, c.signals.size() > 1 ? SIG_IGN : SIG_DFL);
      run.emplace(support::installerPath(), std::vector<std::string>{}, m.env);
    }
    ASSERT_TRUE(run->waitFor("是否自动安装？")) << run->output();
    run->type("\n");
    ASSERT_TRUE(run->waitFor("已下载")) << run->output();
    ASSERT_EQ(tree(m.tmp()).size(), 2u) << "the private directory and its archive";
    for (int sig : c.signals) run->signal(sig);
    EXPECT_EQ(run->wait(), 128 + c.endedBy) << run->output();
    EXPECT_EQ(tree(m.tmp()), std::vector<std::string>{});
  }
}

TEST(Faults, AFileSizeLimitFailsTheDownloadWithItsReasonAndLeavesNothing) {
  Machine m;
  StalledDownload server;
  server.route(m);
  RunResult r;
  {
    // Inherited by the installer, as from `ulimit -f 16` in its shell. The
    // test's own files stay far below it meanwhile.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 16384;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    r = m.run("\n");
    ::setrlimit(RLIMIT_FSIZE, &old);
  }
  EXPECT_EQ(r.status, 1) << "not killed by SIGXFSZ\n" << r.out << r.err;
  const std::string failed =
      "[ERROR] 安装 Node.js 失败: 下载 Node.js 失败: write " + m.tmp() + "/tavrin-node-";
  const size_t at = r.out.find(failed);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/" + support::installerTarget().nodeArchive + ": File too large\n", at),
            std::string::npos)
      << r.out;
  EXPECT_EQ(tree(m.tmp()), std::vector<std::string>{});
}

TEST(Faults, ANonBlockingStandardInputStillWaitsForTheAnswer) {
  // A parent left descriptor 0 non-blocking: reading it fails with EAGAIN
  // until something is typed, which must not count as an empty answer.
  Machine m;
  m.tools.add("node", "echo v22.13.1\n");
  m.remove("git");
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(in[0], F_SETFL, O_NONBLOCK), 0);
  std::vector<std::string> envs;
  for (const auto& [k, v] : m.env) envs.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = support::installerPath();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // An installer that did not wait is gone before the answer is typed.
  ScopedDisposition noPipeSignal(SIGPIPE, SIG_IGN);
  std::string output;
  bool answered = false;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output.append(buf, static_cast<size_t>(n));
    if (!answered && output.find("Git 未安装，是否自动安装？ (Y/n) ") != std::string::npos) {
      // Typed only once the installer sleeps after asking, as a person
      // would type: it must wait for the answer, not take the silence.
      for (char state = support::processState(pid); state != 'S' && state != 'Z' && state != '?';
           state = support::processState(pid)) {
        ::sched_yield();
      }
      EXPECT_EQ(::write(in[1], "n\n", 2), 2);
      ::close(in[1]);
      answered = true;
    }
  }
  if (!answered) ::close(in[1]);
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(answered) << output;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << "wait status " << st << "\n" << output;
  EXPECT_TRUE(m.tools.calls("sudo").empty()) << "git was installed without consent";
  EXPECT_TRUE(m.tools.calls("apt-get").empty()) << "git was installed without consent";
}

TEST(Faults, AMissingTemporaryDirectoryFailsAfterTheDownloadIsAnnounced) {
  Machine m;
  m.env["TMPDIR"] = m.root / "no-such-dir";
  RunResult r = support::run(support::installerPath(), {.env = m.env});
  EXPECT_EQ(r.status, 1);
  size_t at = r.out.find("[INFO] 下载地址: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string tail = r.out.substr(r.out.find('\n', at) + 1);
  EXPECT_TRUE(
      tail.starts_with("[INFO] 正在下载...\n[ERROR] 安装 Node.js 失败: 下载 Node.js 失败: "
                       "mkdtemp " +
                       m.root / "no-such-dir/tavrin-node-XXXXXX: "))
      << r.out;
}

TEST(Faults, OddHomesAndStartupFilesDoNotStopTheRun) {
  const auto nothing = [](const std::string&) {};
  struct Case {
    const char* name;
    std::string home;  // under the machine's root
    std::function<void(const std::string& home)> setup;
    bool onPath;          // the new bin directory went on PATH
    bool profileWritten;  // and into .zshrc, the first start-up file there
  } cases[] = {
      {"a home holding \":\"", "x:y", nothing, false, false},
      {"a home holding \"\\n\" written out", "a\\nb", nothing, true, true},
      {"a home holding \"\\\\\"", "a\\\\b", nothing, true, true},
      {"a .bashrc that is a FIFO", "home",
       [](const std::string& h) { ASSERT_EQ(::mkfifo((h + "/.bashrc").c_str(), 0644), 0); }, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    const std::string program = m.bundledInstaller();
    const std::string home = m.root / c.home;
    support::writeFile(home + "/.zshrc", "");
    m.env["HOME"] = home;
    c.setup(home);
    RunResult r = support::run(program, {.env = m.env});
    const std::string bin = home + "/.local/nodejs/bin";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[INFO] Node.js 已安装到 " + home + "/.local/nodejs\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(support::exists(bin + "/npm"));
    // The npm of the bundle runs only when its directory went on PATH.
    EXPECT_EQ(m.tools.calls("npm").empty(), c.onPath) << r.out;
    EXPECT_EQ(support::readFile(home + "/.zshrc").empty(), !c.profileWritten);
    EXPECT_EQ(r.out.find("[WARN] Node.js 的 bin 目录") != std::string::npos,
              c.home.find(':') != std::string::npos)
        << r.out;
  }
}

TEST(Faults, ABundleSwappedAfterItsCheckStillGivesTarAndNpmTheFilesThatWereChecked) {
  Machine m;
  const std::string app = m.root / "app", theirs = m.root / "theirs", log = m.root / "swaps";
  const std::string program = support::copyInstaller(app);
  const std::string& archive = support::installerTarget().nodeArchive;
  // `assets` and its files pass every check, but anyone may rename what the
  // application directory holds, as in a group-writable one.
  ASSERT_EQ(::chmod(app.c_str(), 0777), 0);
  // `assets` and another user's directory trade places; twice puts them back.
  const std::string assets = support::shellQuote(app + "/assets");
  const std::string aside = support::shellQuote(app + "/assets.aside");
  const std::string other = support::shellQuote(theirs);
  const std::string swap = "/bin/mv " + assets + " " + aside + " && /bin/mv " + other + " " +
                           assets + " && /bin/mv " + aside + " " + other + " && echo swapped >> " +
                           support::shellQuote(log) + "\n";

  // The distributor's bundle: its npm swaps once more, then reads the path
  // it is given, as npm reads a tarball.
  support::writeFile(app + "/assets/corvale-2026.2.25.tgz", "the distributor's package\n");
  support::makeNodeArchive(
      app + "/assets/" + archive, m.root / "src",
      {.top = support::installerTarget().nodeTop,
       .npm = "#!/bin/sh\n" + swap + "/bin/cat \"$3\" > \"$HOME/npm-read\"\n"});
  // The other user's: an archive with a program of theirs and an npm of
  // theirs, and a package of theirs.
  support::writeFile(theirs + "/corvale-2026.2.25.tgz", "their package\n");
  support::makeNodeArchive(theirs + "/" + archive, m.root / "src-theirs",
                           {.top = support::installerTarget().nodeTop,
                            .npm = "#!/bin/sh\necho their npm > \"$HOME/npm-read\"\n",
                            .more = {{"bin/theirs", "#!/bin/sh\n"}}});
  support::RunResult own =
      support::run("/bin/chown", {.args = {"-R", "12345:12345", theirs}, .env = {}});
  ASSERT_EQ(own.status, 0) << own.err;

  // A tar that swaps the directories while it starts, then runs the real
  // tar and swaps them back, so the package step finds the bundle as it was.
  m.remove("tar");
  m.tools.add("tar", swap + "/bin/tar \"$@\"\nstatus=$?\n" + swap + "exit $status\n");

  RunResult r = support::run(program, {.env = m.env});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(support::readFile(log), "swapped\nswapped\nswapped\n") << "tar and npm ran";
  EXPECT_NE(r.out.find("[INFO] 使用本地安装包: " + archive + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[INFO] 使用本地安装包: corvale-2026.2.25.tgz\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("忽略离线安装包"), std::string::npos) << r.out;
  const std::string nodeDir = m.home() + "/.local/nodejs";
  EXPECT_TRUE(support::exists(nodeDir + "/bin/node"));
  EXPECT_FALSE(support::exists(nodeDir + "/bin/theirs")) << "their archive was unpacked";
  EXPECT_EQ(support::readFile(m.home() + "/npm-read"), "the distributor's package\n");
  EXPECT_TRUE(support::entries(m.tmp()).empty()) << "the private copies are gone";
}

TEST(Faults, ABundleFileThatCannotBeCopiedFailsItsStepWithTheReasonAndLeavesNothing) {
  const std::string& archive = support::installerTarget().nodeArchive;
  const std::string tarball = "corvale-2026.2.25.tgz";
  // Bytes xz cannot shrink, so the archive outgrows the size limit too.
  std::string noise(65536, '\0');
  uint32_t x = 1;
  for (char& ch : noise) ch = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  struct Case {
    const char* name;
    bool node;       // the Node.js archive; otherwise the package tarball
    bool sizeLimit;  // a file size limit below the file; otherwise no TMPDIR
  } cases[] = {
      {"the archive, beyond a file size limit", true, true},
      {"the archive, without a temporary directory", true, false},
      {"the package, beyond a file size limit", false, true},
      {"the package, without a temporary directory", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    const std::string app = m.root / "app";
    const std::string program = support::copyInstaller(app);
    const std::string file = c.node ? archive : tarball;
    const std::string copies = (c.sizeLimit ? m.tmp() : m.root / "no-such-dir") +
                               (c.node ? "/tavrin-node-" : "/tavrin-corvale-");
    if (c.node) {
      support::makeNodeArchive(
          app + "/assets/" + archive, m.root / "src",
          {.top = support::installerTarget().nodeTop, .more = {{"lib/noise", noise, 0644}}});
    } else {
      m.tools.add("node", "echo v22.13.1\n");
      support::writeFile(app + "/assets/" + tarball, noise);
    }
    const std::string bundled = support::readFile(app + "/assets/" + file);
    if (!c.sizeLimit) m.env["TMPDIR"] = m.root / "no-such-dir";
    RunResult r;
    {
      // As from `ulimit -f 16` in the user's shell.
      struct rlimit old {};
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
      struct rlimit small = old;
      if (c.sizeLimit) small.rlim_cur = 16384;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      r = support::run(program, {.env = m.env});
      ::setrlimit(RLIMIT_FSIZE, &old);
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string why = c.sizeLimit ? "write " + copies + "XXXXXX/" + file + ": File too large"
                                        : "mkdtemp " + copies + "XXXXXX: No such file or directory";
    EXPECT_TRUE(support::maskTempNames(r.out, copies)
                    .ends_with("[INFO] 使用本地安装包: " + file + "\n[ERROR] 安装 " +
                               (c.node ? "Node.js" : "Corvale") +
                               " 失败: 复制本地安装包失败: " + why + "\n"))
        << r.out;
    if (c.sizeLimit) {
      EXPECT_EQ(tree(m.tmp()), std::vector<std::string>{});
    }
    EXPECT_FALSE(support::exists(m.home() + "/.local/nodejs"));
    EXPECT_TRUE(m.tools.calls("npm").empty());
    EXPECT_EQ(support::readFile(app + "/assets/" + file), bundled) << "the bundle stays";
  }
}

}  // namespace
