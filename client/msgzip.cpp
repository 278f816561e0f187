/*
 * Inflates a zlib stream into a vector block by block. A guard object owns the z_stream, so once
 * it is set up inflateEnd runs on return and on throw alike. The loop ends at the stream's end
 * marker, and a refused body goes through Refuse, which logs the reason before throwing.
 */
#include "client/msgzip.h"

#include <algorithm>

#include <zlib.h>

#include "log/halviklogger.h"
#include "client/msg.h"

namespace {

constexpr std::size_t kOutputBlock = 64 * 1024;

class InflateStream {
public:
    InflateStream() {
        if (inflateInit2(&m_stream, 15) != Z_OK) {
            throw ZippedMsgInvalidException();
        }
    }
    ~InflateStream() { inflateEnd(&m_stream); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    z_stream* operator->() { return &m_stream; }
    z_stream* get() { return &m_stream; }

private:
    z_stream m_stream{};
};

[[noreturn]] void Refuse(const char* why) {
    HALVIK_LOG_ERROR("Throwing exception cause is: zipped message %s", why);
    throw ZippedMsgInvalidException();
}

}  // namespace

std::vector<uint8_t> InflateMessageBody(const uint8_t* body, std::size_t size, std::size_t maxInflated) {
    std::vector<uint8_t> out;
    InflateStream stream;
    stream->next_in = const_cast<Bytef*>(body);
    stream->avail_in = static_cast<uInt>(size);
    // avail_in is a 32-bit field, so a larger size is refused before inflate sees the narrowed
    // value.
    if (size > UINT32_MAX) {
        Refuse("body too large");
    }
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        const std::size_t at = out.size();
        if (at >= maxInflated + 1) {
            Refuse("inflates beyond the limit");
        }
        // Room is given up to one byte past the cap, which tells a body of exactly the cap from a
        // larger one. With a cap of 100000, a full first block of 65536 leaves min(65536, 100001 -
        // 65536) = 34465 for the second.
        const std::size_t block = std::min(kOutputBlock, maxInflated + 1 - at);
        out.resize(at + block);
        stream->next_out = out.data() + at;
        stream->avail_out = static_cast<uInt>(block);
        result = inflate(stream.get(), Z_NO_FLUSH);
        out.resize(at + (block - stream->avail_out));
        if (result == Z_STREAM_END) {
            break;
        }
        if (result != Z_OK) {
            Refuse(result == Z_BUF_ERROR ? "body is truncated" : "body is damaged");
        }
        // Unused output room means inflate holds nothing back, so with no input left the end
        // marker cannot come. A full block instead goes round again.
        if (stream->avail_in == 0 && stream->avail_out != 0) {
            Refuse("body is truncated");
        }
    }
    if (out.size() > maxInflated) {
        Refuse("inflates beyond the limit");
    }
    if (stream->avail_in != 0) {
        Refuse("has bytes behind its zlib stream");
    }
    return out;
}
