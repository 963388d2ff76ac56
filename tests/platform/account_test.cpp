#include "platform/account.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "support/harness.h"
#include "support/mounts.h"

namespace {

// The seventh field of the line of /etc/passwd for `uid`, read without the
// C library's help; "" when there is none.
std::string shellInEtcPasswd(unsigned uid) {
  std::istringstream lines(support::readFile("/etc/passwd"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ':');) fields.push_back(f);
    if (fields.size() >= 7 && fields[2] == std::to_string(uid)) return fields[6];
  }
  return "";
}

TEST(PasswdLoginShell, NamesTheShellOfTheRealUsersEntry) {
  struct Case {
    const char* name;
    unsigned uid;
  } cases[] = {
      {"root", 0},
      {"nobody", 65534},
      {"a user with no entry", 54321},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = shellInEtcPasswd(c.uid);
    if (c.uid == 54321) {
      ASSERT_EQ(want, "") << "the machine has a user 54321";
    } else {
      ASSERT_NE(want, "") << "the machine has no user " << c.uid;
    }
    EXPECT_EQ(support::asUser(c.uid, [&] { return platform::passwdLoginShell() == want ? 0 : 1; }),
              0);
  }
}

}  // namespace
