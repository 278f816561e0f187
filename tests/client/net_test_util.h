#pragma once
// Byte helpers shared by the network-object tests.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "misc/files/cfilebuffered.h"
#include "misc/files/netstream.h"
#include "platform/text/text_convert.h"
#include "client/vectorstreambuf.h"

namespace nettest {

// "01 0a FF" -> bytes; blanks and line breaks are ignored.
inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        }
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Runs `write` against an output net stream and returns what it wrote.
template <class Write>
std::vector<uint8_t> Written(Write&& write) {
    std::vector<uint8_t> bytes;
    VectorOStreamBuf buffer(bytes);
    Platform::ONetStreamImpl stream(&buffer);
    write(stream);
    return bytes;
}

// Runs `read` against an input net stream over the bytes.
template <class Read>
void ReadFrom(const std::vector<uint8_t>& bytes, Read&& read) {
    VectorIStreamBuf buffer(bytes);
    Platform::INetStream stream(&buffer, nullptr);
    read(stream);
}

// A record file on disk, opened the way the archive's frame readers open one; removed at the end.
class RecordFileOnDisk {
public:
    explicit RecordFileOnDisk(const std::string& tag)
        : m_path(std::filesystem::temp_directory_path() / ("netrecord_" + std::to_string(::getpid()) + "_" + tag)) {}
    ~RecordFileOnDisk() {
        m_file.reset();
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
    RecordFileOnDisk(const RecordFileOnDisk&) = delete;
    RecordFileOnDisk& operator=(const RecordFileOnDisk&) = delete;

    // Writes the bytes (replacing earlier ones) and opens them for reading from the start.
    CFileBuffered& Open(const std::vector<uint8_t>& bytes) {
        m_file.reset();
        std::ofstream(m_path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        m_file = std::make_unique<CFileBuffered>(1048576, 1048576, 0, false);
        m_file->Open(linuxhost::Utf8ToWide(m_path.string()), Platform::IO::File::ModeReadExisting);
        return *m_file;
    }

private:
    std::filesystem::path m_path;
    std::unique_ptr<CFileBuffered> m_file;
};

}  // namespace nettest
