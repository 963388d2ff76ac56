#pragma once

#include <string>
#include <string_view>

namespace installer {

// Full path of `filename` in the offline bundle ("assets" beside the real
// executable), or "" when it is not there.
std::string assetPath(std::string_view filename);

}  // namespace installer
