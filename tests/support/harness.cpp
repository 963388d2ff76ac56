/*
 * Builds the surroundings a test needs: temp directories, files with exact modes, and shell
 * scripts that stand in for outside programs. A recorder script leaves its calls and environment
 * in files under .rec, and FakeTools reads them back later, so the writing script and the two
 * parsers must agree on the format. The file queries use lstat and so describe a link itself, not
 * its target.
 */
#include "support/harness.h"

#include <errno.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace support {
namespace {

// Returning 0 keeps nftw walking even when an entry could not be removed.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

void makeDirs(const std::string& path) {
  // Makes each prefix that ends before a '/' and then the whole path: "/a/b" gives "/a" and
  // "/a/b". Starting at 1 skips the empty prefix of an absolute path, and mkdir failing on a
  // directory that exists is ignored.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  }
}

}  // namespace

TempDir::TempDir() {
  const char* base = ::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavrin-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with a closing NUL.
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
  // With the old name unlinked, this creates a new file, so a link at the path is replaced instead
  // of written through. The chmod at the end gives the exact mode whatever the umask took away.
  std::ofstream f(path, std::ios::binary);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the content and lets a script run at once; Linux refuses to execute a file
  // that is open for writing.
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

mode_t modeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool isDir(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

UmaskGuard::UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
UmaskGuard::~UmaskGuard() { ::umask(old_); }

std::string shellQuote(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string opened again: it's becomes 'it'\''s'.
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string maskTempNames(std::string text, std::string_view dirPrefix) {
  for (size_t at = text.find(dirPrefix); at != std::string::npos;
       at = text.find(dirPrefix, at + 1)) {
    const size_t name = at + dirPrefix.size();
    // Replacing six characters by six keeps later positions valid. A prefix with fewer than six
    // characters after it is left as it is.
    if (name + 6 <= text.size()) text.replace(name, 6, "XXXXXX");
  }
  return text;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // When the directory cannot be opened, the error goes to ec and the iterator equals the end, so
  // the loop is skipped.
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

// Each call appends the argument count on a line, then every argument ended by a NUL: the
// arguments "a b" and "" are stored as 2, a newline, "a b", NUL, NUL. The environment file is
// overwritten instead, so it holds the last call only. The output is kept in a file of its own and
// needs no quoting in the script.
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
    // The count tells where one call ends and the next begins, so arguments may be empty or hold
    // newlines. A call without arguments is just "0" and a newline, and gives an empty list.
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

}  // namespace support
