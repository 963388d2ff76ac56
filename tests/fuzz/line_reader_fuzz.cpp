// The line reader on arbitrary bytes arriving in arbitrary pieces. The
// bytes come through a sequenced-packet socket, so each read(2) returns
// exactly one piece and a run is repeatable. Whatever the pieces, the
// lines handed out are the input cut after each line feed, nothing lost,
// nothing doubled.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/input.h"
#include "platform/scope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Piece sizes from the end of the input, the bytes from its front. A
  // piece never exceeds the reader's buffer: a bigger packet would be cut.
  std::vector<size_t> sizes(in.ConsumeIntegralInRange<size_t>(1, 16));
  for (size_t& s : sizes)
    s = in.ConsumeIntegralInRange<size_t>(1, platform::LineReader::kBufferSize);
  const std::string input = in.ConsumeRemainingBytesAsString();

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
  platform::Fd readEnd(sv[0]);
  std::thread writer([fd = sv[1], &input, &sizes] {
    platform::Fd writeEnd(fd);
    size_t pos = 0;
    for (size_t i = 0; pos < input.size(); ++i) {
      size_t n = std::min(sizes[i % sizes.size()], input.size() - pos);
      if (::send(writeEnd.get(), input.data() + pos, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
        std::abort();
      }
      pos += n;
    }
  });

  platform::LineReader reader(readEnd.get());
  std::string joined;
  for (;;) {
    std::string line = reader.readLine();
    if (line.empty()) break;
    size_t lf = line.find('\n');
    // A line feed only ever ends a line; only the last line may lack one.
    FUZZ_CHECK(lf == std::string::npos || lf == line.size() - 1);
    FUZZ_CHECK(joined.empty() || joined.back() == '\n');
    joined += line;
  }
  writer.join();
  FUZZ_CHECK(joined == input);
  // At the end every further call finds the end again.
  FUZZ_CHECK(reader.readLine().empty());
  return 0;
}
