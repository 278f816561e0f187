#include "player/src/video/meta/avifiledata.h"

#include <cstddef>
#include <exception>
#include <sstream>
#include <utility>

#include <boost/archive/xml_iarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/version.hpp>
#include <boost/serialization/wrapper.hpp>

#include "misc/base/text_helpers.h"

BOOST_CLASS_VERSION(metadata::AviFileData, 2)
BOOST_CLASS_VERSION(metadata::AviCamData, 3)
BOOST_CLASS_VERSION(metadata::CameraSettings, 1)
BOOST_CLASS_VERSION(metadata::RecordItem, 0)
BOOST_CLASS_VERSION(metadata::Watermark, 0)
BOOST_CLASS_VERSION(metadata::Watermark::Image, 0)
BOOST_CLASS_VERSION(metadata::Watermark::Text, 0)
BOOST_CLASS_VERSION(TITLES::TitleSettings, 2)

namespace {

// The archive checks an end tag by reading the expected name at the index of the length of the name
// it found, past the end of a shorter expected name. Every name handed to it is therefore followed
// by zeros, and texts with longer end-tag names are refused before reading.
constexpr std::size_t kMaxEndTagLength = 100;

template <std::size_t N>
struct TagName {
    char text[N + kMaxEndTagLength + 1] = {};
    constexpr TagName(const char (&name)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
    }
};

template <TagName Name, class Archive, class T>
void Load(Archive& ar, T& value) {
    ar >> boost::serialization::make_nvp(Name.text, value);
}

// Reads a vector in the boost collection layout ("count", "item_version", one "item" each) one
// element at a time. The stock loader sizes the vector from "count" first, so a forged count in a
// file's comment would allocate without bound; here every element must be present in the text.
template <class T>
class CollectionLoader : public boost::serialization::wrapper_traits<CollectionLoader<T>> {
public:
    explicit CollectionLoader(std::vector<T>& items) : m_items(items) {}

    template <class Archive>
    void serialize(Archive& ar, unsigned int /*version*/) {
        boost::serialization::collection_size_type count;
        Load<"count">(ar, count);
        if (boost::archive::library_version_type(3) < ar.get_library_version()) {
            boost::serialization::item_version_type itemVersion(0);
            Load<"item_version">(ar, itemVersion);
        }
        m_items.clear();
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            T item{};
            Load<"item">(ar, item);
            m_items.push_back(std::move(item));
            ar.reset_object_address(&m_items.back(), &item);
        }
    }

private:
    std::vector<T>& m_items;
};

template <TagName Name, class Archive, class T>
void LoadCollection(Archive& ar, std::vector<T>& items) {
    CollectionLoader<T> loader(items);
    ar >> boost::serialization::make_nvp(Name.text, loader);
}

// No zero bytes (the archive compares names up to a zero) and no end tag longer than the padding.
bool SafeForArchive(const std::string& text) {
    if (text.find('\0') != std::string::npos) return false;
    for (std::size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 2)) {
        const std::size_t close = text.find('>', at + 2);
        const std::size_t length = (close == std::string::npos ? text.size() : close) - (at + 2);
        if (length > kMaxEndTagLength) return false;
    }
    return true;
}

}  // namespace

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, TITLES::TitleSettings& t, const unsigned int version) {
    Load<"font_name">(ar, t.font_name);
    Load<"font_size">(ar, t.font_size);
    Load<"font_color">(ar, t.font_color);
    if (version >= 1) {
        Load<"font_style">(ar, t.font_style);
        Load<"background_color">(ar, t.background_color);
    }
    if (version >= 2) {
        uint16_t opacity = 0;
        Load<"background_opacity">(ar, opacity);
        t.background_opacity = static_cast<uint8_t>(opacity);
    }
    Load<"x">(ar, t.x);
    Load<"y">(ar, t.y);
    Load<"w">(ar, t.w);
    Load<"h">(ar, t.h);
    Load<"title_name">(ar, t.title_name);
    Load<"title_id">(ar, t.title_id);
    // Stored in the 8-bit code page, held as UTF-8.
    t.font_name = AnsiToUtf8(t.font_name);
    t.background_color = AnsiToUtf8(t.background_color);
    t.title_name = AnsiToUtf8(t.title_name);
    t.title_id = AnsiToUtf8(t.title_id);
}

}  // namespace boost::serialization

