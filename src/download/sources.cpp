/*
 * Runs the attempts of one download: an outer loop over the sources, an inner one over the tries
 * of each. One Download object lives through both, so a retry can build on what earlier tries
 * left, and nextStep alone picks the way out of the inner loop.
 */
#include "download/sources.h"

#include <thread>

#include "platform/output.h"
#include "ui/colors.h"

namespace downloader {

std::expected<std::string, platform::Error> downloadFile(const std::vector<std::string>& sources,
                                                         const std::string& dest,
                                                         const platform::Environment& env,
                                                         const DownloadOptions& opts) {
  announceDownload();
  Download d(dest, env, opts);
  std::optional<Failure> failed;
  // Declared outside both loops because the check after the inner one reads it to tell GiveUp from
  // OtherSource.
  NextStep step;
  const size_t retries = opts.retryWaits.size();
  for (size_t s = 0; s < sources.size(); ++s) {
    if (s > 0) {
      d.endProgressLine();
      platform::printLine(ui::Warn("下载失败，改用备用下载源: " + sources[s]));
      // Another server's copy is taken whole: nothing says its bytes line
      // up with a piece of the other one.
      d.startOver();
    }
    for (size_t retry = 0;; ++retry) {
      failed = d.attempt(sources[s]);
      if (!failed) return d.finish();
      // Must be set before nextStep, which uses it as the index of the pause: 0 after the first
      // try picks retryWaits[0].
      failed->retriesMade = retry;
      step = nextStep(*failed, opts.retryWaits);
      if (step.kind == NextStep::Complete) {
        d.holdsAll();
        return d.finish();
      }
      if (step.kind != NextStep::Retry) break;
      d.endProgressLine();
      warnRetry(retry, retries, failed->error);
      std::this_thread::sleep_for(step.wait);
    }
    if (step.kind == NextStep::GiveUp) break;
  }
  // Still empty only when `sources` is empty.
  if (!failed) return std::unexpected(platform::Error::fail("没有可用的下载地址"));
  return std::unexpected(failed->error);
}

}  // namespace downloader
