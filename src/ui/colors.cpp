/*
 * Turns a style and a text into a string with terminal escape sequences, fitted to a colour level.
 * render normalises the text, splits it into lines, colours and pads each one, then lets frame add
 * padding and border, and joins the lines without a final line feed. Colours go through
 * colorParams, which yields an empty string when there is nothing to set, in which case paint
 * returns its text without sequences. The overloads without a level and the status lines depend on
 * colorLevel().
 */
#include "ui/colors.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace ui {
namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Accepts exactly "#" and six hex digits in either case; anything else, including the empty view
// of an unset colour, gives nullopt.
std::optional<Rgb> parseHex(std::string_view hex) {
  if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
  int v[6];
  for (size_t i = 0; i < 6; ++i) {
    char c = hex[i + 1];
    if (c >= '0' && c <= '9') {
      v[i] = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v[i] = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v[i] = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
  }
  return Rgb{v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]};
}

// The program's own colours have fixed 256- and 16-colour values that a
// nearest-colour formula would not all reproduce, so they are looked up.
struct KnownColor {
  std::string_view hex;
  int index256;
  // An index from 0 to 15, not an SGR code; colorParams converts it.
  int index16;
};
// By distance, #00BFFF would land on basic colour 6 (squared distance 2696); the table gives 12
// instead.
constexpr std::array<KnownColor, 6> kKnown{{
    {ColorCyan, 39, 12},
    {ColorGreen, 48, 10},
    {ColorYellow, 220, 11},
    {ColorRed, 202, 9},
    {ColorGray, 102, 8},
    {StyleStep.foreground, 62, 12},
}};

