#pragma once

// Private directories of the program's own under a temporary directory.

#include <expected>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// Creates a fresh private directory (mode 0700) inside `parent` whose name
// starts with `prefix`.
std::expected<std::string, Error> makeTempDir(const std::string& parent, std::string_view prefix);

// A fresh private directory (mode 0700) meant to hold one file, removed with
// everything in it when this goes. SIGINT, SIGTERM, SIGHUP and SIGQUIT
// remove the file and the directory too, then end the process as they would
// have (see interrupt.h); creating the directory and telling the handler
// about it happen with those signals blocked, so no moment leaves it behind.
// One may exist at a time; creating a second one meanwhile fails.
class ScratchDir {
 public:
  ScratchDir() = default;
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Creates the directory inside `parent`, named `prefix` followed by six
  // random characters, for the file `fileName`.
  Error create(const std::string& parent, std::string_view prefix, std::string_view fileName);

  // The directory, and the path of its file; "" before create succeeded.
  const std::string& path() const { return path_; }
  const std::string& filePath() const { return filePath_; }

 private:
  std::string path_;
  std::string filePath_;
};

}  // namespace platform
