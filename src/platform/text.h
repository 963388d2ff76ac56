#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Text helpers over UTF-8 byte strings, built on utf8proc. Invalid bytes are
// kept as they are, count as one non-space unit, and never abort a helper.

// Whether a code point is white space (categories Zs, Zl, Zp, U+0009..U+000D
// and U+0085).
bool isSpace(int32_t cp);

// Removes leading and trailing Unicode white space.
std::string trimSpace(std::string_view s);

// Lower case per code point (utf8proc_tolower, not case folding).
std::string toLower(std::string_view s);

// Lower case for A-Z only, every other byte as it is: for protocol words
// (schemes, host names, variable names) that Unicode rules must not touch.
std::string lowerAscii(std::string_view s);

// Removes leading and trailing blanks and tabs, and nothing else: the white
// space of header values and comma-separated lists.
std::string_view trimBlanks(std::string_view s);

// The lines of `text` split at each "\n" (a "\r" stays with its line): n
// line feeds give n + 1 lines, the last one empty when the text ends in one.
std::vector<std::string_view> splitLines(std::string_view text);

// Number of code points (an invalid byte counts as one).
size_t codePointCount(std::string_view s);

// Pads `s` on the right with blanks up to `width` code points ("%-12s");
// a longer text is not cut.
std::string padRight(std::string_view s, size_t width);

// Terminal columns the text takes: escape sequences (ESC [ ... final byte)
// count zero; each grapheme cluster counts by its first character: East
// Asian Wide/Fullwidth, emoji presentation, or followed by U+FE0F count 2;
// zero-width, combining and control characters 0; everything else 1
// (East Asian Ambiguous included).
size_t displayWidth(std::string_view s);

// Splits on runs of white space; no empty fields at either end.
std::vector<std::string> fields(std::string_view s);

// The text with everything that could steer a terminal made visible: C0
// controls, DEL, U+0080..U+009F and each byte that is not valid UTF-8 become
// "\xNN" (lower-case hex); everything else is kept. For texts that come from
// the network, such as server-given URLs and header values.
std::string visibleText(std::string_view s);

}  // namespace platform
