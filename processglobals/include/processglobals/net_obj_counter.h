#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "processglobals/export.h"

class INetObject;

// Kinds of network objects; the numbers are shared with the network-object type identifiers.
enum class NetObjectVariants : int32_t {
    VideoFrameEx = 0,
    VideoFrame = 1,
    AudioFrame = 2,
    React = 3,
    Event = 4,
    Msg = 5,
    CNetObjectContainer = 6,
    GZipMsg = 7,
    CUserNetObject = 8,
    Blob = 9,
    ArchEntriesSet = 10,
    MsgFile = 11,
    PlainMsg = 12,
    CNetObject = 13,
};

// Process-wide counts of live network objects per kind, with optional creation stacks.
class SENTARA_PG_API NetObjCounter {
public:
    static constexpr int kKinds = 14;

    static NetObjCounter& Instance();
    static void Create(INetObject* object);
    static void Delete(INetObject* object);
    static std::string ToString(const std::string& separator);
    static void StackTraceDump(std::ofstream& out);

    // Callers test Use and call Create/Delete only when it is set (true at load).
    static std::atomic<bool> Use;
    // When set, Create records each object's creation stack and time (false at load).
    static std::atomic<bool> StackTrace;

    NetObjCounter(const NetObjCounter&) = delete;
    NetObjCounter& operator=(const NetObjCounter&) = delete;

private:
    struct Slot {
        std::atomic<int64_t> m_nCount{0};
        std::atomic<int64_t> m_nMaximum{0};
        std::atomic<int64_t> m_nTimeOfMaximum{0};  // ms since 1970-01-01 UTC
        const char* m_szName = "Unknown";
    };

    NetObjCounter();
    void doCreate(INetObject* object);
    void doDelete(INetObject* object);
    std::string doToString(const std::string& separator) const;
    static int32_t getKey(INetObject* object);

    Slot m_slots[kKinds];
};
