/*
 * Gives the transport's error numbers their texts through a boost error category. The numbers run
 * without gaps from kSecondReadStart to kLastTransportError, and a number's distance from the
 * first is its index in the message table. GetMiscTransportCategory hands out the one category
 * object to pair with such a number in an error_code.
 */
#include "misc/base/transport_error.h"

#include <array>

namespace misc::asio::error {
namespace {

// The order is the mapping: a text inserted in the middle shifts all codes after it. Index 11,
// "failed to read class tag", is kFailedReadClassTag, 100011 - 100000.
constexpr std::array<const char*, 43> kMessages = {
    "second attempt start read process",
    "socket is not in readable state",
    "second attempt to start writing buffer",
    "exceeding buffer allocation",
    "wrong prepared buffer size",
    "prepared and actual memory do not match",
    "wrong available data size",
    "current consume area was not empty",
    "used and received memory do not match",
    "received data size for consume was too large",
    "begin point can`t be more then buffer size",
    "failed to read class tag",
    "failed to read class name",
    "failed to get class info",
    "failed to get class schema",
    "socket was manually terminated",
    "desynchronized send object state",
    "caught reader on disconnect",
    "mmf socket is not connected",
    "mmf transport is closed",
    "mmf zero transfer size",
    "mmf buffer size exceeded",
    "failed to create mmf file mapping",
    "failed to open mmf file mapping",
    "failed to map mmf view",
    "failed to duplicate mmf handle",
    "mmf connection cancelled",
    "failed to create mmf sync primitive",
    "mmf file mapping already exists",
    "mmf span is outside of owned io region",
    "unsupported mmf structure version",
    "mmf transport json is too large",
    "mmf is not ready yet",
    "mmf transport json is invalid",
    "send queue object is invalid",
    "send queue object is absent",
    "async I/O task rejected because the thread pool is stopped",
    "async I/O task rejected because the tasks holder is unavailable",
    "async I/O task rejected because the tasks holder is terminating",
    "network object send rejected because sending is already finished",
    "send failed because the reader handle was not found",
    "send failed because the sender callback is not set",
    "send failed because the slave transport has no connection",
};

// 100042 - 100000 + 1 = 43, so a new last code needs the array size raised with it.
static_assert(kMessages.size() == kLastTransportError - kSecondReadStart + 1);

}  // namespace

namespace detail {

const char* MiscTransportCategory::name() const noexcept { return "misc"; }

std::string MiscTransportCategory::message(int value) const {
    // An error_code can carry any int with this category, 0 included, so the range is checked
    // before indexing.
    if (value < kSecondReadStart || value > kLastTransportError) return "misc transport error";
    return kMessages[static_cast<std::size_t>(value - kSecondReadStart)];
}

}  // namespace detail

const boost::system::error_category& GetMiscTransportCategory() {
    // Built on the first call and shared from then on; boost tells categories without an id apart
    // by address, so codes must use this object.
    static const detail::MiscTransportCategory category;
    return category;
}

}  // namespace misc::asio::error
