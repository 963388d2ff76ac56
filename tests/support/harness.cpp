#include "support/harness.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace support {
namespace {

// argv/envp arrays built before fork, so the child only calls exec.
struct CStrings {
  explicit CStrings(const std::vector<std::string>& v) {
    for (const std::string& s : v) ptrs.push_back(const_cast<char*>(s.c_str()));
    ptrs.push_back(nullptr);
  }
  std::vector<char*> ptrs;
};

std::vector<std::string> envList(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

int decodeStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

void makeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  }
}

}  // namespace

TempDir::TempDir() {
  const char* base = ::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavrin-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << ::strerror(errno);
    return;
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept temp dir %s\n", path_.c_str());
    return;
  }
  ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::operator/(std::string_view rel) const {
  return path_ + "/" + std::string(rel);
}

void writeFile(const std::string& path, std::string_view content, mode_t mode) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) makeDirs(path.substr(0, slash));
  ::unlink(path.c_str());
  std::ofstream f(path, std::ios::binary);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  f.close();
  ::chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string shellQuote(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

FakeTools::FakeTools(std::string dir) : dir_(std::move(dir)) {
  makeDirs(dir_);
  makeDirs(dir_ + "/.rec");
}

void FakeTools::add(std::string_view name, std::string_view body) {
  writeFile(dir_ + "/" + std::string(name), "#!/bin/sh\n" + std::string(body), 0755);
}

void FakeTools::addRecorder(std::string_view name, std::string_view output, int status) {
  std::string rec = dir_ + "/.rec/" + std::string(name);
  writeFile(rec + ".out", output);
  std::string body;
  body += "rec=" + shellQuote(rec) + "\n";
  body +=
      "{ printf '%d\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } >> "
      "\"$rec.calls\"\n";
  body += "/usr/bin/env -0 > \"$rec.env\"\n";
  body += "/bin/cat \"$rec.out\"\n";
  body += "exit " + std::to_string(status) + "\n";
  add(name, body);
}

void FakeTools::remove(std::string_view name) {
  ::unlink((dir_ + "/" + std::string(name)).c_str());
}

std::vector<std::vector<std::string>> FakeTools::calls(std::string_view name) const {
  std::string data = readFile(dir_ + "/.rec/" + std::string(name) + ".calls");
  std::vector<std::vector<std::string>> out;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) break;
    int count = std::stoi(data.substr(pos, nl - pos));
    pos = nl + 1;
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
      size_t end = data.find('\0', pos);
      if (end == std::string::npos) end = data.size();
      args.push_back(data.substr(pos, end - pos));
      pos = end + 1;
    }
    out.push_back(std::move(args));
  }
  return out;
}

std::vector<std::string> FakeTools::lastEnv(std::string_view name) const {
  std::string data = readFile(dir_ + "/.rec/" + std::string(name) + ".env");
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\0', pos);
    if (end == std::string::npos) end = data.size();
    out.push_back(data.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

namespace {

// Fails the current test with what went wrong in a run, and says so in
// its standard error too, for callers that print it.
void runFailed(RunResult& result, const std::string& program, const std::string& what) {
  ADD_FAILURE() << program << ": " << what;
  result.err += "\n[harness] " + what + "\n";
}

void closeAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace

RunResult run(const std::string& program, const RunOptions& opts) {
  RunResult result;
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
      (opts.input && ::pipe2(inPipe, O_CLOEXEC) != 0)) {
    runFailed(result, program, std::string("pipe: ") + ::strerror(errno));
    closeAll({outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]});
    return result;
  }

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), opts.args.begin(), opts.args.end());
  CStrings cargv(argv);
  std::vector<std::string> envs = envList(opts.env);
  CStrings cenv(envs);
  // Built before the fork: the child only makes system calls.
  const std::string listsDir = "/var/lib/apt/lists";
  std::vector<std::string> listPaths;
  if (opts.aptLists) {
    for (const std::string& name : *opts.aptLists) listPaths.push_back(listsDir + "/" + name);
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    runFailed(result, program, std::string("fork: ") + ::strerror(errno));
    closeAll({outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]});
    return result;
  }
  if (pid == 0) {
    if (opts.aptLists) {
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", listsDir.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
        ::_exit(125);
      for (const std::string& path : listPaths) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) ::_exit(125);
        ::close(fd);
      }
    }
    if (opts.uid &&
        (::setgroups(0, nullptr) != 0 || ::setgid(*opts.uid) != 0 || ::setuid(*opts.uid) != 0))
      ::_exit(125);
    if (opts.closeStdin) {
      ::close(0);
    } else {
      int in = opts.input ? inPipe[0] : ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
    }
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), cargv.ptrs.data(), cenv.ptrs.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  std::string_view pending;
  if (opts.input) {
    ::close(inPipe[0]);
    pending = *opts.input;
    if (pending.empty()) {
      ::close(inPipe[1]);
      inPipe[1] = -1;
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + opts.deadline;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Whatever still holds the output open (the program, or something it
      // left running) is not waited for.
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) fds[outIdx = n++] = {outPipe[0], POLLIN, 0};
    if (errOpen) fds[errIdx = n++] = {errPipe[0], POLLIN, 0};
    if (inPipe[1] >= 0) fds[inIdx = n++] = {inPipe[1], POLLOUT, 0};
    const int ready =
        ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    char buf[65536];
    auto drain = [&](int idx, int fd, std::string& into, bool& open) {
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        into.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        open = false;
      }
    };
    drain(outIdx, outPipe[0], result.out, outOpen);
    drain(errIdx, errPipe[0], result.err, errOpen);
    if (inIdx >= 0 && fds[inIdx].revents != 0) {
      ssize_t w =
          (fds[inIdx].revents & POLLOUT) ? ::write(inPipe[1], pending.data(), pending.size()) : -1;
      if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
      if (w < 0 || pending.empty()) {
        ::close(inPipe[1]);
        inPipe[1] = -1;
      }
    }
  }
  if (inPipe[1] >= 0) ::close(inPipe[1]);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  // A program may close its output and go on running: the deadline holds
  // for its end too.
  int st = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &st, result.timedOut ? 0 : WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
    if (ended == 0 && std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      result.timedOut = true;
    } else if (ended == 0) {
      ::usleep(1000);
    }
  }
  if (result.timedOut) {
    runFailed(result, program,
              "still running after " + std::to_string(opts.deadline.count()) + " ms: killed");
    return result;
  }
  result.status = decodeStatus(st);
  return result;
}

