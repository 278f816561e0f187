#pragma once
// Compressed video packets of one file (an elementary stream or a container), read through
// libavformat, and the archive frames made from them: payload plus the codec trailer.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client/videofrm.h"

struct AVBSFContext;
struct AVFormatContext;
struct AVPacket;

namespace codecprobe {

struct Packet {
    std::vector<uint8_t> data;  // one access unit; Annex-B for H.264 and H.265
    bool key = false;
    int64_t timeMs = 0;
};

struct Stream {
    std::string codec;  // libavcodec's name of the stream's codec
    int width = 0;
    int height = 0;
    std::vector<Packet> packets;
};

// The packets of the best video stream, one at a time. Out-of-band headers reach the packets
// the way an archive holds them: H.264 and H.265 from length prefixes to Annex-B with their
// parameter sets, every other codec's extradata (an MPEG-4 VOL header, an MPEG-2 sequence
// header) in front of each key packet that does not start with it already.
class PacketReader {
public:
    PacketReader();
    ~PacketReader();
    PacketReader(const PacketReader&) = delete;
    PacketReader& operator=(const PacketReader&) = delete;

    // False with a reason when the file has no video stream that can be read.
    bool Open(const std::string& path, std::string& error);
    // The next packet; false at the end of the file.
    bool Next(Packet& out);

    const std::string& Codec() const { return m_codec; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    struct InputCloser {
        void operator()(AVFormatContext* context) const;
    };
    struct PacketFree {
        void operator()(AVPacket* packet) const;
    };
    struct FilterFree {
        void operator()(AVBSFContext* filter) const;
    };

    void Keep(const AVPacket& packet);

    std::unique_ptr<AVFormatContext, InputCloser> m_input;
    std::unique_ptr<AVBSFContext, FilterFree> m_filter;
    std::unique_ptr<AVPacket, PacketFree> m_packet;
    int m_index = -1;
    int m_timeBaseNum = 1;
    int m_timeBaseDen = 1000;
    bool m_ended = false;
    std::deque<Packet> m_ready;
    std::string m_codec;
    int m_width = 0;
    int m_height = 0;
};

// Reads every packet of the best video stream; false with a reason on failure.
bool ReadStream(const std::string& path, Stream& out, std::string& error);

// The trailer of a tag name ("H264", "H265", "MPEG2", "MPEG4", "XVID", "MJPEG", "H263", "JP2K",
// "I264", "S264", "T264", "BSCH", "IHIK"): the four-letter tag and whether a key-flag byte goes
// before it. False for an unknown name.
bool TrailerOf(const std::string& tagName, std::string& tag, bool& flagByte);

// An archive frame (compressed, owning its payload) of the packet with the trailer appended.
VideoFramePtr MakeArchiveFrame(const Packet& packet, const std::string& tag, bool flagByte, uint32_t number);

}  // namespace codecprobe
