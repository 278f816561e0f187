#pragma once
// The tool's main sequence: parse, answer help or errors, then sign and verify in order.
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace watermark {

// `secretVariable` is the value of SECRET when that variable exists. Returns the exit code.
int RunWatermark(std::span<const std::string> arguments, const std::optional<std::string>& secretVariable,
                 std::ostream& out);

}  // namespace watermark
