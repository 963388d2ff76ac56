#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/color_level.h"

namespace ui {

// The palette: 24-bit colours as "#RRGGBB".
inline constexpr std::string_view ColorCyan = "#00BFFF";
inline constexpr std::string_view ColorGreen = "#00FF7F";
inline constexpr std::string_view ColorYellow = "#FFD700";
inline constexpr std::string_view ColorRed = "#FF4500";
inline constexpr std::string_view ColorGray = "#808080";

// A plain value: optional foreground, bold, optional tag, and for the
// completion box only a rounded border with its colour and padding.
// Empty views mean "not set". constexpr, so no static initialisation order
// can bite.
struct Style {
  std::string_view foreground;
  bool bold = false;
  std::string_view tag;
  bool roundedBorder = false;
  std::string_view borderColor;
  int padTop = 0;
  int padRight = 0;
  int padBottom = 0;
  int padLeft = 0;
};

inline constexpr Style StyleInfo{.foreground = ColorGreen, .tag = "[INFO]"};
inline constexpr Style StyleWarn{.foreground = ColorYellow, .tag = "[WARN]"};
inline constexpr Style StyleError{.foreground = ColorRed, .tag = "[ERROR]"};
inline constexpr Style StyleStep{.foreground = "#4169E1", .tag = "[STEP]"};
inline constexpr Style StyleSuccess{.foreground = ColorGreen};
inline constexpr Style StyleTitle{.foreground = ColorCyan, .bold = true};
inline constexpr Style StyleDim{.foreground = ColorGray};

// The SGR parameters for a "#RRGGBB" colour at a level ("38;2;0;191;255",
// "38;5;39", "94"); "" at level None.
std::string colorParams(std::string_view hex, ColorLevel level);

// Renders `text` (or, without text, the style's tag) at `level`: each line in
// its own escape sequences, CRLF -> LF, tabs -> four blanks, multi-line text
// padded with plain blanks to the widest line's display width.
std::string render(const Style& style, std::optional<std::string_view> text, ColorLevel level);

// The same at the process's level.
std::string render(const Style& style);
std::string render(const Style& style, std::string_view text);

// Status lines: the styled tag, one blank, `msg` unstyled. No line feed.
std::string Info(std::string_view msg);
std::string Warn(std::string_view msg);
std::string Error(std::string_view msg);
std::string Step(std::string_view msg);

}  // namespace ui
