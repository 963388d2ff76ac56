#pragma once

// Where npm puts global packages, and the user's own place for them when
// that is not the user's to write.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace installer {

// How long npm may take to say where its global directory is: an npm that
// hangs must not hold the installation.
inline constexpr std::chrono::seconds kNpmPrefixLimit{10};

// The prefix in what `npm prefix -g` printed on standard output: one
// absolute path of at most 4096 bytes of valid UTF-8 without control
// characters (C0, DEL, C1), on one line, nothing else; nullopt for
// anything else, a longer path included (it is not cut).
std::optional<std::string> npmPrefixFromOutput(std::string_view output);

// The global prefix the npm on the PATH of `env` resolves, asked the way npm
// itself resolves it (`npm prefix -g`, with `env` as its whole environment,
// so the user's .npmrc and npm_config_ variables count). nullopt when npm is
// missing, fails, outruns `limit` or prints anything npmPrefixFromOutput
// refuses.
std::optional<std::string> npmGlobalPrefix(const platform::Environment& env,
                                           std::chrono::milliseconds limit = kNpmPrefixLimit);

// Whether a global install under `prefix` needs rights this process does
// not have: `prefix`/lib/node_modules, or the nearest existing directory
// above it, is not ours to write.
bool prefixNeedsAdmin(const std::string& prefix);

// The user's own prefix, ~/.local, as an absolute path ("" or a relative
// HOME taken from the current directory, as the Node.js step does).
std::string userPrefix(const std::string& home);

// `env` with npm's setting `name` set to `value`: every npm_config_<name>
// entry, in any letter case, taken out (npm reads them without regard to
// case, and which of two a child sees first is not ours to guess) and one
// placed last.
platform::Environment withNpmSetting(platform::Environment env, std::string_view name,
                                     std::string_view value);

}  // namespace installer
