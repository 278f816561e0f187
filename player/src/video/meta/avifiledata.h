#pragma once
// The description of a container file's cameras, streams and recorded periods that travels in the
// file's "comment" entry as a boost XML archive. The player only reads it.
#include <cstdint>
#include <string>
#include <vector>

#include "filesystem/catalogue/filesystemsettings.h"

namespace boost::serialization {
class access;
}  // namespace boost::serialization

namespace metadata {

struct RecordItem {
    std::vector<std::string> streams;  // names of the streams recorded in this period
    std::string start;                 // "%Y-%m-%dT%H-%M-%S[.ms]", UTC
    std::string end;

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& ar, unsigned int version);
};

struct CameraSettings {
    std::string lens;
    int32_t position = 0;
    int32_t display = 0;
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& ar, unsigned int version);
};

struct Watermark {
    struct Image {
        std::string data;
        std::string mime;
        double x = 0.0;
        double y = 0.0;
        double w = 0.0;
        double h = 0.0;
        double opacity = 0.0;

    private:
        friend class boost::serialization::access;
        template <class Archive>
        void serialize(Archive& ar, unsigned int version);
    };

    struct Text {
        std::string string;
        std::string font_name;
        int32_t font_size = 0;
        double opacity = 0.0;
        int32_t vertical_gap = 0;
        int32_t horizontal_gap = 0;
        double rotate_deg = 0.0;

    private:
        friend class boost::serialization::access;
        template <class Archive>
        void serialize(Archive& ar, unsigned int version);
    };

    Image image;
    Text text;

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& ar, unsigned int version);
};

struct AviCamData {
    std::string id;    // UTF-8
    std::string name;  // UTF-8; may be empty
    std::string time_zone;
    std::vector<std::string> video;
    std::vector<std::string> audio;
    std::vector<std::string> text;
    std::vector<std::string> track;
    std::vector<std::string> mask;
    std::vector<TITLES::TitleSettings> titles;
    std::vector<RecordItem> records;
    CameraSettings settings;
    std::vector<std::string> masque;
    std::vector<std::string> expose;

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& ar, unsigned int version);
};

struct AviFileData {
    std::string time_zone;
    std::vector<AviCamData> camera;
    Watermark watermark;

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& ar, unsigned int version);
};

// Reads the archive's "recinfo" object. False (with `data` left empty) when the text is not a
// readable archive of it; `error` then says why.
bool ReadAviFileData(const std::string& text, AviFileData& data, std::string& error);

}  // namespace metadata
