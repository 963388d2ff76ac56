#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/process.h"

namespace installer {

// The machine's C library as its own tools name it.
struct CLibrary {
  enum class Kind { Glibc, Musl };
  Kind kind = Kind::Glibc;
  int major = 0;  // glibc's version; 0 for musl
  int minor = 0;
};

// What `getconf GNU_LIBC_VERSION` printed ("glibc 2.17"); nullopt for
// anything else.
std::optional<CLibrary> libcFromGetconf(std::string_view output);

// What `ldd --version` printed: its first line names glibc and ends in its
// version ("ldd (GNU libc) 2.17", "ldd (Debian GLIBC 2.36-9) 2.36"), or
// names musl ("musl libc (x86_64)"); nullopt for anything else.
std::optional<CLibrary> libcFromLdd(std::string_view output);

// Why the official Node.js v22 build cannot run on `lib` (glibc older than
// 2.28, or musl); "" when it can.
std::string libcRefusal(const CLibrary& lib);

// The C library named by `getconf GNU_LIBC_VERSION`, or failing that by
// `ldd --version`, both found on the PATH of `env` and run with it; nullopt
// when neither names one.
std::optional<CLibrary> detectLibc(const platform::Environment& env);

// How long the unpacked node gets to print its version.
inline constexpr std::chrono::seconds kNodeRunLimit{10};

// Why a run of `node --version` that was captured as `run` (its standard
// output and standard error apart) does not show a working node of
// `version` ("22.13.1"); "" when it printed "v22.13.1" on standard output
// and exited 0. Quotes the first line node printed, on standard error
// before standard output when it failed, when there is one.
std::string nodeRunFailure(const platform::CapturedRun& run, std::string_view version);

// Runs `nodePath` --version with no input, the environment `env` and its
// output captured, killed after kNodeRunLimit; an error unless it is a
// working node of `version`. Nothing the run started is left running when
// it returns.
platform::Error checkNodeRuns(const std::string& nodePath, std::string_view version,
                              const platform::Environment& env);

}  // namespace installer