namespace metadata {

template <class Archive>
void RecordItem::serialize(Archive& ar, unsigned int /*version*/) {
    LoadCollection<"streams">(ar, streams);
    Load<"start">(ar, start);
    Load<"end">(ar, end);
}

template <class Archive>
void CameraSettings::serialize(Archive& ar, unsigned int version) {
    Load<"lens">(ar, lens);
    Load<"position">(ar, position);
    Load<"display">(ar, display);
    if (version >= 1) {
        Load<"x">(ar, x);
        Load<"y">(ar, y);
        Load<"w">(ar, w);
        Load<"h">(ar, h);
    }
}

template <class Archive>
void Watermark::Image::serialize(Archive& ar, unsigned int /*version*/) {
    Load<"data">(ar, data);
    Load<"mime">(ar, mime);
    Load<"x">(ar, x);
    Load<"y">(ar, y);
    Load<"w">(ar, w);
    Load<"h">(ar, h);
    Load<"opacity">(ar, opacity);
}

template <class Archive>
void Watermark::Text::serialize(Archive& ar, unsigned int /*version*/) {
    Load<"string">(ar, string);
    Load<"font_name">(ar, font_name);
    Load<"font_size">(ar, font_size);
    Load<"opacity">(ar, opacity);
    Load<"vertical_gap">(ar, vertical_gap);
    Load<"horizontal_gap">(ar, horizontal_gap);
    Load<"rotate_deg">(ar, rotate_deg);
}

template <class Archive>
void Watermark::serialize(Archive& ar, unsigned int /*version*/) {
    Load<"image">(ar, image);
    Load<"text">(ar, text);
}

template <class Archive>
void AviCamData::serialize(Archive& ar, unsigned int version) {
    Load<"id">(ar, id);
    Load<"name">(ar, name);
    if (version == 2) Load<"time_zone">(ar, time_zone);
    LoadCollection<"video">(ar, video);
    LoadCollection<"audio">(ar, audio);
    LoadCollection<"text">(ar, text);
    if (version >= 3) {
        LoadCollection<"track">(ar, track);
        LoadCollection<"mask">(ar, mask);
    }
    LoadCollection<"titles">(ar, titles);
    LoadCollection<"records">(ar, records);
    if (version >= 1) Load<"settings">(ar, settings);
    if (version >= 3) {
        LoadCollection<"masque">(ar, masque);
        LoadCollection<"expose">(ar, expose);
    }
}

template <class Archive>
void AviFileData::serialize(Archive& ar, unsigned int version) {
    if (version >= 1) Load<"time_zone">(ar, time_zone);
    LoadCollection<"camera">(ar, camera);
    if (version >= 2) Load<"watermark">(ar, watermark);
}

bool ReadAviFileData(const std::string& text, AviFileData& data, std::string& error) {
    if (!SafeForArchive(text)) {
        error = "zero byte or over-long end tag";
        data = AviFileData();
        return false;
    }
    std::istringstream stream(text);
    AviFileData read;
    try {
        boost::archive::xml_iarchive archive(stream);
        archive >> boost::serialization::make_nvp("recinfo", read);
        // The archive's destructor parses the closing tag and throws when the text ends inside it,
        // which would end the process. What follows "recinfo" adds nothing, so it is not read.
        stream.setstate(std::ios::failbit);
    } catch (const std::exception& e) {
        error = e.what();
        data = AviFileData();
        return false;
    } catch (...) {
        error = "unknown error";
        data = AviFileData();
        return false;
    }
    data = std::move(read);
    return true;
}

}  // namespace metadata
