#pragma once

// What the harness's ways of starting a program share. Internal to
// tests/support.

#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

namespace support::exec {

// argv/envp arrays built before fork, so the child only calls exec.
struct CStrings {
  explicit CStrings(const std::vector<std::string>& v) {
    for (const std::string& s : v) ptrs.push_back(const_cast<char*>(s.c_str()));
    ptrs.push_back(nullptr);
  }
  std::vector<char*> ptrs;
};

inline std::vector<std::string> envList(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

inline int decodeStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace support::exec
