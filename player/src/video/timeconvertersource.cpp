/*
 * Maps the wrapped source's times onto the time line and seek positions back to source time.
 */
#include "player/src/video/timeconvertersource.h"

#include <stdexcept>

namespace filters {

TimeConverterSource::TimeConverterSource(std::shared_ptr<IVideoSource> source,
                                         std::shared_ptr<utils::TimeConverter> converter)
    : m_pSource(std::move(source)), m_pConverter(std::move(converter)) {
    // Checks the members, as the parameters have been moved from.
    if (!m_pSource || !m_pConverter) throw std::invalid_argument("Invalid arguments");
}

int64_t TimeConverterSource::GetCurrentTime() { return m_pConverter->ToTimeline(m_pSource->GetCurrentTime(), 1); }

int64_t TimeConverterSource::GetNextTime() { return m_pConverter->ToTimeline(m_pSource->GetNextTime(), 1); }

// Flag 0 turns an interval's last millisecond into its source end.
void TimeConverterSource::Seek(int64_t position) { m_pSource->Seek(m_pConverter->ToSource(position, 0)); }

}  // namespace filters
