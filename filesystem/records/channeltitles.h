#pragma once
// Titles of one record file: timed texts grouped in named streams, read from the file's titles
// companion and put into the subtitle text of every frame read.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace SentaraFileSystem {

// Time (UTC) -> title text; a text is in force until the next node of the same stream.
using TitlesStream = std::map<boost::posix_time::ptime, std::wstring>;

struct ChannelTitles {
    std::map<std::wstring, std::shared_ptr<TitlesStream>> streams;
    std::mutex lock;

    void Clear();
};

// Merges the titles file at `path` into `titles`; a missing file does nothing, a damaged one
// keeps what was merged before the damage. Never throws. The caller holds `titles.lock`.
void LoadChannelTitles(ChannelTitles& titles, const std::string& path);

// Tagged subtitle text (0x01 id 0x02 text 0x03 id 0x04 per stream, streams in id order) of the
// titles in force at `time`; empty when none is. Takes `titles.lock`.
std::string FindTitleText(ChannelTitles& titles, const boost::posix_time::ptime& time);

// The largest titles file read; a larger one is left alone.
inline constexpr std::uintmax_t kMaxTitlesFileSize = 64u << 20;

}  // namespace SentaraFileSystem
