#pragma once
// One export job: which channels, which period, and the file-name prefix of container exports.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Storage {

struct ExportTask {
    std::vector<std::string> ChannelIds;  // decimal channel numbers
    boost::posix_time::ptime FromTime;    // UTC; not-a-date-time: from the beginning
    boost::posix_time::ptime ToTime;      // UTC; not-a-date-time: to the end
    std::string PrefixFileName;           // container exports only
    int32_t TaskIndex = 0;                // position in the export list; never stored
};

}  // namespace Storage
