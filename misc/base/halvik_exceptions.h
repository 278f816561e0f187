#pragma once
// Exception templates every module instantiates for its own errors, and the disk errors
// the file helpers throw.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

// One instantiation per error; Message is a named constant string, e.g.
//   inline constexpr char VolumeNotExist[] = "Volume does not exist";
//   throw BasicException<VolumeNotExist>();
template <const char* Message>
class BasicException : public std::exception {
public:
    const char* what() const noexcept override { return Message; }
};

namespace halvik_detail {
template <class T>
decltype(auto) FormatArg(const T& value) {
    if constexpr (std::is_same_v<std::decay_t<T>, std::string>) {
        return value.c_str();
    } else {
        return value;
    }
}
}  // namespace halvik_detail

// Format is a named constant printf-style format; the text is formatted once in the constructor.
template <const char* Format, class... Args>
class FormattedException : public std::exception {
public:
    explicit FormattedException(Args... args) {
        const int length = std::snprintf(nullptr, 0, Format, halvik_detail::FormatArg(args)...);
        if (length > 0) {
            m_text.resize(static_cast<std::size_t>(length) + 1);
            std::snprintf(m_text.data(), m_text.size(), Format, halvik_detail::FormatArg(args)...);
            m_text.pop_back();
        }
    }
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

// "Error code: <code>. Message: <system text>"
std::string FormatErrorCode(uint32_t code);

namespace Platform::IO {

// A path, folder or device that does not lead anywhere.
class DiskBadPathException : public boost::filesystem::filesystem_error {
public:
    DiskBadPathException(const std::string& message, const boost::filesystem::path& path, boost::system::error_code code)
        : boost::filesystem::filesystem_error(message, path, code) {}
};

// The device failed or went away.
class DiskHardIOException : public boost::filesystem::filesystem_error {
public:
    DiskHardIOException(const std::string& message, const boost::filesystem::path& path, boost::system::error_code code)
        : boost::filesystem::filesystem_error(message, path, code) {}
};

// No room left on the disk.
class DiskFullException : public boost::filesystem::filesystem_error {
public:
    DiskFullException(const std::string& message, const boost::filesystem::path& path, boost::system::error_code code)
        : boost::filesystem::filesystem_error(message, path, code) {}
};

// The system refused access.
class DiskAccessDeniedException : public boost::filesystem::filesystem_error {
public:
    DiskAccessDeniedException(const std::string& message, const boost::filesystem::path& path, boost::system::error_code code)
        : boost::filesystem::filesystem_error(message, path, code) {}
};

// Category of Windows error numbers (the "system" category of the Windows build): its texts are
// the Windows texts, so what() reads as designed.
const boost::system::error_category& WindowsCategory();

// Throws the disk error class of the Windows error `code` (code in the Windows system category).
[[noreturn]] void ThrowDiskException(const boost::filesystem::path& path, uint32_t code);

bool IsBadPathError(uint32_t code);
bool IsHardIOError(uint32_t code);

}  // namespace Platform::IO