// The standard xterm values of the 16 basic colours.
constexpr std::array<Rgb, 16> kBasic{{
    {0, 0, 0},
    {205, 0, 0},
    {0, 205, 0},
    {205, 205, 0},
    {0, 0, 238},
    {205, 0, 205},
    {0, 205, 205},
    {229, 229, 229},
    {127, 127, 127},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {92, 92, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

// Compares squared distances, which order the same as real ones without a square root. On a tie
// the lower index stays, as only a smaller distance replaces it.
int nearestBasic(Rgb c) {
  int best = 0;
  long bestDist = -1;
  for (size_t i = 0; i < kBasic.size(); ++i) {
    long dr = c.r - kBasic[i].r, dg = c.g - kBasic[i].g, db = c.b - kBasic[i].b;
    long d = dr * dr + dg * dg + db * db;
    if (bestDist < 0 || d < bestDist) {
      best = static_cast<int>(i);
      bestDist = d;
    }
  }
  return best;
}

// The nearest entry of the 6x6x6 cube, for colours without a fixed value.
int cubeIndex(Rgb c) {
  // The cube's levels are 0, 95, 135, 175, 215 and 255, and the limits lie midway between them:
  // 114 gives 1, 115 gives (115 - 35) / 40 = 2, and 255 gives 5.
  auto step = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  // Indices 0 to 15 are the basic colours, so the cube starts at 16 and ends at 16 + 215 = 231.
  return 16 + 36 * step(c.r) + 6 * step(c.g) + step(c.b);
}

// An empty result means no style applies, and callers must then leave out the reset too.
std::string openSequence(const Style& style, ColorLevel level) {
  if (level == ColorLevel::None) return {};
  std::string params;
  if (style.bold) params = "1";
  if (!style.foreground.empty()) {
    std::string fg = colorParams(style.foreground, level);
    if (!fg.empty()) {
      if (!params.empty()) params.push_back(';');
      params += fg;
    }
  }
  if (params.empty()) return {};
  return "\x1b[" + params + "m";
}

constexpr std::string_view kReset = "\x1b[0m";

// CRLF becomes LF and a tab four blanks before a text is laid out.
std::string normalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Drops only a carriage return directly before a line feed; a lone one stays in the text.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\t') {
      out.append(4, ' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

size_t widest(const std::vector<std::string>& lines) {
  size_t w = 0;
  for (const std::string& l : lines) w = std::max(w, platform::displayWidth(l));
  return w;
}

void padTo(std::string& line, size_t width) {
  size_t w = platform::displayWidth(line);
  if (w < width) line.append(width - w, ' ');
}

std::string paint(std::string_view text, std::string_view color, ColorLevel level) {
  std::string open = openSequence(Style{.foreground = color}, level);
  if (open.empty()) return std::string(text);
  return open + std::string(text) + std::string(kReset);
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Padding, then the rounded border around already styled lines.
void frame(const Style& style, std::vector<std::string>& lines, ColorLevel level) {
  bool padded = style.padTop || style.padBottom || style.padLeft || style.padRight;
  if (!padded && !style.roundedBorder) return;
  // Padding counts must not be negative, as the cast would turn them into huge lengths.
  std::string left(static_cast<size_t>(style.padLeft), ' ');
  std::string right(static_cast<size_t>(style.padRight), ' ');
  for (std::string& l : lines) l = left + l + right;
  lines.insert(lines.begin(), static_cast<size_t>(style.padTop), std::string());
  lines.insert(lines.end(), static_cast<size_t>(style.padBottom), std::string());
  // Measured after the side padding, so the inserted empty rows are filled to the same width and
  // the border closes on each row.
  size_t width = widest(lines);
  for (std::string& l : lines) padTo(l, width);
  if (!style.roundedBorder) return;
  std::string side = paint("│", style.borderColor, level);
  std::string edge = repeat("─", width);
  std::vector<std::string> framed;
  framed.reserve(lines.size() + 2);
  framed.push_back(paint("╭" + edge + "╮", style.borderColor, level));
  for (const std::string& l : lines) framed.push_back(side + l + side);
  framed.push_back(paint("╰" + edge + "╯", style.borderColor, level));
  lines = std::move(framed);
}

std::string statusLine(const Style& style, std::string_view msg) {
  std::string line = render(style);
  line.push_back(' ');
  line.append(msg);
  return line;
}

}  // namespace

std::string colorParams(std::string_view hex, ColorLevel level) {
  if (level == ColorLevel::None) return {};
  std::optional<Rgb> rgb = parseHex(hex);
  if (!rgb) return {};
  if (level == ColorLevel::TrueColor) {
    return "38;2;" + std::to_string(rgb->r) + ";" + std::to_string(rgb->g) + ";" +
           std::to_string(rgb->b);
  }
  int i256 = cubeIndex(*rgb);
  int i16 = nearestBasic(*rgb);
  for (const KnownColor& k : kKnown) {
    // Compares parsed values, so "#00bfff" finds the same entry as "#00BFFF".
    if (parseHex(k.hex) == rgb) {
      i256 = k.index256;
      i16 = k.index16;
    }
  }
  if (level == ColorLevel::Ansi256) return "38;5;" + std::to_string(i256);
  // Basic colours 0 to 7 use codes 30 to 37 and 8 to 15 use 90 to 97: 12 becomes 90 + 4 = 94.
  return std::to_string(i16 < 8 ? 30 + i16 : 90 + (i16 - 8));
}

std::string render(const Style& style, std::optional<std::string_view> text, ColorLevel level) {
  // Must outlive views, whose elements point into it until they are copied into lines.
  const std::string normalized = normalize(text.value_or(style.tag));
  const std::vector<std::string_view> views = platform::splitLines(normalized);
  std::vector<std::string> lines(views.begin(), views.end());
  std::string open = openSequence(style, level);
  // A one-line text is never padded; the padding stays outside the colour.
  size_t width = lines.size() > 1 ? widest(lines) : 0;
  for (std::string& l : lines) {
    // Each line is closed with a reset, so its colour cannot run into the padding or border that
    // follows.
    if (!open.empty()) l = open + l + std::string(kReset);
    padTo(l, width);
  }
  frame(style, lines, level);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

std::string render(const Style& style) { return render(style, std::nullopt, colorLevel()); }
std::string render(const Style& style, std::string_view text) {
  return render(style, text, colorLevel());
}

std::string Info(std::string_view msg) { return statusLine(StyleInfo, msg); }
std::string Warn(std::string_view msg) { return statusLine(StyleWarn, msg); }
std::string Error(std::string_view msg) { return statusLine(StyleError, msg); }
std::string Step(std::string_view msg) { return statusLine(StyleStep, msg); }

}  // namespace ui
