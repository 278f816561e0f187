// The engine's archive events: built only when an owner gave a sink.
#include <cstdio>

#include "client/msg.h"
#include "filesystem/engine/eventsink.h"
#include "filesystem/engine/filesystem.h"

namespace {

// Shifts the Unix time by kUnixEpochMs because CalendarTime counts from another start. Only the
// low 16 bits of the millisecond field are printed. A result such as 2024-05-01T10:05:00.250 takes
// 23 characters, well inside the 40-byte buffer.
std::string IsoLocal(uint64_t unixMs) {
    TSS t{};
    CalendarTime::FromMilliseconds(t, unixMs + CalendarTime::kUnixEpochMs);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, static_cast<int>(t.millisecond & 0xFFFF));
    return text;
}

}  // namespace

void FileSystem::PostArchiveEvent(boost::intrusive_ptr<Msg> event, bool flag) {
    if (!m_eventSink || !event) return;
    // The call's own reference goes when the slots are done, also when one throws.
    const boost::intrusive_ptr<Msg> held = event;
    m_eventSink->m_event(held, flag);
}

void FileSystem::PostArchDelete(const TSS& begin, int32_t camera, int32_t userId, uint64_t beginMs, uint64_t endMs) {
    if (!m_eventSink) return;
    // The false keeps intrusive_ptr from adding a reference: it adopts the one the new object must
    // already carry, which an extra count would leave unreleased.
    boost::intrusive_ptr<Msg> event(
        new Event(CameraObjectType(camera).c_str(), std::to_string(camera).c_str(), "ARCH_DELETE"), false);
    event->SetParam("fs", m_clientName.c_str());
    event->SetParam("date", CalendarTime::DateString(begin).c_str());
    event->SetParam("hour", CalendarTime::TimeString(begin, false).substr(0, 2).c_str());
    event->SetParamInt("user_id", userId);
    // A zero beginMs leaves the event at date and hour, while a non-zero one adds the exact time
    // and the manual mark. The range needs both ends: beginMs 5000 with endMs 0 gives time and
    // manual but no fromTime or toTime.
    if (beginMs != 0) {
        event->SetParam("time", CalendarTime::TimeString(begin, true).c_str());
        event->SetParamInt("manual", 1);
        if (endMs != 0) {
            event->SetParam("fromTime", IsoLocal(beginMs).c_str());
            event->SetParam("toTime", IsoLocal(endMs).c_str());
        }
    }
    PostArchiveEvent(event, false);
}

// Posts with the flag set, where PostArchDelete posts with it clear.
void FileSystem::PostFileRecError(int32_t camera, const std::string& text) {
    if (!m_eventSink) return;
    boost::intrusive_ptr<Msg> event(new Event("CAM", std::to_string(camera).c_str(), "FILE_REC_ERROR"), false);
    if (!text.empty()) event->SetParam("param0", text.c_str());
    PostArchiveEvent(event, true);
}
