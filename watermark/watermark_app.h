#pragma once
// The tool's main sequence: parse, answer help or errors, then sign and verify in order.
// Results (usage asked for, the verbose per-file lines) go to `out`; mistakes and the reason a
// file failed go to `err`. Exit codes: 0 every file signed or verified (or help), 1 a file failed,
// did not verify, or the key was refused, 2 a mistake on the command line.
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace watermark {

// `secretVariable` is the value of SECRET when that variable exists. Returns the exit code.
int RunWatermark(std::span<const std::string> arguments, const std::optional<std::string>& secretVariable,
                 std::ostream& out, std::ostream& err);

}  // namespace watermark
