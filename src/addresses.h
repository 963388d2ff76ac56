#pragma once

#include <string_view>

#include "product_env.h"

// Every address the product has built in, under the names the C++ code
// uses. The values are written in src/product.env, which the scripts and
// the benchmark read as well.
namespace addresses {

// The maker's site and the project's source page.
inline constexpr std::string_view kWebsite = product::env::kAddressWebsite;
inline constexpr std::string_view kGitHubPage = product::env::kAddressGitHubPage;

// Direct download sources.
inline constexpr std::string_view kNpmRegistry = product::env::kAddressNpmRegistry;
inline constexpr std::string_view kNodeDist = product::env::kAddressNodeDist;
inline constexpr std::string_view kGitHubRoot = product::env::kAddressGitHubRoot;

// Mainland-China mirrors.
inline constexpr std::string_view kGitHubProxyCN = product::env::kAddressGitHubProxyCN;
inline constexpr std::string_view kNpmRegistryCN = product::env::kAddressNpmRegistryCN;
inline constexpr std::string_view kNodeDistCN = product::env::kAddressNodeDistCN;

}  // namespace addresses
