#include "checker/sysinfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/scoped_env.h"

namespace {
const char* const kGnuDf =
    "Filesystem     1G-blocks  Used Available Use% Mounted on\n"
    "/dev/sda1           100G   49G       51G  49% /\n";

TEST(ParseDfOutput, ReadsTheFourthFieldOfTheLastLine) {
  struct Case {
    const char* name;
    std::string out;
    double want;
  } cases[] = {
      {"GNU df with a G suffix", kGnuDf, 51},
      {"bare numbers of other df",
       "Filesystem 1G-blocks Used Avail Capacity Mounted on\n"
       "/dev/disk1s1 465 300 12 70% /\n",
       12},
      {"fractions", "h\n/dev/x 1G 1G 0.5G 50% /\n", 0.5},
      {"blank lines and spaces around the output are trimmed first",
       "\n  h\n/dev/x 9G 1G 7G 10% /  \n\n\n", 7},
      {"a wrapped device name shifts the last line's columns",
       "Filesystem 1G-blocks Used Available Use% Mounted on\n/dev/mapper/very-long-name\n"
       " 100G 40G 60G 40% /\n",
       -1},
      {"only one trailing G is removed", "h\n/dev/x 1G 1G 3GG 1% /\n", -1},
      {"a header line only", "Filesystem 1G-blocks Used Available Use% Mounted on\n", -1},
      {"no output", "", -1},
      {"fewer than four fields", "h\n/dev/x 1G 1G\n", -1},
      {"not a number", "h\n/dev/x 1G 1G lotsG 1% /\n", -1},
      {"a G alone", "h\n/dev/x 1G 1G G 1% /\n", -1},
      // A broken df has measured nothing: neither value may pass or fail
      // the disk check.
      {"nan", "h\n/dev/x 1G 1G nanG 1% /\n", -1},
      {"NaN without G", "h\n/dev/x 1G 1G NaN 1% /\n", -1},
      {"inf", "h\n/dev/x 1G 1G infG 1% /\n", -1},
      {"-infinity", "h\n/dev/x 1G 1G -infinity 1% /\n", -1},
      {"a number past the double range", "h\n/dev/x 1G 1G 1e999G 1% /\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(checker::parseDfOutput(c.out), c.want);
  }
}

TEST(ParseFreeOutput, ReadsTheSecondFieldOfTheSecondLine) {
  const char* header =
      "               total        used        free      shared  buff/cache   available\n";
  struct Case {
    const char* name;
    std::string out;
    int64_t want;
  } cases[] = {
      {"free -m",
       std::string(header) + "Mem:           15890        4210        8123\nSwap: 2047 0 2047\n",
       15890},
      {"a plus sign", std::string(header) + "Mem: +2048 1 1\n", 2048},
      {"a leading blank line makes the header the second line",
       "\n" + std::string(header) + "Mem: 1 1\n", -1},
      {"header only", header, -1},
      {"header without a line feed", "total used free", -1},
      {"one field", std::string(header) + "Mem:\n", -1},
      {"not an integer", std::string(header) + "Mem: 15.5 1\n", -1},
      {"beyond 64 bits", std::string(header) + "Mem: 99999999999999999999 1\n", -1},
      {"no output", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checker::parseFreeOutput(c.out), c.want);
  }
}

TEST(GetDiskFreeGB, TriesDashBGThenDashGAndGivesMinusOneWhenBothFail) {
  struct Case {
    const char* name;
    const char* script;  // body of a fake df, or nullptr for none
    double want;
    std::vector<std::vector<std::string>> calls;
  } cases[] = {
      {"GNU df",
       "printf 'Filesystem 1G-blocks Used Available Use%% Mounted on\\n/dev/sda1 100G 49G 51G 49%% "
       "/\\n'\n",
       51,
       {{"-BG", "/"}}},
      {"a df without -BG",
       "[ \"$1\" = -g ] || exit 1\nprintf 'Filesystem 1G-blocks Used Avail Capacity Mounted "
       "on\\n/dev/disk1 465 300 12 70%% /\\n'\n",
       12,
       {{"-BG", "/"}, {"-g", "/"}}},
      {"a df that fails both ways", "exit 2\n", -1, {{"-BG", "/"}, {"-g", "/"}}},
      {"a df killed by a signal", "kill -9 $$\n", -1, {{"-BG", "/"}, {"-g", "/"}}},
      {"a df with only its header",
       "echo 'Filesystem 1G-blocks Used Available Use% Mounted on'\n",
       -1,
       {{"-BG", "/"}}},
      {"no df at all", nullptr, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir tmp;
    support::FakeTools tools(tmp / "bin");
    if (c.script != nullptr) {
      // Records its arguments, then runs the case's body.
      tools.add("df", std::string("printf '%s\\n' \"$*\" >> ") + (tmp / "calls") + "\n" + c.script);
    }
    EXPECT_DOUBLE_EQ(checker::getDiskFreeGB({"PATH=" + tools.dir()}), c.want);
    std::string wantCalls;
    for (const auto& call : c.calls) wantCalls += call[0] + " " + call[1] + "\n";
    EXPECT_EQ(support::readFile(tmp / "calls"), wantCalls);
  }
}

TEST(GetMemoryMB, RunsFreeDashMAndGivesMinusOneWhenItCannot) {
  struct Case {
    const char* name;
    const char* output;  // nullptr: no free on PATH
    int status;
    int64_t want;
  } cases[] = {
      {"free -m", "              total        used\nMem:            512         100\n", 0, 512},
      {"a failing free", "              total        used\nMem:            512         100\n", 1,
       -1},
      {"output too short", "total\n", 0, -1},
      {"free missing", nullptr, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir tmp;
    support::FakeTools tools(tmp / "bin");
    if (c.output != nullptr) tools.addRecorder("free", c.output, c.status);
    EXPECT_EQ(checker::getMemoryMB({"PATH=" + tools.dir()}), c.want);
    if (c.output != nullptr) {
      EXPECT_EQ(tools.calls("free"), (std::vector<std::vector<std::string>>{{"-m"}}));
    }
  }
}

}  // namespace
