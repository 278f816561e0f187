#pragma once
// Reads the pictures of one video stream in display order, each with the time stamp, size and
// key flag of its packet; streams of the maker's own codec ("TRVS") come out undecoded.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "player/src/video/ffmpegsource.h"

struct AVPacket;

namespace filters {

// What a frame of format 10000 carries as payload: the reader's decoded picture.
struct DecodedPicture {
    const AVFrame* frame = nullptr;
    bool ready = false;
};

class FFmpegVideoSource : public FFmpegSource {
public:
    struct PacketInfo {
        int64_t pts = 0;  // stream units
        int32_t size = 0;
        bool key = false;
    };

    FFmpegVideoSource();
    ~FFmpegVideoSource() override;

    int MediaType() const override;
    // Also forgets the last frame: a file that fails to open must not show the previous file's
    // picture, and the next raw stream brings its own picture size.
    void Close() override;
    // Ends on the frame whose display interval covers the time (raw streams: the first ready frame).
    void Seek(double milliseconds) override;

    // Reads until one frame is ready; false at the end of the stream.
    bool ReadFrame();
    // Time stamp of the frame after the current one (stream units).
    int64_t NextFrameTime() const;
    // One frame's duration in stream units, from the stream's frame rate (0 when unknown).
    int64_t FrameDuration() const;

    bool IsEndOfStream() const { return m_bEndOfStream; }
    bool IsFrameReady() const { return m_bFrameReady; }
    bool HasQueuedPackets() const { return !m_packets.empty(); }
    const PacketInfo& Current() const { return m_current; }
    int32_t RawWidth() const { return m_nRawWidth; }
    int32_t RawHeight() const { return m_nRawHeight; }
    const std::vector<uint8_t>& RawData() const { return m_rawData; }
    // The record a decoded frame's payload points at.
    const DecodedPicture& Picture();

protected:
    void OnOpened() override { Reset(); }
    void Reset();

private:
    struct PacketFreer {
        void operator()(AVPacket* packet) const;
    };

    bool m_bEndOfStream = false;
    bool m_bFrameReady = false;
    std::deque<PacketInfo> m_packets;  // by time stamp: the order pictures come out in
    PacketInfo m_current;
    int32_t m_nRawWidth = -1;
    int32_t m_nRawHeight = -1;
    std::vector<uint8_t> m_rawData;
    std::unique_ptr<AVPacket, PacketFreer> m_pPacket;
    DecodedPicture m_picture;
};

}  // namespace filters
