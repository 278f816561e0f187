/*
 * Turns Windows error numbers into filesystem exceptions with the Windows text. ThrowDiskException
 * builds the message and an error_code in WindowsCategory, then picks the exception class from two
 * code tables and two single codes.
 */
#include "misc/base/halvik_exceptions.h"

#include <algorithm>
#include <array>

#include "platform/text/win_errors.h"

std::string FormatErrorCode(uint32_t code) {
    return "Error code: " + std::to_string(code) + ". Message: " + linuxhost::WindowsErrorText(code);
}

namespace Platform::IO {
namespace {

// This table and the next share no code, and neither holds 5 or 112, so the order of the tests in
// ThrowDiskException does not affect the result.
constexpr std::array<uint32_t, 20> kBadPathCodes = {3,  15,  17,  34,  52,  53,  55,  67,  70,  85,
                                                    111, 123, 124, 125, 144, 154, 161, 206, 208, 267};
constexpr std::array<uint32_t, 11> kHardIOCodes = {20, 21, 22, 23, 57, 59, 88, 117, 995, 996, 997};

class WindowsErrorCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "system"; }
    std::string message(int value) const override {
        std::string text = linuxhost::WindowsErrorText(static_cast<uint32_t>(value));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // A number without a text still gives a readable message, such as "Unknown error 99999".
        return text.empty() ? "Unknown error " + std::to_string(value) : text;
    }
};

}  // namespace

const boost::system::error_category& WindowsCategory() {
    // Categories are compared by address, so there must be just one instance.
    static const WindowsErrorCategory category;
    return category;
}

bool IsBadPathError(uint32_t code) {
    return std::find(kBadPathCodes.begin(), kBadPathCodes.end(), code) != kBadPathCodes.end();
}

bool IsHardIOError(uint32_t code) {
    return std::find(kHardIOCodes.begin(), kHardIOCodes.end(), code) != kHardIOCodes.end();
}

void ThrowDiskException(const boost::filesystem::path& path, uint32_t code) {
    const std::string message = FormatErrorCode(code);
    const boost::system::error_code ec(static_cast<int>(code), WindowsCategory());
    if (IsBadPathError(code)) throw DiskBadPathException(message, path, ec);
    if (IsHardIOError(code)) throw DiskHardIOException(message, path, ec);
    if (code == 112) throw DiskFullException(message, path, ec);
    if (code == 5) throw DiskAccessDeniedException(message, path, ec);
    // Code 2 is in neither table and ends here. Catching filesystem_error also catches the four
    // classes above, which derive from it.
    throw boost::filesystem::filesystem_error(message, path, ec);
}

}  // namespace Platform::IO
