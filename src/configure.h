#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/env.h"

namespace configure {

// Asks for provider, key and model and runs the assistant's setup command,
// found on the PATH of `env` and run with it; then offers the Discord step.
// Never ends the process.
void configureCorvale(const platform::Environment& env);

// The answers of the provider step; empty means "not given".
struct SetupAnswers {
  std::string provider;
  std::string apiKey;
  std::string model;
  std::string baseURL;
};

// "setup" followed by each flag whose value is not empty, in the order
// --provider, --api-key, --model, --base-url. Values pass unchanged.
std::vector<std::string> setupArgs(const SetupAnswers& a);

}  // namespace configure
