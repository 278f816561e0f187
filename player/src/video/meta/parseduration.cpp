/*
 * Turns a formatted date-time text into milliseconds since the epoch, plus an optional count of
 * milliseconds after a separator. ParseTime lets a Boost facet read the text; ParseDuration then
 * rejects an unparsed time, shifts local time to UTC and adds the tail. The variable result holds
 * the value reached so far, so a later failure, thrown or not, still returns it.
 */
#include "player/src/video/meta/parseduration.h"

#include <charconv>
#include <exception>
#include <locale>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "platform/text/local_time.h"
#include "misc/time/epoch.h"

namespace metadata {

namespace {

boost::posix_time::ptime ParseTime(const std::string& text, const std::string& format) {
    std::istringstream stream(text);
    // The locale owns and releases the facet.
    auto* facet = new boost::posix_time::time_input_facet(format);
    facet->time_duration_format("%O:%M:%S%F");
    stream.imbue(std::locale(stream.getloc(), facet));
    boost::posix_time::ptime time(boost::posix_time::not_a_date_time);
    stream >> time;
    return time;
}

}  // namespace

int64_t ParseDuration(const std::string& text, const std::string& format, char separator, bool isUtc) {
    if (text.empty()) return 0;
    int64_t result = 0;
    try {
        boost::posix_time::ptime time = ParseTime(text, format);
        // A text that does not parse has no instant; counting from it would give a meaningless number.
        if (time.is_special()) return 0;
        if (!isUtc) {
            const boost::gregorian::date day = time.date();
            const boost::posix_time::time_duration clock = time.time_of_day();
            linuxhost::CivilTime local;
            local.year = day.year();
            local.month = day.month();
            local.day = day.day();
            local.hour = static_cast<int>(clock.hours());
            local.minute = static_cast<int>(clock.minutes());
            local.second = static_cast<int>(clock.seconds());
            // Both calls read the same clock time, once as local and once as UTC, so their
            // difference is the zone shift. Two hours ahead of UTC gives -7200 seconds.
            const int64_t shift = linuxhost::LocalToUtcSeconds(local) - linuxhost::CivilToSeconds(local);
            time += boost::posix_time::seconds(static_cast<long>(shift));
        }
        const boost::posix_time::ptime& epoch = halvikmisc::Epoch();
        result = (time - epoch).total_milliseconds();

        // The tail is a plain count and not a decimal fraction: with '.' as separator, ".250" adds
        // 250 ms and ".5" adds 5 ms.
        const std::size_t at = text.find(separator);
        if (at == std::string::npos || at + 1 >= text.size()) return result;
        const char* first = text.data() + at + 1;
        const char* last = text.data() + text.size();
        int64_t extra = 0;
        const auto parsed = std::from_chars(first, last, extra);
        if (parsed.ec != std::errc()) return result;
        int64_t sum = 0;
        // A sum that does not fit in 64 bits is dropped, and the time without the tail is
        // returned.
        if (__builtin_add_overflow(result, extra, &sum)) return result;
        result = sum;
    } catch (const std::exception&) {
    }
    return result;
}

}  // namespace metadata
