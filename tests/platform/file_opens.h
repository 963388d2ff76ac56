#pragma once

// How often a file is opened, seen from outside through inotify: what a
// test can observe of code that reads a file only when it has to, without
// a counter of its own in that code.

#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace filewatch {

class FileOpens {
 public:
  explicit FileOpens(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Closes are watched too: identical events that follow each other
    // unread are merged into one, and an open between two closes never is.
    if (fd_ >= 0) watching_ = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE) >= 0;
  }
  ~FileOpens() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;

  bool watching() const { return watching_; }

  // Opens since this was made. Events are queued by the open itself, so
  // every open that has returned is counted.
  int total() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return opens_;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->mask & IN_OPEN) ++opens_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

 private:
  int fd_;
  bool watching_ = false;
  int opens_ = 0;
};

}  // namespace filewatch
