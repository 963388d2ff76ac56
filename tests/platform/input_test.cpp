/*
 * Feeds LineReader from real descriptors and compares what successive readLine calls return. The
 * table tests get a pipe from pipeWith, whose forked child writes the input, collect a fixed
 * number of results with readLines, and then reap that child. The other tests read files, a
 * directory and a non-blocking pipe. Throughout, an empty string stands for the end of input,
 * while an empty line still comes back as its line feed.
 */
#include "platform/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/output.h"
#include "platform/scope.h"
#include "support/child.h"
#include "support/harness.h"

namespace {

using platform::Fd;
using platform::LineReader;

// A pipe whose write end has been filled with `data` and closed.
Fd pipeWith(const std::string& data) {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  // Large inputs would fill the pipe before anyone reads; a writer process
  // keeps the test simple and the pipe real.
  pid_t pid = ::fork();
  // The child leaves through _exit, so it never returns into the test run it was forked from.
  if (pid == 0) {
    ::close(p[0]);
    (void)platform::writeAll(p[1], data);
    ::_exit(0);
  }
  ::close(p[1]);
  // With the parent's write end closed, the child holds the last one, and its exit becomes the
  // reader's end of input. The caller owns the read end and also has to wait for the child.
  return Fd(p[0]);
}

// Makes exactly `count` calls instead of stopping at the first empty string, so a table row can
// also check calls made after the end.
std::vector<std::string> readLines(LineReader& r, size_t count) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) lines.push_back(r.readLine());
  return lines;
}

