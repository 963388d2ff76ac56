#include "platform/text.h"

#include <utf8proc.h>

namespace platform {
namespace {

// One decoded unit of a UTF-8 text: a code point, or a single byte that is
// not valid UTF-8 (cp < 0), which stands for itself.
struct Unit {
  int32_t cp;
  size_t len;
};

Unit decodeAt(std::string_view s, size_t pos) {
  utf8proc_int32_t cp = -1;
  auto rest = static_cast<utf8proc_ssize_t>(s.size() - pos);
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos), rest, &cp);
  if (n <= 0) return {-1, 1};
  return {cp, static_cast<size_t>(n)};
}

void appendUtf8(std::string& out, int32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Length of an escape sequence ESC [ params final-byte starting at `pos`, or
// 0 when none starts there. An unterminated one runs to the end of the text.
size_t escapeLength(std::string_view s, size_t pos) {
  if (s[pos] != '\x1b' || pos + 1 >= s.size() || s[pos + 1] != '[') return 0;
  size_t i = pos + 2;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i++]);
    if (b >= 0x40 && b <= 0x7e) break;
  }
  return i - pos;
}

// Columns of a grapheme cluster, judged by its first character. utf8proc's
// widths already give 2 for East Asian Wide/Fullwidth and default emoji
// presentation, 0 for combining, control and zero-width characters, and 1
// for East Asian Ambiguous ones.
size_t clusterWidth(int32_t first, int32_t second) {
  if (first < 0) return 1;
  if (second == 0xFE0F) return 2;
  // Regional indicators pair into flags, which show as emoji; utf8proc
  // gives them width 1.
  if (first >= 0x1F1E6 && first <= 0x1F1FF) return 2;
  return static_cast<size_t>(utf8proc_charwidth(first));
}

}  // namespace

bool isSpace(int32_t cp) {
  if (cp < 0) return false;
  if ((cp >= 0x09 && cp <= 0x0d) || cp == 0x85) return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

std::string trimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    Unit u = decodeAt(s, begin);
    if (!isSpace(u.cp)) break;
    begin += u.len;
  }
  // The end of the last non-space unit, found walking forwards so that
  // invalid bytes are split exactly as they are from the front.
  size_t end = begin;
  for (size_t pos = begin; pos < s.size();) {
    Unit u = decodeAt(s, pos);
    pos += u.len;
    if (!isSpace(u.cp)) end = pos;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    Unit u = decodeAt(s, pos);
    if (u.cp < 0) {
      out.push_back(s[pos]);
    } else {
      appendUtf8(out, utf8proc_tolower(u.cp));
    }
    pos += u.len;
  }
  return out;
}

size_t codePointCount(std::string_view s) {
  size_t count = 0;
  for (size_t pos = 0; pos < s.size(); pos += decodeAt(s, pos).len) ++count;
  return count;
}

std::string padRight(std::string_view s, size_t width) {
  std::string out(s);
  size_t n = codePointCount(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

size_t displayWidth(std::string_view s) {
  size_t width = 0;
  int32_t first = 0;      // first character of the open cluster
  int32_t second = 0;     // the one after it, for U+FE0F
  size_t clusterLen = 0;  // characters in the open cluster
  int32_t prev = -1;      // previous character, -1 at a forced break
  utf8proc_int32_t state = 0;
  auto close = [&] {
    if (clusterLen > 0) width += clusterWidth(first, second);
    clusterLen = 0;
    prev = -1;
    state = 0;
  };
  for (size_t pos = 0; pos < s.size();) {
    if (size_t esc = escapeLength(s, pos)) {
      close();
      pos += esc;
      continue;
    }
    Unit u = decodeAt(s, pos);
    pos += u.len;
    // An invalid byte is a cluster of its own.
    bool breakHere = prev < 0 || u.cp < 0 || utf8proc_grapheme_break_stateful(prev, u.cp, &state);
    if (breakHere) {
      close();
      first = u.cp;
      second = 0;
    } else if (clusterLen == 1) {
      second = u.cp;
    }
    ++clusterLen;
    prev = u.cp;
  }
  close();
  return width;
}

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  bool inField = false;
  for (size_t pos = 0; pos < s.size();) {
    Unit u = decodeAt(s, pos);
    if (isSpace(u.cp)) {
      if (inField) out.emplace_back(s.substr(start, pos - start));
      inField = false;
    } else if (!inField) {
      start = pos;
      inField = true;
    }
    pos += u.len;
  }
  if (inField) out.emplace_back(s.substr(start));
  return out;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    size_t lf = text.find('\n');
    lines.push_back(text.substr(0, lf));
    if (lf == std::string_view::npos) return lines;
    text.remove_prefix(lf + 1);
  }
}

std::string visibleText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  auto escapeBytes = [&](std::string_view bytes) {
    for (char c : bytes) {
      auto b = static_cast<unsigned char>(c);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0f]);
    }
  };
  for (size_t pos = 0; pos < s.size();) {
    Unit u = decodeAt(s, pos);
    std::string_view bytes = s.substr(pos, u.len);
    pos += u.len;
    if (u.cp < 0x20 || u.cp == 0x7f || (u.cp >= 0x80 && u.cp <= 0x9f)) {
      escapeBytes(bytes);
    } else {
      out.append(bytes);
    }
  }
  return out;
}

}  // namespace platform
