#pragma once
// Which stream of a media file to open: by title and container index (-1: the best of its kind).
#include <cstdint>
#include <string>

struct StreamInfo {
    std::string title;
    int32_t index = -1;

    // "Title: <title> Id: <index>"
    std::string ToString() const { return "Title: " + title + " Id: " + std::to_string(index); }
    bool operator==(const StreamInfo&) const = default;
};
