/*
 * Declares the category and its number range, 100000 to 100042; numbers without an enumerator here
 * are known only by their place in the message table.
 */
#pragma once
#include <string>

#include <boost/system/error_code.hpp>

namespace misc::asio::error {

enum MiscTransportError {
    kSecondReadStart = 100000,
    kFailedReadClassTag = 100011,
    kLastTransportError = 100042,
};

namespace detail {
class MiscTransportCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};
}  // namespace detail

const boost::system::error_category& GetMiscTransportCategory();

}  // namespace misc::asio::error
