/*
 * Joins path, operation and system reason, as in "a.bin: open: No such file or directory".
 */
#include "watermark/file_error.h"

#include <cstring>

namespace watermark {

FileError FileError::System(std::string_view path, std::string_view operation, int errorNumber)
{
    return FileError(std::string(path) + ": " + std::string(operation) + ": " + std::strerror(errorNumber));
}

}  // namespace watermark
