#pragma once

// Helpers for tests that call steps inside the test process: environment,
// working-directory and descriptor changes undone at the end of the scope,
// and the step's console output captured from descriptor 1.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "support/harness.h"

namespace support {

// The variables an isolated run keeps: the rest of hermeticEnv would send a
// loopback http request to its closed proxy.
inline constexpr const char* kIsolatedVars[] = {"PATH",        "HOME",        "TMPDIR",
                                                "HTTPS_PROXY", "https_proxy", "SHELL"};

// The environment a step is handed instead of the process's: HOME and
// TMPDIR inside `root` (created), PATH as given, HTTPS proxies at a closed
// loopback port, SHELL a bash, and nothing else.
inline platform::Environment isolatedEnvironment(const std::string& root, const std::string& path) {
  auto env = support::hermeticEnv(root, path);
  platform::Environment entries;
  for (const char* name : kIsolatedVars) entries.push_back(std::string(name) + "=" + env.at(name));
  return entries;
}

// `env` without any entry named `name`.
inline void unsetVar(platform::Environment& env, const std::string& name) {
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
}

// Sets and unsets variables of the test process; puts every touched variable
// back as it was when it goes out of scope.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets each variable, or unsets it for nullopt.
  explicit ScopedEnv(
      std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      if (value) {
        set(name, *value);
      } else {
        unset(name);
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    for (const auto& [n, v] : saved_) {
      if (n == name) return;
    }
    const char* v = ::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Puts another file on one of the test process's own descriptors (0 for
// what children would read, 1 for what steps print) until restore() or the
// end of the scope.
class ScopedRedirect {
 public:
  // An open descriptor; it stays the caller's to close.
  ScopedRedirect(int fd, int source) : fd_(fd) { start(source); }
  // A file opened with `flags` (and mode 0644 when created).
  ScopedRedirect(int fd, const std::string& path, int flags) : fd_(fd) {
    int source = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    EXPECT_GE(source, 0) << path;
    start(source);
    ::close(source);
  }
  ~ScopedRedirect() { restore(); }
  ScopedRedirect(const ScopedRedirect&) = delete;
  ScopedRedirect& operator=(const ScopedRedirect&) = delete;

  void restore() {
    if (saved_ < 0) return;
    if (fd_ == 1) ::fflush(stdout);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  void start(int source) {
    if (fd_ == 1) ::fflush(stdout);
    saved_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    ::dup2(source, fd_);
  }

  int fd_;
  int saved_ = -1;
};

// Sends descriptor 1 (our lines and the children's) to a file until
// finish() or the end of the scope.
class CapturedStdout {
 public:
  explicit CapturedStdout(std::string file)
      : file_(std::move(file)), redirect_(1, file_, O_WRONLY | O_CREAT | O_TRUNC) {}

  std::string finish() {
    redirect_.restore();
    return support::readFile(file_);
  }

 private:
  std::string file_;
  ScopedRedirect redirect_;
};

// What `fn` writes to descriptor 1, itself and through any child it runs.
inline std::string captureStdout(const std::function<void()>& fn) {
  TempDir tmp;
  CapturedStdout capture(tmp / "stdout");
  fn();
  return capture.finish();
}

// Works in another directory until the end of the scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir)
      : old_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
  }
  ~ScopedCwd() {
    if (old_ >= 0) {
      EXPECT_EQ(::fchdir(old_), 0);
      ::close(old_);
    }
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  int old_;
};

}  // namespace support
