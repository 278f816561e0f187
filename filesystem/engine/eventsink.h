#pragma once
// What an owner that wants the archive's events gives the engine. The player gives none; then
// nothing is built or posted.
#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "client/msg.h"
#include "filesystem/engine/enginesignal.h"
#include "misc/time/tss.h"

struct EventSink {
    // Every archive event with its flag, on the thread that posts it.
    Halvik_FS::Signal<const boost::intrusive_ptr<Msg>&, bool> m_event;
    // A record file a deletion removed: camera, path, begin and end as local times of whole
    // seconds.
    Halvik_FS::Signal<int32_t, const std::string&, const TSS&, const TSS&> m_deletedFile;
};
