#pragma once
// Track titles of an MP4 file, read from each track's user data ("moov/trak/udta").
#include <cstdint>
#include "platform/files/unique_fd.h"
#include <map>
#include <string>

#include "player/src/video/meta/filemetadata.h"

namespace metadata::parser {

class Mp4Metadata : public IFileMetadata {
public:
    explicit Mp4Metadata(const std::string& path) : m_path(path) {}

    // Throws std::runtime_error when the file cannot be opened or read.
    void Parse() override;
    std::map<std::string, int32_t> Titles() const override { return m_titles; }

private:
    struct Box {
        uint32_t type = 0;
        uint64_t payload = 0;  // first byte after the header
        uint64_t end = 0;      // capped at the end of the enclosing range
    };

    // The box at `at` inside [at, limit); false when none fits (the walk of that range ends).
    bool ReadBox(uint64_t at, uint64_t limit, Box& box);
    void ReadTrack(const Box& trak);
    void ReadBytes(uint64_t at, std::size_t count, std::string& out);

    std::string m_path;  // UTF-8
    linuxhost::UniqueFd m_file;
    uint64_t m_fileSize = 0;
    std::map<std::string, int32_t> m_titles;
};

}  // namespace metadata::parser
