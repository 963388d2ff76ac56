/*
 * Drives the menu and question functions through real file descriptors and checks both the
 * returned answer and the printed bytes. Most tests use a pipe that is filled and closed
 * beforehand, so reading past the input finds its end instead of blocking. Hiding a password needs
 * a terminal, so those tests run a probe program on a pseudo-terminal, wait for its prompt, then
 * type or send a signal and look at the echo flag and the output. That wait has to come first,
 * because echo is already off once the prompt is visible.
 */
#include "ui/prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/output.h"
#include "platform/scope.h"
#include "support/harness.h"
#include "support/pty.h"
#include "ui/colors.h"

namespace {

using platform::Fd;

// A console that reads from a pipe holding `input` with its write end closed
// (so the input ends after it) and writes to a file.
class PipeConsole {
 public:
  explicit PipeConsole(const std::string& input) : in_(pipeWith(input)), reader_(in_.get()) {
    out_.reset(::open((tmp_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  }
  // The console works on this object's reader and raw output descriptor, so use it only while the
  // PipeConsole lives.
  ui::Console console() { return ui::Console{reader_, out_.get()}; }
  // Reads the file back by name, so it gives what has been printed up to the call.
  std::string output() const { return support::readFile(tmp_ / "out"); }

 private:
  // Static because it runs in the constructor's initialiser list, before in_ exists. The whole
  // input is written before anyone reads, so a text larger than the pipe's capacity would block
  // here.
  static Fd pipeWith(const std::string& input) {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    (void)platform::writeAll(p[1], input);  // every input here fits in the pipe
    ::close(p[1]);
    return Fd(p[0]);
  }

  // Members are built in this order: the directory must exist before the output file is opened in
  // it, and in_ must hold the read end before reader_ takes its descriptor.
  support::TempDir tmp_;
  Fd in_;
  Fd out_;
  platform::LineReader reader_;
};

// Builds the expected form of a question, with its trailing blank inside the coloured part. No
// level is passed, so the expected text is not tied to one colour level.
std::string question(std::string_view text) {
  return ui::render(ui::Style{.foreground = ui::ColorYellow}, text);
}

// The result counts from 1. An unusable answer gives 1 without asking again, so a caller cannot
// tell it from a deliberate choice of the first entry.
TEST(Menu, ReturnsTheChosenNumberOrFallsBackToTheFirstEntry) {
  const std::vector<ui::MenuOption> options = {{"A", "a"}, {"B", "b"}, {"C", "c"}};
  // The whole trimmed line must be a number in range: "2.0" gives 1, not the 2 a partial parse
  // would find. Twenty nines exceed the int64_t maximum of about 9.22e18 and fall back instead of
  // wrapping. U+3000 is trimmed as white space, but the full-width digit U+FF12 is not accepted as
  // a digit.
  struct Case {
    const char* name;
    std::string input;
    int64_t want;
  } cases[] = {
      {"a plain number", "2\n", 2},
      {"blanks around it", "  3 \t\n", 3},
      {"a plus sign", "+2\n", 2},
      {"a leading zero", "02\n", 2},
      {"a carriage return before the line feed", "3\r\n", 3},
      {"ideographic spaces around it", "\u30002\u3000\n", 2},
      {"the last line without a line feed", "3", 3},
      {"zero", "0\n", 1},
      {"above the count", "4\n", 1},
      {"negative", "-1\n", 1},
      {"a decimal point", "2.0\n", 1},
      {"a word", "two\n", 1},
      {"a full-width digit", "\uff12\n", 1},
      {"beyond 64 bits", "99999999999999999999\n", 1},
      {"a sign alone", "+\n", 1},
      {"an empty line", "\n", 1},
      {"the end of input", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh console for each case keeps unread input from answering the next one.
    PipeConsole con(c.input);
    EXPECT_EQ(ui::Menu(con.console(), "Title", options), c.want);
  }
}

TEST(Menu, PrintsTitleEntriesAndQuestionInItsLayout) {
  PipeConsole con("1\n");
  ui::Menu(con.console(), "选择 AI 模型提供商",
           {{"Anthropic (Claude)", "推荐"}, {"OpenAI (GPT)", ""}, {"自定义", "兼容接口"}});
  // An entry with an empty description ends right after its label, with no blank or colour
  // sequence. The range in the question follows the number of entries, three here. Nothing comes
  // after the question, since a pipe echoes no answer.
  EXPECT_EQ(con.output(), "\n" + ui::render(ui::StyleTitle, "选择 AI 模型提供商") + "\n\n" +
                              "  1) Anthropic (Claude) " + ui::render(ui::StyleDim, "推荐") + "\n" +
                              "  2) OpenAI (GPT)\n" + "  3) 自定义 " +
                              ui::render(ui::StyleDim, "兼容接口") + "\n" + "\n" +
                              question("选择 [1-3]: "));
}

TEST(Confirm, ReadsYesNoAndTheDefault) {
  struct Case {
    const char* name;
    // The default counts only when the trimmed line is empty or the input has ended. Other text is
    // compared with "y" and "yes" regardless of case, and whatever does not match means no, so
    // "yep" gives false even with a default of yes. U+FF39 lowers to U+FF59, which is not an ASCII
    // y.
    bool defaultYes;
    std::string input;
    bool want;
  } cases[] = {
      {"empty line, default yes", true, "\n", true},
      {"empty line, default no", false, "\n", false},
      {"blanks only take the default", false, " \t \n", false},
      {"end of input takes the default", true, "", true},
      {"end of input takes the default no", false, "", false},
      {"y", false, "y\n", true},
      {"yes", false, "yes\n", true},
      {"upper-case YES", true, "YES\n", true},
      {"Yes with blanks", false, "  Yes \n", true},
      {"Y with a carriage return", false, "Y\r\n", true},
      {"n", true, "n\n", false},
      {"no", true, "no\n", false},
      {"ye", true, "ye\n", false},
      {"yep", true, "yep\n", false},
      {"yes please", true, "yes please\n", false},
      {"a full-width Y lowers to a full-width y", true, "\uff39\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeConsole con(c.input);
    EXPECT_EQ(ui::Confirm(con.console(), "继续？", c.defaultYes), c.want);
  }
}

TEST(Confirm, AsksWithTheHintOfItsDefault) {
  for (bool defaultYes : {true, false}) {
    PipeConsole con("\n");
    ui::Confirm(con.console(), "Git 未安装，是否自动安装？", defaultYes);
    // The capital letter in the hint marks the answer that an empty line selects.
    EXPECT_EQ(con.output(), question(std::string("Git 未安装，是否自动安装？ ") +
                                     (defaultYes ? "(Y/n) " : "(y/N) ")));
  }
}

TEST(PromptDefault, ReturnsTheTrimmedAnswerOrTheDefault) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"an empty line", "\n", "gpt-4o"},
      {"blanks", "   \n", "gpt-4o"},
      {"the end of input", "", "gpt-4o"},
      {"an answer with blanks around it", "  gpt-4o-mini \n", "gpt-4o-mini"},
      {"an answer without a line feed", "o3", "o3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeConsole con(c.input);
    EXPECT_EQ(ui::PromptDefault(con.console(), "模型名称", "gpt-4o"), c.want);
    // The question shows the default in each case, whether or not it ends up being used.
    EXPECT_EQ(con.output(), question("模型名称 (默认: gpt-4o): "));
  }
}

TEST(Prompt, AsksWithAColonAndReturnsTheTrimmedLine) {
  // The reader has to join several reads into one line here, and must still stop before the
  // "after" that follows.
  const std::string longAnswer(5000, 'k');
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"a line", "hello\n", "hello"},
      {"Unicode white space around it", "\u3000 hello\t\r\n", "hello"},
      {"inner blanks kept", " a  b \n", "a  b"},
      {"the end of input", "", ""},
      {"a final line without a line feed", "  last  ", "last"},
      {"a line longer than the reader's buffer", longAnswer + "\nafter\n", longAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeConsole con(c.input);
    EXPECT_EQ(ui::Prompt(con.console(), "API Base URL"), c.want);
    EXPECT_EQ(con.output(), question("API Base URL: "));
  }
}

TEST(Prompt, AnswersConsecutiveQuestionsInOrderFromOneInput) {
  // The lines go in turn to the menu, the password, the default question (empty, so "m1"), the
  // confirmation and the last prompt.
  PipeConsole con("2\nmy-key\n\nn\nextra\n");
  // One console serves all the questions: a reader may take more than one line from the pipe at
  // once, and a new reader would miss what the first one holds.
  ui::Console c = con.console();
  EXPECT_EQ(ui::Menu(c, "T", {{"A", ""}, {"B", ""}}), 2);
  EXPECT_EQ(ui::PromptPassword(c, "API Key"), "my-key");
  EXPECT_EQ(ui::PromptDefault(c, "模型", "m1"), "m1");
  // The default is yes, so a false can only come from the "n" that was read.
  EXPECT_FALSE(ui::Confirm(c, "加入 Discord？", true));
  EXPECT_EQ(ui::Prompt(c, "rest"), "extra");
  // The end of input ends nothing: every later question gets an empty line.
  EXPECT_EQ(ui::Prompt(c, "after"), "");
  EXPECT_TRUE(ui::Confirm(c, "after", true));
}

// Without a terminal there is no echo to switch off, and the answer is trimmed as in Prompt.
TEST(PromptPassword, OnAPipeBehavesLikePrompt) {
  PipeConsole con(" sk-123 \n");
  EXPECT_EQ(ui::PromptPassword(con.console(), "API Key"), "sk-123");
  EXPECT_EQ(con.output(), question("API Key: "));  // no extra line feed
}

std::string probePath() { return TAVRIN_PROMPT_PROBE_PATH; }

// NO_COLOR keeps escape sequences out of the output, so the tests can wait for the plain prompt
// text.
std::map<std::string, std::string> probeEnv() { return {{"LANG", "C.UTF-8"}, {"NO_COLOR", "1"}}; }

TEST(PromptPassword, OnATerminalHidesTheKeyAndEndsTheLine) {
  support::PtySession pty(probePath(), {}, probeEnv());
  ASSERT_TRUE(pty.waitFor("API Key: "));
  EXPECT_FALSE(pty.echoOn());
  // The Enter key sends a carriage return on a terminal. It does not become part of the key:
  // "sk-secret-value" is exactly the 15 bytes reported below.
  pty.type("sk-secret-value\r");
  ASSERT_TRUE(pty.waitFor("next: "));
  // The terminal turns the line feed into CR LF.
  EXPECT_NE(pty.output().find("API Key: \r\nkey has 15 bytes\r\n"), std::string::npos)
      << pty.output();
  EXPECT_TRUE(pty.echoOn());
  pty.type("shown\r");
  EXPECT_EQ(pty.wait(), 0);
  // The probe reports just the length of the key, so its text could only appear here through echo.
  EXPECT_EQ(pty.output().find("sk-secret"), std::string::npos) << pty.output();
  EXPECT_NE(pty.output().find("shown"), std::string::npos) << pty.output();
}

TEST(PromptPassword, OnATerminalAnInterruptLeavesEchoOnAndEndsTheProcessByTheSignal) {
  struct Case {
    const char* name;
    // \x03 is what Ctrl-C sends; the terminal turns it into SIGINT for the foreground process,
    // which works only if hiding the key leaves signal keys enabled.
    const char* keys;  // typed, or nullptr to send `sig` directly
    int sig;
  } cases[] = {
      {"Ctrl-C typed after part of the key", "sk-par\x03", SIGINT},
      {"SIGTERM", nullptr, SIGTERM},
      {"SIGHUP", nullptr, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::PtySession pty(probePath(), {}, probeEnv());
    ASSERT_TRUE(pty.waitFor("API Key: "));
    // Must hold before the interrupt: if echo were still on, finding it on afterwards would prove
    // nothing.
    ASSERT_FALSE(pty.echoOn());
    if (c.keys != nullptr) {
      pty.type(c.keys);
    } else {
      pty.signal(c.sig);
    }
    // A death by signal is reported the way shells do it: 130 for SIGINT, 143 for SIGTERM and 129
    // for SIGHUP.
    EXPECT_EQ(pty.wait(), 128 + c.sig);
    EXPECT_TRUE(pty.echoOn());
    EXPECT_EQ(pty.output().find("sk-par"), std::string::npos) << pty.output();
  }
}

TEST(PromptPassword, ProbeWithoutTheGuardWouldLeaveEchoOff) {
  // Shows that the terminal keeps a dead process's settings, so the test
  // above would notice a missing restore.
  support::PtySession pty(probePath(), {"--raw"}, probeEnv());
  ASSERT_TRUE(pty.waitFor("API Key: "));
  pty.signal(SIGINT);
  EXPECT_EQ(pty.wait(), 128 + SIGINT);
  EXPECT_FALSE(pty.echoOn());
}

TEST(PromptPassword, AfterCtrlZAndFgTheRestOfTheKeyIsStillHiddenAndTheQuestionShownAgain) {
  // Stopping with Ctrl-Z and resuming with fg is job control, so the probe has to be started from
  // a shell and not directly on the terminal.
  support::ShellSession shell;
  support::PtySession& pty = shell.pty();
  pty.type(probePath() + "\r");
  ASSERT_TRUE(pty.waitFor("API Key: ")) << pty.output();
  EXPECT_TRUE(shell.suspendAndResume("sk-first", "API Key: ")) << pty.output();
  // These 11 bytes alone make up the key. Had the 8 bytes of "sk-first" survived the stop, the
  // count would be 19.
  pty.type("rest-of-key\r");
  ASSERT_TRUE(pty.waitFor("next: ")) << pty.output();
  pty.type("shown\r");
  // Waits for the probe's last report, so that the shell is not told to exit while the probe still
  // reads the terminal.
  ASSERT_TRUE(pty.waitFor("next was shown")) << pty.output();
  EXPECT_EQ(shell.exit(), 0);
  const std::string& out = pty.output();
  EXPECT_EQ(out.find("rest-of-key"), std::string::npos) << out;
  EXPECT_EQ(out.find("sk-first"), std::string::npos) << out;
  // The terminal dropped what was typed before Ctrl-Z.
  EXPECT_NE(out.find("key has 11 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("shown\r\n"), std::string::npos) << "echo is back after the key: " << out;
}

}  // namespace
