#pragma once
// Per-track titles of a container file: title -> track number.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct AVFormatContext;

namespace metadata::parser {

class IFileMetadata {
public:
    virtual void Parse() = 0;
    virtual std::map<std::string, int32_t> Titles() const = 0;
    virtual ~IFileMetadata() = default;
};

// Titles as FFmpeg gives them in the streams' "title" entries.
class DefaultFFmpegMetadata : public IFileMetadata {
public:
    explicit DefaultFFmpegMetadata(AVFormatContext* context) : m_pContext(context) {}

    void Parse() override {}
    std::map<std::string, int32_t> Titles() const override;

private:
    AVFormatContext* m_pContext;  // not owned
};

// None without a context; the MP4 box reader for the MP4 family of demuxers (FFmpeg drops their
// track titles); else the FFmpeg stream titles.
std::shared_ptr<IFileMetadata> CreateFileMetadata(AVFormatContext* context);

}  // namespace metadata::parser
