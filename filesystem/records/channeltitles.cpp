/*
 * Loads timed titles from an XML archive and finds those in force at a given moment. Nested
 * serializer classes mirror the file: a channel holds streams, a stream holds nodes, and each
 * stream is merged into the caller's ChannelTitles as soon as it has been read whole.
 * FindTitleText then searches every stream and joins the hits into one tagged text. Loading
 * expects the caller to hold the titles' lock, while the search takes it itself, so calling the
 * search with the lock held would deadlock.
 */
#include "filesystem/records/channeltitles.h"

#include <fstream>
#include <vector>

#include <boost/archive/xml_wiarchive.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "platform/text/text_convert.h"

namespace SentaraFileSystem {
namespace {

// Parses an ISO basic time or one of the library's special-value texts. A time that cannot be
// ordered (not-a-date-time) is refused: it would break the stream's ordering.
bool ParseTimestamp(const std::string& text, boost::posix_time::ptime& out) {
    using boost::posix_time::ptime;
    // These texts are compared first because they are ordered values and remain usable as map
    // keys: a title at "-infinity" is in force from the start until the stream's next node.
    if (text == "+infinity") {
        out = ptime(boost::date_time::pos_infin);
        return true;
    }
    if (text == "-infinity") {
        out = ptime(boost::date_time::neg_infin);
        return true;
    }
    if (text == "minimum-date-time") {
        out = ptime(boost::date_time::min_date_time);
        return true;
    }
    if (text == "maximum-date-time") {
        out = ptime(boost::date_time::max_date_time);
        return true;
    }
    try {
        out = boost::posix_time::from_iso_string(text);
    } catch (const std::exception&) {
        return false;
    }
    return !out.is_not_a_date_time();
}

// Thrown after a successful load, purely to leave the scope with an exception in flight.
struct LoadFinished {};

class NodeSerializer {
public:
    template <class Archive>
    void serialize(Archive& archive, const unsigned /*version*/) {
        archive& boost::serialization::make_nvp("Timestamp", m_timestamp);
        archive& boost::serialization::make_nvp("Text", m_text);
    }

    std::string m_timestamp;
    std::wstring m_text;
};

class StreamSerializer {
public:
    template <class Archive>
    void serialize(Archive& archive, const unsigned /*version*/) {
        archive& boost::serialization::make_nvp("Id", m_id);
        int count = 0;
        archive& boost::serialization::make_nvp("Count", count);
        for (int i = 0; i < count; ++i) {
            NodeSerializer node;
            archive& boost::serialization::make_nvp("Node", node);
            boost::posix_time::ptime time;
            // A node with an unusable time is skipped and reading goes on; of two nodes with the
            // same time the later one wins.
            if (ParseTimestamp(node.m_timestamp, time)) (*m_stream)[time] = node.m_text;
        }
    }

    std::wstring m_id;
    std::shared_ptr<TitlesStream> m_stream = std::make_shared<TitlesStream>();
};

class ChannelSerializer {
public:
    explicit ChannelSerializer(ChannelTitles& titles) : m_titles(titles) {}

    template <class Archive>
    void serialize(Archive& archive, const unsigned /*version*/) {
        int count = 0;
        archive& boost::serialization::make_nvp("Count", count);
        for (int i = 0; i < count; ++i) {
            StreamSerializer stream;
            archive& boost::serialization::make_nvp("Stream", stream);
            // This point is reached only after the whole stream has been read, so damage in the
            // middle of a stream drops that stream but keeps the ones before it. A repeated id
            // adds to the earlier stream, replacing texts at equal times.
            auto found = m_titles.streams.find(stream.m_id);
            if (found == m_titles.streams.end()) {
                m_titles.streams.emplace(stream.m_id, stream.m_stream);
            } else {
                for (const auto& [time, text] : *stream.m_stream) (*found->second)[time] = text;
            }
        }
    }

private:
    ChannelTitles& m_titles;
};

}  // namespace

void ChannelTitles::Clear() { streams.clear(); }

void LoadChannelTitles(ChannelTitles& titles, const std::string& path) {
    try {
        boost::system::error_code error;
        const auto status = boost::filesystem::status(path, error);
        if (error || !boost::filesystem::exists(status)) return;
        if (!boost::filesystem::is_regular_file(status)) return;
        const std::uintmax_t size = boost::filesystem::file_size(path, error);
        // Checked before the archive is opened, so an oversized file is never parsed.
        if (error || size > kMaxTitlesFileSize) return;
        std::wifstream in(path, std::ios::binary);
        if (!in) return;
        boost::archive::xml_wiarchive archive(in);
        ChannelSerializer channel(titles);
        archive >> boost::serialization::make_nvp("Streams", channel);
        // The archive checks the closing tag in its destructor, where a damaged tail would end the
        // process; with an exception in flight it skips that check.
        throw LoadFinished();
    } catch (const LoadFinished&) {
    } catch (...) {
        // A damaged file keeps what was merged before the damage.
    }
}

std::string FindTitleText(ChannelTitles& titles, const boost::posix_time::ptime& time) {
    std::lock_guard<std::mutex> guard(titles.lock);
    std::string text;
    for (const auto& [id, stream] : titles.streams) {
        if (!stream || stream->empty() || time.is_not_a_date_time()) continue;
        // upper_bound finds the first node later than the time, so the one before it is in force.
        // With nodes at 10:00 and 10:05, a time of 10:05 gives the second, 10:04 the first, and
        // 09:59 lands on begin() and gives none.
        auto after = stream->upper_bound(time);
        if (after == stream->begin()) continue;
        --after;
        const std::string title = linuxhost::WideToUtf8(after->second);
        // An empty text therefore ends the previous title without showing a new one.
        if (title.empty()) continue;
        text += '\x01';
        text += linuxhost::WideToUtf8(id);
        text += '\x02';
        text += title;
        text += '\x03';
        text += linuxhost::WideToUtf8(id);
        text += '\x04';
    }
    return text;
}

}  // namespace SentaraFileSystem