TEST(LineReader, HandsOutOneLineAtATimeAndTheRestAtTheEnd) {
  // The 10000 bytes need several buffer fills, whereas the row with 4095 letters and a line feed
  // makes exactly 4096 bytes.
  const std::string longLine(10000, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;  // what successive calls return
  } cases[] = {
      {"lines with line feeds", "one\ntwo\n", {"one\n", "two\n", "", ""}},
      {"a final line without a line feed", "one\nlast", {"one\n", "last", ""}},
      {"no input at all", "", {"", ""}},
      {"empty lines", "\n\n", {"\n", "\n", ""}},
      {"carriage returns are kept for the caller to trim", "a\r\n", {"a\r\n", ""}},
      {"a line longer than the buffer", longLine + "\nnext\n", {longLine + "\n", "next\n", ""}},
      {"a line ending exactly at the buffer's end",
       std::string(4095, 'a') + "\nb\n",
       {std::string(4095, 'a') + "\n", "b\n", ""}},
      {"a long final line without a line feed", longLine, {longLine, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fd in = pipeWith(c.input);
    LineReader reader(in.get());
    EXPECT_EQ(readLines(reader, c.lines.size()), c.lines);
    int st;
    ::wait(&st);
  }
}

TEST(LineReader, TakesInNoMoreThanOneBufferAhead) {
  // Whatever the reader has not taken in stays for a child that inherits
  // the descriptor.
  support::TempDir tmp;
  std::string rest(6000, 'r');
  support::writeFile(tmp / "in", "first\n" + rest);
  Fd fd(::open((tmp / "in").c_str(), O_RDONLY | O_CLOEXEC));
  LineReader reader(fd.get());
  EXPECT_EQ(reader.readLine(), "first\n");
  // Larger than the whole 6006-byte file, so this one read can return everything the reader left
  // behind.
  std::string left(8000, '\0');
  ssize_t n = ::read(fd.get(), left.data(), left.size());
  // The reader and this read share one file offset. With a 4096-byte buffer, for example, 6 + 6000
  // - 4096 = 1910 bytes would be left.
  EXPECT_EQ(n, static_cast<ssize_t>(6 + rest.size() - LineReader::kBufferSize));
}

TEST(LineReader, ReadsAgainAfterTheEndOfInput) {
  support::TempDir tmp;
  support::writeFile(tmp / "in", "a\n");
  Fd fd(::open((tmp / "in").c_str(), O_RDONLY | O_CLOEXEC));
  LineReader reader(fd.get());
  EXPECT_EQ(reader.readLine(), "a\n");
  EXPECT_EQ(reader.readLine(), "");
  // A second open has its own offset, so the append leaves the reader's position at 2, right where
  // the new bytes begin.
  Fd w(::open((tmp / "in").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  (void)platform::writeAll(w.get(), "b\n");
  EXPECT_EQ(reader.readLine(), "b\n");
}

TEST(LineReader, TreatsAReadErrorAsTheEndOfInput) {
  support::TempDir tmp;
  Fd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  LineReader reader(dir.get());  // read(2) on a directory fails with EISDIR
  EXPECT_EQ(reader.readLine(), "");
  EXPECT_EQ(reader.readLine(), "");
}

TEST(LineReader, KeepsAtMostOneMebibyteOfALineAndDropsTheRestOfIt) {
  // The limit counts the line feed: kMax - 1 letters plus the line feed fit exactly, but after
  // kMax letters the line feed is dropped. In the row with blanks, two spaces, the y and kMax - 3
  // spaces again add up to kMax.
  constexpr size_t kMax = LineReader::kMaxLine;
  const std::string kept(kMax, 'k');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"a line that just fits keeps its line feed",
       std::string(kMax - 1, 'k') + "\nnext\n",
       {std::string(kMax - 1, 'k') + "\n", "next\n", ""}},
      {"one byte too long loses only its line feed", kept + "\nnext\n", {kept, "next\n", ""}},
      {"a far longer line is cut and the next line is intact",
       kept + std::string(5 * kMax + 123, 'x') + "\n2\n",
       {kept, "2\n", ""}},
      {"an endless-looking line that ends with the input",
       kept + std::string(3 * kMax, 'x'),
       {kept, ""}},
      {"blanks around a cut answer are still trimmed by the caller",
       "  y" + std::string(2 * kMax, ' ') + "\nn\n",
       {"  y" + std::string(kMax - 3, ' '), "n\n", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fd in = pipeWith(c.input);
    LineReader reader(in.get());
    std::vector<std::string> got = readLines(reader, c.lines.size());
    ASSERT_EQ(got.size(), c.lines.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      // Size and equality are checked separately, so a failure prints two numbers and not two
      // strings of a mebibyte.
      EXPECT_EQ(got[i].size(), c.lines[i].size());
      EXPECT_TRUE(got[i] == c.lines[i]);
    }
    // The wait has to follow the reads: a writer with more data than the pipe holds blocks until
    // the reader drains it.
    int st;
    ::wait(&st);
  }
}

TEST(LineReader, WaitsOnANonBlockingDescriptorInsteadOfSeeingTheEnd) {
  // A parent may leave standard input non-blocking; read(2) then fails with
  // EAGAIN while nothing has been typed yet, which is no end of input.
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  Fd readEnd(p[0]);
  // Taken before the fork, so the child watches the parent's state and not its own.
  const pid_t reader = ::getpid();
  pid_t writer = ::fork();
  // While it polls, the child keeps its write end open, so the empty pipe gives EAGAIN and not an
  // end of input. Clearing the flags on the write end does not touch the read end, which stays
  // non-blocking.
  if (writer == 0) {
    // Types only once the reader sleeps waiting for input.
    while (support::processState(reader) != 'S') ::sched_yield();
    ::fcntl(p[1], F_SETFL, 0);
    (void)platform::writeAll(p[1], "n\nlater\n");
    ::_exit(0);
  }
  ::close(p[1]);
  LineReader lines(readEnd.get());
  EXPECT_EQ(lines.readLine(), "n\n");
  EXPECT_EQ(lines.readLine(), "later\n");
  EXPECT_EQ(lines.readLine(), "") << "the real end still ends it";
  int st;
  ::waitpid(writer, &st, 0);
}

}  // namespace
