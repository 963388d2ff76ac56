#include "installer/node_check.h"

#include <vector>

#include "platform/numbers.h"
#include "platform/text.h"

namespace installer {

namespace {

// Node.js 22's official Linux build is linked against this glibc.
constexpr int kMinGlibcMajor = 2;
constexpr int kMinGlibcMinor = 28;

// How long getconf or ldd may take to answer: a tool that hangs must not
// hold the installation.
constexpr std::chrono::seconds kProbeLimit{10};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "2.17" or "2.36-9+deb12u4" read as 2.17 and 2.36: two runs of digits
// around a dot, then anything that is not a digit.
std::optional<CLibrary> glibcVersion(std::string_view text) {
  size_t dot = text.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == text.size()) return std::nullopt;
  size_t end = dot + 1;
  while (end < text.size() && isDigit(text[end])) ++end;
  const std::string_view majorText = text.substr(0, dot),
                         minorText = text.substr(dot + 1, end - dot - 1);
  if (!isDigit(majorText.front()) || minorText.empty()) return std::nullopt;
  platform::IntParse major = platform::parseInt(majorText);
  platform::IntParse minor = platform::parseInt(minorText);
  using Status = platform::IntParse::Status;
  if (major.status != Status::Ok || minor.status != Status::Ok || major.value > 999 ||
      minor.value > 999)
    return std::nullopt;
  return CLibrary{CLibrary::Kind::Glibc, static_cast<int>(major.value),
                  static_cast<int>(minor.value)};
}

std::string_view firstLine(std::string_view text) {
  return text.substr(0, std::min(text.find('\n'), text.size()));
}

// The captured output of `name` `arg`, when it is on the PATH of `env` and
// ran to its end.
std::optional<platform::CapturedRun> probe(const char* name, const char* arg,
                                           const platform::Environment& env) {
  auto run = platform::runCaptureAll({name, {arg}, env}, kProbeLimit);
  if (!run || run->timedOut) return std::nullopt;
  return *run;
}

// The first line of `text` that holds more than blanks, trimmed and made
// safe to print; "" when there is none.
std::string firstSaid(std::string_view text) {
  std::string said;
  for (std::string_view line : platform::splitLines(text)) {
    said = platform::trimSpace(line);
    if (!said.empty()) break;
  }
  return platform::visibleText(said);
}

}  // namespace

std::optional<CLibrary> libcFromGetconf(std::string_view output) {
  std::vector<std::string> words = platform::fields(firstLine(output));
  if (words.size() != 2 || words[0] != "glibc") return std::nullopt;
  return glibcVersion(words[1]);
}

std::optional<CLibrary> libcFromLdd(std::string_view output) {
  const std::string line = platform::lowerAscii(firstLine(output));
  if (line.starts_with("musl libc")) return CLibrary{CLibrary::Kind::Musl};
  if (line.find("glibc") == std::string::npos && line.find("gnu libc") == std::string::npos)
    return std::nullopt;
  std::vector<std::string> words = platform::fields(line);
  return glibcVersion(words.back());
}

std::string libcRefusal(const CLibrary& lib) {
  const std::string needed = "Node.js v22 官方构建需要 glibc " + std::to_string(kMinGlibcMajor) +
                             "." + std::to_string(kMinGlibcMinor) + " 或更高版本";
  if (lib.kind == CLibrary::Kind::Musl) return "此系统的 C 库为 musl，" + needed;
  if (lib.major > kMinGlibcMajor || (lib.major == kMinGlibcMajor && lib.minor >= kMinGlibcMinor))
    return "";
  return "此系统的 C 库为 glibc " + std::to_string(lib.major) + "." + std::to_string(lib.minor) +
         "，" + needed;
}

std::optional<CLibrary> detectLibc(const platform::Environment& env) {
  // getconf answers only on glibc, and only with its version; musl's ldd
  // names itself on standard error and exits 1, so ldd's status says nothing.
  if (auto run = probe("getconf", "GNU_LIBC_VERSION", env); run && run->status.success()) {
    if (auto lib = libcFromGetconf(run->output)) return lib;
  }
  if (auto run = probe("ldd", "--version", env)) return libcFromLdd(run->output);
  return std::nullopt;
}

std::string nodeRunFailure(const platform::CapturedRun& run, std::string_view version) {
  // Appended rather than "v" + string: g++ 12 at -O3 warns falsely
  // (-Wrestrict) about the latter.
  std::string expected = "v";
  expected += version;
  if (run.timedOut) {
    return "运行 node --version 超过 " + std::to_string(kNodeRunLimit.count()) + " 秒仍未结束";
  }
  // Only standard output carries the version: a wrapper or loader that
  // complains on standard error must not pass for node.
  const std::string said = firstSaid(run.output);
  if (run.status.success()) {
    if (said == expected) return "";
    if (said.empty()) return "node --version 没有输出";
    return "node --version 输出 " + said + "，而不是 " + expected;
  }
  // A node that cannot start says why on standard error (the loader does).
  if (std::string complaint = firstSaid(run.errors); !complaint.empty()) return complaint;
  return said.empty() ? run.status.text() : said;
}

platform::Error checkNodeRuns(const std::string& nodePath, std::string_view version,
                              const platform::Environment& env) {
  const std::string prefix = "解压后的 Node.js 无法运行: ";
  auto run = platform::runCaptureApart({nodePath, {"--version"}, env}, kNodeRunLimit);
  if (!run) return run.error().wrap(prefix);
  std::string failure = nodeRunFailure(*run, version);
  if (failure.empty()) return {};
  return platform::Error::fail(prefix + failure);
}

}  // namespace installer
