#pragma once
// One parsed command-line option, kept in command-line order.
#include <string>

namespace watermark {

struct Flag {
    enum class Kind { Sign, Verify, Help, Secret, Verbose };

    Kind kind;
    std::string argument;  // file path for Sign and Verify, key text for Secret, empty otherwise
};

}  // namespace watermark
