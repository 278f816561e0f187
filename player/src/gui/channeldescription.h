#pragma once
// The short description of one channel in the source browser: codec, resolution, the first and the
// last recorded moment in the channel's local time, and the total recorded length.
#include <cstdint>
#include <locale>

#include <QString>

namespace filters {
class IVideoSource;
}

class ChannelDescription {
public:
    // The user's locale, printing dates and times in its own representation.
    ChannelDescription();
    explicit ChannelDescription(const std::locale& locale);

    // Five lines; empty when the source has no frame or no frame information.
    QString Describe(filters::IVideoSource& source) const;
    // "Duration: hh:mm:ss (h:m:s)", hours not limited to two digits.
    static QString Duration(int64_t totalMs);
    QString Moment(int64_t ms, int32_t timeZone) const;

private:
    std::locale m_locale;
};
