#pragma once
// Byte helpers shared by the network-object tests.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "netstream.h"
#include "vectorstreambuf.h"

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

}  // namespace nettest
