#pragma once

#include <string_view>

// What the product says about itself. A leaf like addresses.h, which holds
// the site: every layer may include it, it includes nothing of ours.
namespace product {

// Shown by the version line, the banner and the about screen.
inline constexpr std::string_view kVersion = "1.0.0";

// The last line of the about screen.
inline constexpr std::string_view kRightsNotice = "© 2026 Kelvane. All rights reserved.";

}  // namespace product
