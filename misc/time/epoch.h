#pragma once
// 1970-01-01 00:00:00: the origin for converting between a time point and Unix milliseconds.
#include <boost/date_time/posix_time/ptime.hpp>

namespace halvikmisc {

const boost::posix_time::ptime& Epoch();

}  // namespace halvikmisc
