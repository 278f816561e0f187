#pragma once
// The engine's one entry for commands: frame reads of a client's reader of a camera, the
// nearest-frame reads, and the codes the engine answers with its own handlers.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "misc/time/tss.h"

class IPlaySink;
class IReaderEngine;
class ReaderRegistry;
class VideoFrame;

namespace Halvik_FS {
enum CommandCode : int32_t {
    ARCH_FRAME_TIME_NEAREST = 10,
    ARCH_FRAME_TIME_NEAREST_FROM = 11,
    DELETE_RECORD = 12,
    BOOKMARK = 13,
    EXPORT_PERIOD = 14,
    UNBOOKMARK = 15,
    UNBOOKMARK_PERIOD = 16,
    WRITE_BOOKMARKS = 17,
    PROTECT = 18,
    UNPROTECT = 19,
    CLOSE_READER = 20,
    HIDE = 21,
    UNHIDE = 22,
    PUT_MASK = 23,
    UPDATE_MASK = 24,
    DELETE_MASK = 25,
};
}  // namespace Halvik_FS

class CommandDispatcher {
public:
    // The engine's own handler of codes 12-19 and 21-25: (success, error text).
    using EngineHandler = std::function<std::pair<bool, std::string>(int32_t code, const std::string& clientId,
                                                                     VideoFrame& frame)>;
    // Frames a recording side still holds in memory near a time (camera, local time).
    using PendingFramesQuery =
        std::function<std::vector<boost::intrusive_ptr<VideoFrame>>(int32_t camera, const TSS& time)>;

    CommandDispatcher(IReaderEngine& engine, ReaderRegistry& readers);

    // 1 on success; on failure 0 and the error text (left alone on success).
    int32_t ExecuteCommand(const char* clientId, boost::intrusive_ptr<VideoFrame> frame, int32_t code,
                           std::shared_ptr<IPlaySink> receiver, int32_t value, int32_t option, std::string* error);
    std::pair<bool, std::string> ReadFrameNearest(const char* clientId, boost::intrusive_ptr<VideoFrame> request,
                                                  int32_t code, std::shared_ptr<IPlaySink> receiver, int32_t value,
                                                  int32_t option);

    void SetEngineHandler(EngineHandler handler) { m_handler = std::move(handler); }
    void SetPendingFramesQuery(PendingFramesQuery query) { m_pendingFramesQuery = std::move(query); }

private:
    IReaderEngine& m_engine;
    ReaderRegistry& m_readers;
    EngineHandler m_handler;
    PendingFramesQuery m_pendingFramesQuery;
};
