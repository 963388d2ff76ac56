// Download throughput and memory: the downloader streams through one 32 KiB
// buffer, so its peak memory must not grow with the size of the file.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BENCH=ON
//   cmake --build build-bench && build-bench/tavrin_bench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "download/sources.h"
#include "support/archives.h"
#include "support/harness.h"
#include "support/servers.h"

namespace {

long maxRssKiB() {
  struct rusage ru;
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void BM_DownloadFile(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  // Made as it is sent: the server holds no copy of the file.
  support::ArchiveServer server(support::ArchiveServer::Generated{size});
  support::TempDir tmp;
  const std::string dest = tmp / "file";
  // One attempt each time, in an environment of no proxy.
  const downloader::DownloadOptions opts{.retryWaits = {}};
  const platform::Environment env = support::fixedEnv({});

  // The progress line goes to standard output; keep it out of the report.
  int savedOut = ::dup(1);
  int devNull = ::open("/dev/null", O_WRONLY);
  long rssBefore = maxRssKiB();
  for (auto _ : state) {
    ::dup2(devNull, 1);
    std::expected<std::string, platform::Error> digest =
        downloader::downloadFile({server.url("/file")}, dest, env, opts);
    ::dup2(savedOut, 1);
    if (!digest) state.SkipWithError(digest.error().message().c_str());
  }
  ::close(devNull);
  ::close(savedOut);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(maxRssKiB() - rssBefore);
}
BENCHMARK(BM_DownloadFile)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
