#pragma once
// The per-stream decompressor: picks a decoder by each frame's codec code, replaces it when the
// code changes, and decodes outside its lock so that another thread may reset or switch it.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "client/videofrm.h"

class DecompressFormat;

class CDecompressor {
public:
    // `name`: preferred decoder handed to the codec pack; the player passes "".
    explicit CDecompressor(const std::string& name);
    virtual ~CDecompressor();
    CDecompressor(const CDecompressor&) = delete;
    CDecompressor& operator=(const CDecompressor&) = delete;

    // A new decoded frame the caller owns, or null (logged). Virtual so that tests can stand in.
    virtual VideoFramePtr Decompress(VideoFrame* frame, int width);
    void Reset();

    // The code the installed decoder was chosen for (0 until the first recognised frame).
    int GetCodec();
    // Live CDecompressor objects in the process.
    static int LiveCount();

private:
    void SelectFormat(VideoFrame* frame);

    int m_nCodec = 0;
    std::string m_sName;
    std::shared_ptr<DecompressFormat> m_pFormat;
    std::recursive_timed_mutex m_formatLock;

    static std::atomic<int> s_nLive;
};

// The decoder a codec code selects: one row per group of codes.
std::shared_ptr<DecompressFormat> MakeDecompressFormat(int code, const std::string& name);