std::string installerPath() {
  const char* chosen = std::getenv("TAVRIN_INSTALLER");
  return chosen != nullptr && *chosen != '\0' ? chosen : TAVRIN_INSTALLER_PATH;
}

std::string developmentInstallerPath() { return TAVRIN_INSTALLER_PATH; }

RunResult runInstaller(const RunOptions& opts) { return run(installerPath(), opts); }

int closedPort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

std::map<std::string, std::string> hermeticEnv(const std::string& root, const std::string& path) {
  makeDirs(root + "/home");
  makeDirs(root + "/tmp");
  std::string proxy = "http://127.0.0.1:" + std::to_string(closedPort());
  return {
      {"PATH", path},         {"HOME", root + "/home"}, {"TMPDIR", root + "/tmp"},
      {"HTTPS_PROXY", proxy}, {"https_proxy", proxy},   {"HTTP_PROXY", proxy},
      {"http_proxy", proxy},  {"LANG", "C.UTF-8"},
  };
}

Pty::Pty() {
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "cannot open a pseudo-terminal";
    return;
  }
  // Only the program a test starts on the terminal may hold it.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
}

Pty::~Pty() {
  if (master >= 0) ::close(master);
  closeSlave();
}

bool Pty::echoOn() const {
  struct termios t;
  return ::tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

void Pty::closeSlave() {
  if (slave >= 0) ::close(slave);
  slave = -1;
}

PtySession::PtySession(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env)
    : master_(pty_.master) {
  if (master_ < 0) return;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  CStrings cargv(argv);
  std::vector<std::string> envs = envList(env);
  CStrings cenv(envs);
  const int slave = pty_.slave;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    // dup2 clears close-on-exec on the copies; the originals go at exec.
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::execve(program.c_str(), cargv.ptrs.data(), cenv.ptrs.data());
    ::_exit(127);
  }
  pty_.closeSlave();
}

PtySession::~PtySession() {
  if (pid_ > 0 && !done_) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

void PtySession::type(std::string_view keys) {
  while (!keys.empty()) {
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    keys.remove_prefix(static_cast<size_t>(n));
  }
}

void PtySession::readSome(int timeoutMs) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n > 0) out_.append(buf, static_cast<size_t>(n));
}

bool PtySession::waitFor(std::string_view text, std::chrono::milliseconds timeout) {
  return waitFor(text, 0, timeout);
}

bool PtySession::waitFor(std::string_view text, size_t from, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto seen = [&] {
    return out_.size() > from && out_.find(text, from) != std::string::npos;
  };
  while (!seen()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    size_t before = out_.size();
    readSome(static_cast<int>(std::min<long>(left.count(), 100)));
    if (out_.size() == before) {
      int st;
      if (!done_ && ::waitpid(pid_, &st, WNOHANG) == pid_) {
        done_ = true;
        status_ = decodeStatus(st);
      }
      if (done_) {
        readSome(0);
        return seen();
      }
    }
  }
  return true;
}

bool PtySession::echoOn() const { return pty_.echoOn(); }

void PtySession::signal(int sig) { ::kill(pid_, sig); }

int PtySession::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done_) {
    readSome(50);
    int st;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      done_ = true;
      status_ = decodeStatus(st);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
      done_ = true;
      status_ = -1;
    }
  }
  for (int i = 0; i < 20; ++i) {
    size_t before = out_.size();
    readSome(10);
    if (out_.size() == before) break;
  }
  return status_;
}

namespace {
constexpr std::string_view kShellPrompt = "shell$ ";
}

ShellSession::ShellSession()
    : pty_("/bin/bash", {"--norc", "--noprofile", "-i"},
           {{"LANG", "C.UTF-8"},
            {"NO_COLOR", "1"},
            {"TERM", "dumb"},
            {"PS1", std::string(kShellPrompt)},
            {"HOME", home_.path()},
            {"PATH", "/usr/bin:/bin"}}) {
  pty_.waitFor(kShellPrompt);
}

bool ShellSession::suspendAndResume(std::string_view keys, std::string_view question) {
  const size_t typed = pty_.output().size();
  pty_.type(keys);
  pty_.type("\x1a");  // Ctrl-Z
  if (!pty_.waitFor("Stopped", typed)) return false;
  if (!pty_.waitFor(kShellPrompt, pty_.output().find("Stopped", typed))) return false;
  const size_t resumed = pty_.output().size();
  pty_.type("fg\r");
  return pty_.waitFor(question, resumed);
}

int ShellSession::exit() {
  // The prompt after the last program ended; typed earlier, exit would go
  // to that program.
  const size_t last = pty_.output().rfind('\n');
  pty_.waitFor(kShellPrompt, last == std::string::npos ? 0 : last);
  pty_.type("exit\r");
  return pty_.wait();
}

}  // namespace support
