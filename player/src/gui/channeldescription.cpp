/*
 * Turns the state of a video source into the lines of text shown for a channel. Describe reads the
 * current frame, the recorded intervals and the frame information, then hands the outer boundaries
 * to Moment and the summed lengths to Duration. The locale fixed at construction shapes the dates,
 * while the captions come from the application's translations.
 */
#include "gui/channeldescription.h"

#include <sstream>

#include <QCoreApplication>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "gui/userlocale.h"
#include "video/decoder.h"
#include "video/ivideosource.h"
#include "video/timehelpers.h"

namespace {

QString Caption(const char* text) { return QCoreApplication::translate("QLocalizer", text); }

std::locale WithFormat(const std::locale& base) {
    // The new locale owns the facet and frees it with its last copy, so nothing is deleted here.
    return std::locale(base, new boost::posix_time::time_facet("%x %X"));
}

}  // namespace

ChannelDescription::ChannelDescription() : m_locale(WithFormat(UserLocale())) {}

ChannelDescription::ChannelDescription(const std::locale& locale) : m_locale(WithFormat(locale)) {}

QString ChannelDescription::Duration(int64_t totalMs) {
    const int64_t hours = totalMs / 3600000;
    // Whole minutes less those already counted as hours: 3,725,000 ms gives 1 hour, 62 - 60 = 2
    // minutes and 3,725 - 62 * 60 = 5 seconds, printed as 01:02:05.
    const int64_t minutes = totalMs / 60000 - hours * 60;
    const int64_t seconds = totalMs / 1000 - (totalMs / 60000) * 60;
    return QString::asprintf("%s: %02lld:%02lld:%02lld (%s)", Caption("Duration").toUtf8().constData(),
                             static_cast<long long>(hours), static_cast<long long>(minutes),
                             static_cast<long long>(seconds), Caption("h:m:s").toUtf8().constData());
}

QString ChannelDescription::Moment(int64_t ms, int32_t timeZone) const {
    std::ostringstream out;
    out.imbue(m_locale);
    try {
        out << utils::UtcToLocal(utils::FromMilliseconds(ms), timeZone);
    } catch (const std::exception&) {
        // A moment the calendar cannot hold is printed as nothing rather than as a wrong date.
        return QString();
    }
    return QString::fromLocal8Bit(out.str().c_str());
}

QString ChannelDescription::Describe(filters::IVideoSource& source) const {
    VideoFrame* frame = source.GetCurrentFrame();
    if (!frame) return QString();
    int width = frame->m_nWidth;
    int height = frame->m_nHeight;
    // Without a usable size on the frame itself, it is decoded just to read the picture's size; if
    // that fails, the frame's own values are printed.
    if (width < 1 || height < 1) {
        filters::Decoder decoder;
        if (const VideoFramePtr picture = decoder.Decode(frame)) {
            width = picture->m_nWidth;
            height = picture->m_nHeight;
        }
    }
    const filters::Intervals& intervals = source.GetIntervals();
    int64_t total = 0;
    // Gaps between intervals are not counted, so the total can be shorter than the span from begin
    // to end.
    for (const filters::Interval& interval : intervals) total += interval.length;
    const filters::FrameInfo* info = source.GetFrameInfo();
    if (!info) return QString();
    const int64_t begin = intervals.empty() ? 0 : intervals.front().start;
    // Relies on the intervals being in time order.
    const int64_t end = intervals.empty() ? 0 : intervals.back().start + intervals.back().length;
    QStringList lines;
    lines << QStringLiteral("%1: %2").arg(Caption("Codec"), QString::fromStdString(info->codec));
    lines << QStringLiteral("%1: %2x%3").arg(Caption("Resolution")).arg(width).arg(height);
    lines << QStringLiteral("%1: ").arg(Caption("Begin")) + Moment(begin, source.GetTimeZone());
    lines << QStringLiteral("%1: ").arg(Caption("End")) + Moment(end, source.GetTimeZone());
    lines << Duration(total);
    return lines.join(QLatin1Char('\n'));
}
