#pragma once

// Helpers for tests that call installation steps inside the test process:
// environment changes undone at the end of the test, and the step's console
// output captured from descriptor 1.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace support {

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

  // HOME and TMPDIR inside `root` (created), PATH as given, HTTPS proxies at
  // a closed loopback port, and nothing that would send a loopback http
  // request elsewhere or trust other certificates.
  void isolate(const std::string& root, const std::string& path) {
    auto env = support::hermeticEnv(root, path);
    for (const char* name : {"PATH", "HOME", "TMPDIR", "HTTPS_PROXY", "https_proxy"}) {
      set(name, env.at(name));
    }
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
          "SSL_CERT_FILE", "SSL_CERT_DIR", "npm_config_registry", "NPM_CONFIG_REGISTRY"}) {
      unset(name);
    }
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

// Sends descriptor 1 (our lines and the children's) to a file until
// finish() or the end of the scope.
class CapturedStdout {
 public:
  explicit CapturedStdout(std::string file) : file_(std::move(file)) {
    ::fflush(stdout);
    saved_ = ::dup(1);
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~CapturedStdout() { restore(); }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  std::string finish() {
    restore();
    return support::readFile(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }

  std::string file_;
  int saved_ = -1;
};

}  // namespace support
