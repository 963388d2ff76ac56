#pragma once

#include <string>
#include <string_view>

#include "product_env.h"

// What the product says about itself. A leaf like addresses.h, which holds
// the site: every layer may include it, it includes nothing of ours but the
// constants generated from src/product.env.
namespace product {

// Shown by the version line, the banner and the about screen, and sent
// with every HTTP request.
inline constexpr std::string_view kVersion = env::kProgramVersion;

// The program's name, "tavrin-installer": the version line and the
// User-Agent begin with it.
inline constexpr std::string_view kProgramName = env::kProgramName;

// The User-Agent of every HTTP request the installer makes
// ("tavrin-installer/1.0.0").
inline std::string userAgent() { return std::string(kProgramName) + "/" + std::string(kVersion); }

// The about screen's last line of text: line 10 of 11, a blank one follows.
inline constexpr std::string_view kRightsNotice = "© 2026 Kelvane. All rights reserved.";

}  // namespace product
