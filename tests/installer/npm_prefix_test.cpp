/*
 * Checks how an install prefix is learned from npm, judged for write access and replaced by one in
 * the user's home. Parsing is tested first on plain strings, then through fake npm scripts that
 * are found by way of a PATH passed in as data, so the machine's own npm plays no part. The
 * permission test builds a real directory tree and asks its question as another user. The
 * remaining tests cover the fallback prefix and the environment entry that hands a prefix to npm.
 */
#include "installer/npm_prefix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/text.h"
#include "support/harness.h"
#include "support/mounts.h"

namespace {

using platform::Environment;

TEST(NpmPrefixFromOutput, TakesOnlyOneAbsolutePath) {
  // The longest path taken: 4096 bytes, the slash included.
  const std::string longest = "/" + std::string(4095, 'a');
  // One trailing newline is dropped, and what remains must be a single absolute path in valid
  // UTF-8 without control characters. The encoded cases include C1 controls (c2 9b, c2 85), a
  // sequence cut short (e7 94) and an overlong slash (c0 af). Some literals are split because a
  // hex escape would otherwise swallow the following "ca" or "31" as more digits. The NUL case
  // passes its length, 12, since construction from a plain literal would stop at "/usr".
  struct Case {
    std::string output;
    std::optional<std::string> want;
  } cases[] = {
      {"/usr/local\n", "/usr/local"},
      {"/usr", "/usr"},
      {"/home/me/.npm global\n", "/home/me/.npm global"},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"usr/local\n", std::nullopt},
      {"~/.npm-global\n", std::nullopt},
      {" /usr/local\n", std::nullopt},
      {"/usr/local\n\n", std::nullopt},
      {"/usr/local\r\n", std::nullopt},
      {"npm warn config something\n/usr/local\n", std::nullopt},
      {"/usr/local\nnpm notice a newer npm\n", std::nullopt},
      {"/usr/\x1b[31mlocal\n", std::nullopt},
      {"/home/用户/.npm-global\n", "/home/用户/.npm-global"},
      {longest + "\n", longest},
      {longest + "b\n", std::nullopt},
      {std::string("/usr\0/local\n", 12), std::nullopt},
      {"/usr/lo\tcal\n", std::nullopt},
      {"/usr/lo\x7f"
       "cal\n",
       std::nullopt},
      {"/usr/lo\xc2\x9b"
       "31mcal\n",
       std::nullopt},
      {"/usr/lo\xc2\x85"
       "cal\n",
       std::nullopt},
      {"/usr/lo\xff"
       "cal\n",
       std::nullopt},
      {"/usr/lo\xe7\x94"
       "cal\n",
       std::nullopt},
      {"/usr/lo\xc0\xaf"
       "cal\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Cut to 40 bytes so that the 4096-byte cases don't flood a failure message.
    SCOPED_TRACE(platform::visibleText(c.output.substr(0, 40)));
    EXPECT_EQ(installer::npmPrefixFromOutput(c.output), c.want);
  }
}

TEST(NpmGlobalPrefix, AsksTheNpmOnThePathOfTheEnvironmentItIsGiven) {
  support::TempDir root;
  // Both directories hold an npm, so the answer shows which one the search order picked.
  support::FakeTools first(root / "first"), second(root / "second");
  // Complaints on standard error are not part of the answer.
  first.add("npm",
            "echo 'npm warn config ignoring' >&2\n"
            "printf '%s\\n' \"$*\" > " +
                support::shellQuote(root / "args") +
                "\n"
                "echo \"$ANSWER\"\n");
  second.add("npm", "echo /second\n");
  // ANSWER reaches the script only if the whole environment is handed on, not just PATH. Its space
  // shows that a path isn't split into words.
  const Environment env = {"PATH=" + first.dir() + ":" + second.dir(), "ANSWER=/opt/npm root"};
  EXPECT_EQ(installer::npmGlobalPrefix(env), "/opt/npm root");
  EXPECT_EQ(support::readFile(root / "args"), "prefix -g\n");
}

TEST(NpmGlobalPrefix, GivesNothingWhenNpmCannotAnswer) {
  // The failing, killed and hanging scripts print a valid path first, so a result of nothing must
  // come from how the process ended and not from its output.
  struct Case {
    const char* name;
    const char* script;  // "" = no npm at all
  } cases[] = {
      {"npm missing", ""},
      {"npm fails", "echo /usr/local\nexit 1\n"},
      {"npm ended by a signal", "echo /usr/local\nkill -TERM $$\n"},
      {"npm says something else", "echo 'Unknown command: \"prefix\"'\n"},
      {"npm hangs", "echo /usr/local\nexec sleep 30\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir root;
    support::FakeTools tools(root / "bin");
    if (*c.script) tools.add("npm", c.script);
    const Environment env = {"PATH=" + tools.dir()};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(installer::npmGlobalPrefix(env, std::chrono::milliseconds(300)), std::nullopt);
    // Waiting out the 30-second sleep would break this bound, while a slow machine still has ample
    // room beyond the 300 ms limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

TEST(PrefixNeedsAdmin, FollowsWhetherTheUserMayCreateTheGlobalDirectory) {
  // Changing owners and switching to another user both need root.
  if (::geteuid() != 0) GTEST_SKIP() << "makes root's directories and runs as another user";
  support::TempDir root;
  // What an ordinary user meets: root's /usr/local, with or without
  // lib/node_modules yet, and prefixes of their own.
  const std::string rootOwned = root / "usr-local";
  ASSERT_EQ(::mkdir(rootOwned.c_str(), 0755), 0);
  const std::string rootModules = root / "usr/lib/node_modules";
  support::writeFile(rootModules + "/.keep", "");
  const std::string mine = root / "home/.npm-global";
  support::writeFile(mine + "/lib/node_modules/.keep", "");
  // Neither this directory nor its parent exists, so the answer has to come from home, the nearest
  // existing ancestor, which the user owns.
  const std::string notYet = root / "home/not-yet/there";
  const std::string fileInTheWay = root / "home/file";
  support::writeFile(fileInTheWay, "");
  const unsigned user = 65534;
  // The other user must be able to pass through the temporary root, or even their own directories
  // would be out of reach.
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  // chown doesn't descend, so each level is handed over separately. The file in home stays root's,
  // and as a plain file it can't hold lib/node_modules even though the user owns the directory
  // around it.
  ASSERT_EQ(::chown((root / "home").c_str(), user, user), 0);
  ASSERT_EQ(::chown((root / "home/.npm-global").c_str(), user, user), 0);
  ASSERT_EQ(::chown((mine + "/lib").c_str(), user, user), 0);
  ASSERT_EQ(::chown((mine + "/lib/node_modules").c_str(), user, user), 0);

  struct Case {
    std::string prefix;
    bool needsAdmin;
  } cases[] = {
      {rootOwned, true}, {root / "usr", true}, {mine, false}, {notYet, false}, {fileInTheWay, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    // The question is asked under the user's identity because root's own access would hide the
    // refusals.
    const int st =
        support::asUser(user, [&] { return installer::prefixNeedsAdmin(c.prefix) ? 1 : 0; });
    EXPECT_EQ(st, c.needsAdmin ? 1 : 0);
  }
  // Root, which this test runs as, may write anywhere a user may not.
  EXPECT_FALSE(installer::prefixNeedsAdmin(rootOwned));
}

// A trailing slash isn't doubled, and a relative or empty home is resolved against the current
// directory: "rel" under /w gives /w/rel/.local.
TEST(UserPrefix, IsLocalInTheHomeAlwaysAbsolute) {
  EXPECT_EQ(installer::userPrefix("/home/me"), "/home/me/.local");
  EXPECT_EQ(installer::userPrefix("/home/me/"), "/home/me/.local");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(installer::userPrefix(""), std::string(cwd) + "/.local");
  EXPECT_EQ(installer::userPrefix("rel"), std::string(cwd) + "/rel/.local");
}

// The name "prefix" becomes the key npm_config_prefix. Earlier entries with that exact key are
// removed whatever their case, and the others keep their order. An entry without "=" isn't a
// setting, so it stays.
TEST(WithNpmSetting, LeavesExactlyOneEntryLast) {
  struct Case {
    const char* name;
    Environment in;
    Environment out;
  } cases[] = {
      {"appended", {"A=1"}, {"A=1", "npm_config_prefix=/h/.local"}},
      {"every earlier entry goes, in any letter case",
       {"npm_config_prefix=/usr", "A=1", "NPM_CONFIG_PREFIX=/x", "Npm_Config_Prefix=/y"},
       {"A=1", "npm_config_prefix=/h/.local"}},
      {"similar names stay",
       {"npm_config_prefix_x=1", "my_npm_config_prefix=2", "npm_config_prefix"},
       {"npm_config_prefix_x=1", "my_npm_config_prefix=2", "npm_config_prefix",
        "npm_config_prefix=/h/.local"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(installer::withNpmSetting(c.in, "prefix", "/h/.local"), c.out);
  }
}

}  // namespace
