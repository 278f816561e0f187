#pragma once
// MPEG-4 Part 2 encoding of planar pictures through libavcodec (send/receive), one packet per
// picture, a key frame every 25 pictures.
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class Mpeg4Encoder {
public:
    Mpeg4Encoder() = default;
    ~Mpeg4Encoder();
    Mpeg4Encoder(const Mpeg4Encoder&) = delete;
    Mpeg4Encoder& operator=(const Mpeg4Encoder&) = delete;

    // colourMode: 0 grey, 1 YUV 4:2:0 (read in place), 2 YUV 4:2:2. False when any step failed.
    bool Open(int width, int height, int level, int colourMode);
    // The packet, its key byte and "MPG4"; the length, or 0. Nothing is written beyond
    // `capacity` bytes.
    int Encode(const uint8_t* picture, uint8_t* output, uint64_t capacity);

private:
    void Close();

    AVCodecContext* m_pContext = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    SwsContext* m_pScaler = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nColourMode = 0;
    bool m_bOwnPlanes = false;  // the frame's planes were allocated (a scaler writes them)
    int64_t m_nPts = 0;
};
