#pragma once
// The read-back side of a camera's recorder: the frame nearest a time in the record file being
// written (not yet known to any index), and the writing queue's figures. Writing itself belongs
// to the recording side; this class holds only the state the read-back uses.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "filesystem/reading/fileprocessor.h"

class CCompressor;
class CDecompressor;
class CFileBuffered;
class VideoFrame;

class FileRecorder : public FileProcessor {
public:
    struct Statistics {
        int32_t camera = 0;
        uint64_t queuedFrames = 0;
        uint64_t queueCapacity = 0;
        double queuedMiB = 0.0;
        uint64_t queuedMs = 0;
    };

    // The locks are the writer's; the file is the one it writes.
    FileRecorder(int32_t camera, IReaderEngine* engine, std::vector<Volume> volumes, std::recursive_mutex& fileLock,
                 std::recursive_mutex& writerLock, CFileBuffered& file);
    ~FileRecorder() override;

    std::string GetName() const override { return "FileRecorder"; }
    bool IsOpen() override;

    // `frame` carries the request ("<word> <date> <time> ...") in m_sFileId and receives the frame.
    bool ReadFrame(VideoFrame& frame);
    Statistics GetStatistics();
    std::shared_ptr<CDecompressor> GetDecompressor();
    // Decodes one frame of the forward decoding; by default the recorder's decompressor. Tests
    // give their own to stay clear of the codec pack.
    using Decoder = std::function<boost::intrusive_ptr<VideoFrame>(VideoFrame& frame)>;
    void SetDecoder(Decoder decoder) { m_decoder = std::move(decoder); }

    // Writer-side state the read-back reads.
    bool hasAccessPrefix = false;
    int32_t frameCount = 0;
    bool colourFlag = false;
    uint64_t queueCapacity = 0;
    void Enqueue(boost::intrusive_ptr<VideoFrame> frame);

private:
    void doReadFrame(VideoFrame& frame);

    std::recursive_mutex& fileLock;
    std::recursive_mutex& writerLock;
    CFileBuffered& file;
    std::recursive_mutex queueLock;
    std::deque<boost::intrusive_ptr<VideoFrame>> writeQueue;
    std::mutex codecLock;
    std::shared_ptr<CDecompressor> decompressor;
    std::shared_ptr<CCompressor> mjpegCompressor;
    Decoder m_decoder;
};
