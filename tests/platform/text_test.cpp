#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii blanks and line ends", " \t answer \r\n", "answer"},
      {"vertical tab and form feed", "\v\fx\v\f", "x"},
      {"ideographic space", "\u3000gpt-4o\u3000", "gpt-4o"},
      {"no-break space, NEL, line and paragraph separators", "\u00a0\u0085x\u2028\u2029", "x"},
      {"inner white space stays", "  a \u3000 b  ", "a \u3000 b"},
      {"only white space", " \t\u3000\n", ""},
      {"empty", "", ""},
      {"zero width space is not white space", "\u200bx\u200b", "\u200bx\u200b"},
      {"invalid bytes are kept as text", " \xff x \xfe ", "\xff x \xfe"},
      {"a truncated sequence is kept", "\xe4\xb8 ", "\xe4\xb8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::trimSpace(c.in), c.out);
  }
}

TEST(ToLower, LowersEachCodePointWithoutFolding) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii", "YES", "yes"},
      {"latin with accents", "ÀÉÎÕÜ", "àéîõü"},
      {"greek capital sigma has no final form here", "ΣΑΣ", "σασ"},
      {"cyrillic", "ДА", "да"},
      {"dotted capital I", "İ", "i"},
      {"sharp s is not expanded", "ß", "ß"},
      {"capital sharp s", "ẞ", "ß"},
      {"full-width latin", "ＹＥＳ", "ｙｅｓ"},
      {"CJK and emoji unchanged", "是 ✅", "是 ✅"},
      {"invalid bytes kept",
       "A\xff"
       "B\xc3",
       "a\xff"
       "b\xc3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::toLower(c.in), c.out);
  }
}

TEST(AsciiHelpers, TouchOnlyAsciiLettersAndBlanks) {
  struct Case {
    const char* name;
    std::string in;
    std::string lower;    // lowerAscii
    std::string trimmed;  // trimBlanks
  } cases[] = {
      {"protocol words", "HTTPS://Registry.Example", "https://registry.example",
       "HTTPS://Registry.Example"},
      {"blanks and tabs at both ends", " \t Example.COM \t", " \t example.com \t", "Example.COM"},
      {"line ends and other white space are not blanks", "\r\nA\v", "\r\na\v", "\r\nA\v"},
      {"non-ASCII letters unchanged", "\u3000ÀΣ\u3000", "\u3000ÀΣ\u3000", "\u3000ÀΣ\u3000"},
      {"letters next to the range", "@[`{Z", "@[`{z", "@[`{Z"},
      {"only blanks", " \t ", " \t ", ""},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::lowerAscii(c.in), c.lower);
    EXPECT_EQ(platform::trimBlanks(c.in), c.trimmed);
  }
}

TEST(SplitLines, GivesOneMoreLineThanLineFeeds) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::string_view> out;
  } cases[] = {
      {"empty text is one empty line", "", {""}},
      {"no line feed", "Mem: 7953", {"Mem: 7953"}},
      {"a final line feed leaves an empty last line", "a\nb\n", {"a", "b", ""}},
      {"empty lines in between are kept", "a\n\nb", {"a", "", "b"}},
      {"carriage returns stay with their line", "a\r\nb", {"a\r", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::splitLines(c.in), c.out);
  }
}

TEST(CodePoints, CountAndPadByCodePointsNotBytesOrColumns) {
  EXPECT_EQ(platform::codePointCount(""), 0u);
  EXPECT_EQ(platform::codePointCount("Node.js"), 7u);
  EXPECT_EQ(platform::codePointCount("操作系统"), 4u);
  EXPECT_EQ(platform::codePointCount("e\u0301"), 2u);
  EXPECT_EQ(platform::codePointCount("a\xff\xfe"
                                     "b"),
            4u);

  struct Case {
    std::string name;
    size_t blanks;
  } rows[] = {{"操作系统", 8}, {"磁盘空间", 8}, {"内存", 10}, {"Node.js", 5}, {"Git", 9}};
  for (const Case& c : rows) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::padRight(c.name, 12), c.name + std::string(c.blanks, ' '));
  }
  EXPECT_EQ(platform::padRight("a longer name", 12), "a longer name");
  EXPECT_EQ(platform::padRight("\xff", 3), "\xff  ");
}

