#include "configure.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/pty.h"
#include "ui/prompt.h"

namespace {

using Args = std::vector<std::string>;
using configure::setupArgs;

const std::string kWarning = "自动配置未成功，请稍后手动运行: corvale setup";
const std::string kDiscordQuestion = "是否配置 Discord 通信？ (y/N) ";
const std::string kTokenQuestion = "请输入 Discord Bot Token: ";
const std::string kTokenInfo = "Discord Token 已记录，请在 corvale 配置文件中设置";

struct Configured {
  std::string out;  // the step's standard output, with the setup command's
  int status = -1;
};

// Runs the configuration step with `input` on a pipe and `path` as PATH.
Configured runConfigure(const support::TempDir& root, const std::string& path,
                        const std::string& input) {
  auto r = support::run(TAVRIN_CONFIGURE_PROBE_PATH,
                        {.env = support::hermeticEnv(root.path(), path), .input = input});
  return {r.out, r.status};
}

TEST(ConfigureCorvale, PassesTheAnswersOfEachChoiceAsSetupArguments) {
  struct Case {
    const char* name;
    std::string input;
    Args args;
    std::vector<std::string> asked;  // questions expected in the output, in order
  } cases[] = {
      {"input already at its end",
       "",
       {"setup", "--provider", "anthropic", "--model", "claude-sonnet-4-20250514"},
       {"请输入 Anthropic API Key: ", "模型名称 (默认: claude-sonnet-4-20250514): "}},
      {"choice 1 with empty key and model",
       "1\n\n\n",
       {"setup", "--provider", "anthropic", "--model", "claude-sonnet-4-20250514"},
       {"请输入 Anthropic API Key: "}},
      {"choice 1 with everything",
       "1\nsk-ant-secret-1\nclaude-opus-x\n",
       {"setup", "--provider", "anthropic", "--api-key", "sk-ant-secret-1", "--model",
        "claude-opus-x"},
       {"请输入 Anthropic API Key: "}},
      {"choice 2 with a key and an empty model",
       "2\nsk-oa-secret-2\n\n",
       {"setup", "--provider", "openai", "--api-key", "sk-oa-secret-2", "--model", "gpt-4o"},
       {"请输入 OpenAI API Key: ", "模型名称 (默认: gpt-4o): "}},
      {"choice 2 answers are trimmed",
       "  2 \n\tsk-oa-secret-3  \n  gpt-4o-mini \n",
       {"setup", "--provider", "openai", "--api-key", "sk-oa-secret-3", "--model", "gpt-4o-mini"},
       {}},
      {"choice 3 with everything empty",
       "3\n\n\n\n",
       {"setup", "--provider", "openai"},
       {"请输入 API Base URL: ", "请输入 API Key: ", "请输入模型名称: "}},
      {"choice 3 with everything, base URL last",
       "3\nhttps://api.example.invalid/v1\nsk-custom-secret-4\ndeepseek chat\n",
       {"setup", "--provider", "openai", "--api-key", "sk-custom-secret-4", "--model",
        "deepseek chat", "--base-url", "https://api.example.invalid/v1"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir root;
    support::FakeTools tools(root / "tools");
    tools.addRecorder("corvale", "CORVALE-RAN\n");
    Configured r = runConfigure(root, tools.dir(), c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tools.calls("corvale"), std::vector<Args>{c.args});
    size_t at = 0;
    for (const std::string& q : c.asked) {
      size_t found = r.out.find(q, at);
      EXPECT_NE(found, std::string::npos) << q << "\n" << r.out;
      if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(r.out.find(kWarning), std::string::npos) << r.out;
    // The key reaches the setup command and nothing else.
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kDiscordQuestion), std::string::npos) << r.out;
  }
}

TEST(ConfigureCorvale, AnyInvalidMenuAnswerChoosesAnthropic) {
  for (const char* answer : {"", "0", "4", "-1", "two", "2.0"}) {
    SCOPED_TRACE(answer);
    support::TempDir root;
    support::FakeTools tools(root / "tools");
    tools.addRecorder("corvale");
    Configured r = runConfigure(root, tools.dir(), std::string(answer) + "\nkey-x\n\n");
    EXPECT_NE(r.out.find("选择 AI 模型提供商"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("请输入 Anthropic API Key: "), std::string::npos) << r.out;
    EXPECT_EQ(tools.calls("corvale"),
              (std::vector<Args>{{"setup", "--provider", "anthropic", "--api-key", "key-x",
                                  "--model", "claude-sonnet-4-20250514"}}));
  }
}

TEST(ConfigureCorvale, ShowsTheMenuAndRunsSetupBetweenTwoEmptyLines) {
  support::TempDir root;
  support::FakeTools tools(root / "tools");
  // The setup command talks to the user: it gets the step's own standard
  // input, not the null device, and the installer's environment.
  tools.add("corvale",
            "/usr/bin/readlink /proc/self/fd/0 > \"$0.stdin\"\n"
            "/usr/bin/env > \"$0.env\"\n"
            "echo CORVALE-RAN\n");
  Configured r = runConfigure(root, tools.dir(), "2\nk\n\n");
  EXPECT_EQ(r.status, 0);
  for (const char* entry : {"  1) Anthropic (Claude) ", "推荐", "  2) OpenAI ", "GPT 系列",
                            "  3) 自定义 OpenAI 兼容 API ", "DeepSeek / Qwen 等", "选择 [1-3]: "}) {
    EXPECT_NE(r.out.find(entry), std::string::npos) << entry << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("模型名称 (默认: gpt-4o): \nCORVALE-RAN\n\n" + kDiscordQuestion),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with(kDiscordQuestion)) << "a no prints nothing more: " << r.out;
  std::string in = support::readFile(tools.dir() + "/corvale.stdin");
  EXPECT_TRUE(in.starts_with("pipe:")) << in;
  std::string seen = support::readFile(tools.dir() + "/corvale.env");
  EXPECT_NE(seen.find("TMPDIR=" + root / "tmp"), std::string::npos);
  EXPECT_NE(seen.find("HOME=" + root / "home"), std::string::npos);
}

TEST(ConfigureCorvale, WarnsOnceWhenSetupCannotRunOrFailsAndGoesOn) {
  struct Case {
    const char* name;
    std::string script;  // body of the fake corvale, "" = none on PATH
  } cases[] = {
      {"missing from PATH", ""},
      {"non-zero exit", "exit 3\n"},
      {"killed by a signal", "kill -9 $$\n"},
      {"not executable", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir root;
    support::FakeTools tools(root / "tools");
    if (c.script == "-") {
      support::writeFile(tools.dir() + "/corvale", "#!/bin/sh\n", 0644);
    } else if (!c.script.empty()) {
      tools.add("corvale", c.script);
    }
    Configured r = runConfigure(root, tools.dir(), "1\nsk-ant-secret\n\ny\nbot-token-secret\n");
    EXPECT_EQ(r.status, 0) << "never ends the process";
    size_t warn = r.out.find(kWarning + "\n\n" + kDiscordQuestion);
    EXPECT_NE(warn, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kWarning, warn + 1), std::string::npos) << "warned twice: " << r.out;
    EXPECT_NE(r.out.find(kTokenInfo), std::string::npos) << "the Discord step follows";
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
  }
}

TEST(ConfigureCorvale, TheDiscordTokenIsOnlyAcknowledged) {
  struct Case {
    const char* name;
    std::string answers;  // after the provider answers
    bool tokenAsked;
    bool acknowledged;
  } cases[] = {
      {"empty answer is no", "\n", false, false},
      {"end of input is no", "", false, false},
      {"no", "n\n", false, false},
      {"yes with an empty token", "y\n\n", true, false},
      {"yes with a token", "y\nbot-token-secret\n", true, true},
      {"YES in capitals with a token", " YES \nbot-token-secret\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir root;
    support::FakeTools tools(root / "tools");
    tools.addRecorder("corvale");
    Configured r = runConfigure(root, tools.dir(), "1\n\n\n" + c.answers);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(kTokenQuestion) != std::string::npos, c.tokenAsked) << r.out;
    EXPECT_EQ(r.out.find(kTokenInfo) != std::string::npos, c.acknowledged) << r.out;
    if (c.acknowledged) {
      EXPECT_TRUE(r.out.ends_with(kTokenInfo + "\n")) << r.out;
    }
    EXPECT_EQ(r.out.find("bot-token-secret"), std::string::npos) << r.out;
    // The token is asked after the setup command ran and never reaches it.
    for (const std::string& e : tools.lastEnv("corvale")) {
      EXPECT_EQ(e.find("bot-token-secret"), std::string::npos) << e;
    }
  }
}

// The configuration step on a pseudo-terminal, answered up to the point
// where the setup command runs; `corvale` is the fake command's body.
class SetupOnATerminal {
  static std::string withCorvale(support::FakeTools& tools, const std::string& body) {
    tools.add("corvale", body);
    return tools.dir();
  }

 public:
  explicit SetupOnATerminal(const std::string& corvale)
      : tools_(root_ / "tools"),
        pty_(TAVRIN_CONFIGURE_PROBE_PATH, {},
             support::hermeticEnv(root_.path(), withCorvale(tools_, corvale))) {}
  support::PtySession& pty() { return pty_; }
  const support::TempDir& root() const { return root_; }
  // Chooses Anthropic, a key and the default model, and waits for `text`
  // from the setup command.
  bool answerUpTo(std::string_view text) {
    for (auto [question, answer] :
         {std::pair{"选择 [1-3]: ", "1\r"}, std::pair{"请输入 Anthropic API Key: ", "sk-typed\r"},
          std::pair{"(默认: claude-sonnet-4-20250514): ", "\r"}}) {
      if (!pty_.waitFor(question)) return false;
      pty_.type(answer);
    }
    return pty_.waitFor(text);
  }

 private:
  support::TempDir root_;
  support::FakeTools tools_;
  support::PtySession pty_;
};

TEST(ConfigureCorvale, CtrlCDuringSetupIsForTheSetupCommandToHandle) {
  struct Case {
    const char* name;
    std::string corvale;
    bool asksAgain;
  } cases[] = {
      {"a command that asks again",
       "trap 'echo; echo \"setup: asking again\"' INT\n"
       "while :; do printf 'setup name? '; if read ans; then break; fi; done\n"
       "echo \"setup got: $ans\"\n",
       true},
      {"a command that Ctrl-C ends", "printf 'setup name? '\nread ans\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupOnATerminal run(c.corvale);
    support::PtySession& pty = run.pty();
    ASSERT_TRUE(run.answerUpTo("setup name? ")) << pty.output();
    pty.type("\x03");  // Ctrl-C: SIGINT to the whole foreground group
    if (c.asksAgain) {
      // (The question again only when Ctrl-C came during the read itself.)
      ASSERT_TRUE(pty.waitFor("setup: asking again")) << pty.output();
      pty.type("alice\r");
      ASSERT_TRUE(pty.waitFor("setup got: alice")) << pty.output();
    }
    // The step goes on as after any other ending of the command.
    ASSERT_TRUE(pty.waitFor(kDiscordQuestion)) << pty.output();
    pty.type("\r");
    EXPECT_EQ(pty.wait(), 0) << pty.output();
    EXPECT_EQ(pty.output().find(kWarning) != std::string::npos, !c.asksAgain) << pty.output();
  }
}

TEST(ConfigureCorvale, TermOrHangupDuringSetupIsPassedOnAndThenEndsTheStep) {
  struct Case {
    const char* name;
    int sig;
    bool commandIgnoresIt;
  } cases[] = {
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
      {"SIGTERM that the command ignores", SIGTERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string trap = c.commandIgnoresIt
                                 ? "trap 'echo got >> \"$0.got\"' TERM HUP\n"
                                 : "trap 'echo got >> \"$0.got\"; exit 1' TERM HUP\n";
    SetupOnATerminal run(trap +
                         "echo $$ > \"$0.pid\"\n"
                         "printf 'setup name? '\n"
                         "while :; do read ans; done\n");
    support::PtySession& pty = run.pty();
    ASSERT_TRUE(run.answerUpTo("setup name? ")) << pty.output();
    const std::string pid = support::readFile(run.root() / "tools/corvale.pid");
    const auto sent = std::chrono::steady_clock::now();
    pty.signal(c.sig);
    EXPECT_EQ(pty.wait(), 128 + c.sig) << pty.output();
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_NE(support::readFile(run.root() / "tools/corvale.got"), "") << "passed on";
    const pid_t setupId = std::stoi(pid);
    EXPECT_NE(::kill(setupId, 0), 0) << "no setup command is left behind";
    ::kill(setupId, SIGKILL);  // left behind only when the test fails
    if (c.commandIgnoresIt) {
      EXPECT_GE(took, std::chrono::seconds(2)) << "given a few seconds first";
    }
    EXPECT_EQ(pty.output().find(kDiscordQuestion), std::string::npos) << pty.output();
  }
}

TEST(ConfigureCorvale, AfterCtrlZAndFgTheDiscordTokenIsStillHidden) {
  support::TempDir root;
  support::FakeTools tools(root / "tools");
  tools.addRecorder("corvale");
  support::ShellSession shell;
  support::PtySession& pty = shell.pty();
  // The step's environment, on the shell's command line.
  std::string line = "env -i";
  for (const auto& [k, v] : support::hermeticEnv(root.path(), tools.dir())) {
    line += " " + support::shellQuote(k + "=" + v);
  }
  pty.type(line + " " + TAVRIN_CONFIGURE_PROBE_PATH + "\r");
  for (auto [question, answer] :
       {std::pair{"选择 [1-3]: ", "\r"}, std::pair{"请输入 Anthropic API Key: ", "\r"},
        std::pair{"(默认: claude-sonnet-4-20250514): ", "\r"},
        std::pair{kDiscordQuestion.c_str(), "y\r"}}) {
    ASSERT_TRUE(pty.waitFor(question)) << pty.output();
    pty.type(answer);
  }
  ASSERT_TRUE(pty.waitFor(kTokenQuestion)) << pty.output();
  EXPECT_TRUE(shell.suspendAndResume("bot-first", kTokenQuestion)) << pty.output();
  pty.type("bot-rest\r");
  ASSERT_TRUE(pty.waitFor(kTokenInfo)) << pty.output();
  EXPECT_EQ(shell.exit(), 0);
  EXPECT_EQ(pty.output().find("bot-rest"), std::string::npos) << pty.output();
  EXPECT_EQ(pty.output().find("bot-first"), std::string::npos) << pty.output();
}

TEST(SetupArgs, LeavesOutEveryEmptyValue) {
  EXPECT_EQ(setupArgs({}), Args{"setup"});
  EXPECT_EQ(setupArgs({.apiKey = "k", .baseURL = "u"}),
            (Args{"setup", "--api-key", "k", "--base-url", "u"}));
  EXPECT_EQ(setupArgs({.provider = "p", .model = "a b"}),
            (Args{"setup", "--provider", "p", "--model", "a b"}));
}

}  // namespace
