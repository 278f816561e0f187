#pragma once
// The one kind of failure that ends the work on a single file and lets the run go on.
#include <stdexcept>
#include <string>
#include <string_view>

namespace watermark {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // The tool's own verdicts on a file's contents.
    static FileError User(std::string_view message)
    {
        return FileError("user error (" + std::string(message) + ")");
    }

    // A failed system call: which file, which operation and the system's reason.
    static FileError System(std::string_view path, std::string_view operation, int errorNumber);
};

}  // namespace watermark