TEST(DisplayWidth, CountsTerminalColumnsPerGraphemeCluster) {
  struct Case {
    const char* name;
    std::string in;
    size_t width;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "Tavrin Installer!", 17},
      {"CJK", "感谢使用", 8},
      {"full-width punctuation", "完成！", 6},
      {"hangul", "한국", 4},
      {"globe emoji", "🌐", 2},
      {"package emoji", "📦", 2},
      {"check mark button", "✅", 2},
      {"text-default heart", "❤", 1},
      {"heart with emoji selector", "❤\ufe0f", 2},
      {"zwj family is one cluster", "👨\u200d👩\u200d👧", 2},
      {"skin tone modifier joins its base", "👍🏽", 2},
      {"a flag is one emoji cluster", "🇨🇳", 2},
      {"rounded box characters", "─│╭╮╰╯", 6},
      {"block and double lines", "█═║╔╗╚╝", 7},
      {"other ambiguous characters", "±§°", 3},
      {"combining accent", "e\u0301", 1},
      {"lone combining mark", "\u0301", 0},
      {"zero width space", "a\u200bb", 2},
      {"control characters", "\t\a\r\n", 0},
      {"colour sequences", "\x1b[1;38;2;0;191;255mhi\x1b[0m", 2},
      {"sequence between CJK", "中\x1b[90m文\x1b[0m", 4},
      {"invalid bytes count one each",
       "a\xff\xfe"
       "b",
       4},
      {"truncated sequence", "\xe4\xb8", 2},
      {"about line", "  🌐 官网:     https://www.kelvane.com", 2 + 2 + 1 + 4 + 1 + 5 + 23},
      {"completion line", "  ✅ Corvale 安装完成！", 2 + 2 + 1 + 7 + 1 + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::displayWidth(c.in), c.width);
  }
}

TEST(Fields, SplitsOnRunsOfUnicodeWhiteSpace) {
  using V = std::vector<std::string>;
  EXPECT_EQ(platform::fields(""), V{});
  EXPECT_EQ(platform::fields(" \t\n "), V{});
  EXPECT_EQ(platform::fields("  a  b\tc\n"), (V{"a", "b", "c"}));
  EXPECT_EQ(platform::fields("a\u3000b\u00a0c"), (V{"a", "b", "c"}));
  EXPECT_EQ(platform::fields("/dev/sda1  98G  40G  53G  43% /"),
            (V{"/dev/sda1", "98G", "40G", "53G", "43%", "/"}));
  EXPECT_EQ(platform::fields("Mem:  7829  1234"), (V{"Mem:", "7829", "1234"}));
  EXPECT_EQ(platform::fields("\xff \xfe"), (V{"\xff", "\xfe"}));
}

TEST(VisibleText, MakesEverythingThatCouldSteerATerminalVisible) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain URL is kept", "https://example.test/a?b=c#d", "https://example.test/a?b=c#d"},
      {"Chinese and emoji are kept", "下载 \u3000 😀", "下载 \u3000 😀"},
      {"window title sequence", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"clear screen and a faked status line", "x\x1b[2J\r\n  [INFO] ok",
       "x\\x1b[2J\\x0d\\x0a  [INFO] ok"},
      {"NUL, tab and DEL", std::string("a\0b\tc\x7f", 6), "a\\x00b\\x09c\\x7f"},
      {"C1 controls in UTF-8", "\u0085\u009b\u0080", "\\xc2\\x85\\xc2\\x9b\\xc2\\x80"},
      {"first code point past the C1 range is kept", "\u00a0", "\u00a0"},
      {"invalid and truncated bytes", "\xff\xfe\xe4\xb8", "\\xff\\xfe\\xe4\\xb8"},
      {"an encoded surrogate is not valid UTF-8", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"a backslash stays as it is", "C:\\x", "C:\\x"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::visibleText(c.in), c.out);
  }
}

}  // namespace
