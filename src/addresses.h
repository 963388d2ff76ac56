#pragma once

#include <string_view>

// Every address the product has built in, in one place. The scripts and the
// benchmark read them from here (scripts/lib/product.sh): one
// `kName = "https://…";` per line.
namespace addresses {

// The maker's site and the project's source page.
inline constexpr std::string_view kWebsite = "https://www.kelvane.com";
inline constexpr std::string_view kGitHubPage = "https://github.com/kelvane/tavrin-installer";

// Direct download sources.
inline constexpr std::string_view kNpmRegistry = "https://registry.npmjs.org";
inline constexpr std::string_view kNodeDist = "https://nodejs.org/dist";
inline constexpr std::string_view kGitHubRoot = "https://github.com";

// Mainland-China mirrors.
inline constexpr std::string_view kGitHubProxyCN = "https://ghfast.top";
inline constexpr std::string_view kNpmRegistryCN = "https://registry.npmmirror.com";
inline constexpr std::string_view kNodeDistCN = "https://npmmirror.com/mirrors/node";

}  // namespace addresses
