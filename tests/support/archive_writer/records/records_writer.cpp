/*
 * Builds record files and their companions as byte vectors, so that a test can compare or damage
 * them before anything reaches the disk. BuildRecordFile drives the work: it appends a FrameHeader
 * and payload per frame, notes where each record began, then adds the index archive, its trailer
 * and the footer. The index encoders reproduce the Boost archive layouts by hand, while the titles
 * file goes through a real Boost XML archive. Integers are put out byte by byte, low byte first,
 * so the host's byte order does not matter. Frame times become local time of the process TZ, so a
 * test must fix the TZ before it compares bytes.
 */
#include "archive_writer/records/records_writer.h"

#include <array>
#include <fstream>
#include <stdexcept>

#include <boost/archive/xml_woarchive.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "platform/text/local_time.h"

namespace archive_writer {
namespace {

// Keeps the low 16 bits and drops the rest: 0x1234 gives 34 12.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Stored with the terminating NUL, hence the "sizeof - 1" (22 characters) wherever it is written.
constexpr char kSignature[] = "serialization::archive";

// Rounds towards minus infinity, where C++ division rounds towards zero. For -1 ms, -1 / 1000 is 0
// with a remainder and differing signs, so the result is -1; FrameHeader then gets -1 + 1000 = 999
// ms, never a negative millisecond field.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

LocalParts LocalTimeOf(int64_t utcSeconds) {
    linuxhost::CivilTime civil;
    linuxhost::UtcSecondsToLocal(utcSeconds, civil);
    return {civil.year, civil.month, civil.day, civil.hour, civil.minute, civil.second};
}

// The 256-entry table is built on the first call and kept. As the register starts at 0 and
// table[0] is 0, leading zero bytes leave it at 0; the usual CRC-32 with its inversions gives
// other values for the same bytes, so a library crc32 cannot simply replace this.
uint32_t TrailerCrc(const uint8_t* bytes, std::size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Fields are appended in file order, so the offsets in the trailing comments hold only while
// nothing is inserted or resized above them.
std::vector<uint8_t> FrameHeader(const FrameSpec& frame, uint32_t frameNumber, uint32_t totalFrames) {
    std::vector<uint8_t> out;
    // emptyRecord wins over a subtitle when both are set, in line with BuildRecordFile, which
    // stops after the header for such a frame.
    const uint32_t marker = frame.emptyRecord ? 5u : (frame.subtitle ? 0xFFFFFFFFu : 0u);
    Put32(out, marker);
    const int64_t seconds = FloorDiv(frame.utcMs, 1000);
    const LocalParts local = LocalTimeOf(seconds);
    Put16(out, static_cast<uint32_t>(local.year));
    Put16(out, static_cast<uint32_t>(local.month));
    Put16(out, static_cast<uint32_t>(local.day));
    Put16(out, static_cast<uint32_t>(local.hour));
    Put16(out, static_cast<uint32_t>(local.minute));
    Put16(out, static_cast<uint32_t>(local.second));
    Put16(out, static_cast<uint32_t>(frame.utcMs - seconds * 1000));
    Put16(out, 0);                   // not interpreted
    Put32(out, 0);                   // offset 20, not interpreted
    Put32(out, frameNumber);         // 24
    Put32(out, totalFrames);         // 28
    Put16(out, frame.color ? 1 : 0); // 32
    // The cast keeps the two's complement bits: a bias of -60 becomes 0xFFC4, stored as C4 FF. The
    // bias does not shift the local time written above.
    Put16(out, static_cast<uint16_t>(frame.bias));  // 34
    Put32(out, frame.width);         // 36
    Put32(out, frame.height);        // 40
    Put32(out, frame.format);        // 44
    Put32(out, static_cast<uint32_t>(frame.payload.size()));  // 48
    return out;
}

// Fixed-width layout of a Boost binary archive. Without rows it is 57 bytes long; the first item
// brings 5 more bytes of class information, and each row takes 17 (time 8, offset 8, key 1). Two
// rows thus give 57 + 5 + 34 = 96 bytes.
std::vector<uint8_t> EncodeBinaryIndex(const std::vector<IndexRow>& rows, bool boost174Shape) {
    std::vector<uint8_t> out;
    Put64(out, sizeof kSignature - 1);
    out.insert(out.end(), kSignature, kSignature + sizeof kSignature - 1);
    out.push_back(boost174Shape ? 18 : 17);
    out.push_back(0);
    // Sizes of int, long, float and double on the writing platform; long is the one that differs
    // between 64-bit Linux and Windows.
    const uint8_t sizes174[] = {4, 8, 4, 8};
    const uint8_t sizesWindows[] = {4, 4, 4, 8};
    const uint8_t* sizes = boost174Shape ? sizes174 : sizesWindows;
    out.insert(out.end(), sizes, sizes + 4);
    // The int 1 lets a reader of the archive check the byte order.
    Put32(out, 1);
    out.push_back(0);  // tracking
    Put32(out, 0);     // class version
    Put64(out, rows.size());
    Put32(out, 0);  // item version
    // Boost writes the tracking flag and version of a class when its first object appears, so an
    // empty vector must not carry them.
    if (!rows.empty()) {
        out.push_back(0);
        Put32(out, 0);
    }
    for (const IndexRow& row : rows) {
        Put64(out, static_cast<uint64_t>(row.time));
        Put64(out, row.offset);
        out.push_back(row.key ? 1 : 0);
    }
    return out;
}

// One signed length byte, then that many magnitude bytes, low byte first; the sign of the value
// sits in the length. 300 is 0x012C and gives 02 2C 01, -300 gives FE 2C 01, and 0 is a single 00
// byte.
void PutPortableInteger(std::vector<uint8_t>& out, int64_t value) {
    if (value == 0) {
        out.push_back(0);
        return;
    }
    // Negated in unsigned arithmetic, because negating the smallest int64_t as a signed value
    // would overflow.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::vector<uint8_t> bytes;
    while (magnitude != 0) {
        bytes.push_back(static_cast<uint8_t>(magnitude & 0xFF));
        magnitude >>= 8;
    }
    const int n = static_cast<int>(bytes.size());
    out.push_back(static_cast<uint8_t>(value < 0 ? -n : n));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Same sequence as the binary index, but without the table of type sizes and with variable-length
// integers: the signature length 22 is 01 16. The flags and the key byte are raw bytes and must
// not go through PutPortableInteger, which would turn 1 into 01 01.
std::vector<uint8_t> EncodePortableIndex(const std::vector<IndexRow>& rows) {
    std::vector<uint8_t> out;
    PutPortableInteger(out, sizeof kSignature - 1);
    out.insert(out.end(), kSignature, kSignature + sizeof kSignature - 1);
    PutPortableInteger(out, 17);
    out.push_back(0x00);  // flags: little-endian
    PutPortableInteger(out, 0);
    PutPortableInteger(out, 0);
    PutPortableInteger(out, static_cast<int64_t>(rows.size()));
    PutPortableInteger(out, 0);
    if (!rows.empty()) {
        PutPortableInteger(out, 0);
        PutPortableInteger(out, 0);
    }
    for (const IndexRow& row : rows) {
        PutPortableInteger(out, row.time);
        PutPortableInteger(out, static_cast<int64_t>(row.offset));
        out.push_back(row.key ? 1 : 0);
    }
    return out;
}

std::vector<uint8_t> Trailer(int32_t length, int32_t kind, bool wrongCrc) {
    std::vector<uint8_t> out;
    Put32(out, static_cast<uint32_t>(length));
    Put32(out, static_cast<uint32_t>(kind));
    Put32(out, 0xFAFAFAFAu);
    // The checksum covers the 12 bytes written so far, so the three fields must come first.
    uint32_t crc = TrailerCrc(out.data(), 12);
    // Flipping one bit guarantees a value that differs from the right one.
    if (wrongCrc) crc ^= 0x00010000u;
    Put32(out, crc);
    return out;
}

std::vector<uint8_t> Footer(uint32_t count, uint8_t closed) {
    std::vector<uint8_t> out;
    Put32(out, count);
    out.push_back(closed);
    return out;
}

// Offsets count from the start of the file, access prefix included. With the prefix and a first
// payload of 100 bytes, record 0 is at 8 and record 1 at 8 + 52 + 100 = 160.
std::vector<uint8_t> BuildRecordFile(const RecordFileSpec& spec, std::vector<IndexRow>* rowsOut) {
    std::vector<uint8_t> out;
    if (spec.accessCode) {
        Put32(out, 0x0000FFFFu);
        Put32(out, *spec.accessCode);
    }
    const auto total = static_cast<uint32_t>(spec.frames.size());
    std::vector<IndexRow> rows;
    for (std::size_t i = 0; i < spec.frames.size(); ++i) {
        const FrameSpec& frame = spec.frames[i];
        // Must come before the header is appended, while out.size() is still the start of this
        // record.
        rows.push_back(IndexRow{frame.utcMs, out.size(), frame.key});
        const std::vector<uint8_t> header =
            FrameHeader(frame, frame.frameNumber.value_or(static_cast<uint32_t>(i)), frame.totalFrames.value_or(total));
        out.insert(out.end(), header.begin(), header.end());
        if (frame.emptyRecord) continue;
        out.insert(out.end(), frame.payload.begin(), frame.payload.end());
        if (frame.subtitle) {
            Put32(out, static_cast<uint32_t>(frame.subtitle->size()));
            out.insert(out.end(), frame.subtitle->begin(), frame.subtitle->end());
        }
    }
    // Handed over before the torn exit, so the caller gets the rows even when no index is written.
    // Earlier contents of the vector are replaced.
    if (rowsOut) *rowsOut = rows;
    if (spec.torn) {
        // Cut half-way through the last payload: no index, no footer.
        const std::size_t lastPayload = spec.frames.empty() ? 0 : spec.frames.back().payload.size();
        out.resize(out.size() - lastPayload / 2);
        return out;
    }
    if (spec.index != IndexKind::None) {
        const std::vector<uint8_t> archive =
            spec.index == IndexKind::Binary ? EncodeBinaryIndex(rows, spec.boost174Shape) : EncodePortableIndex(rows);
        out.insert(out.end(), archive.begin(), archive.end());
        int32_t length = static_cast<int32_t>(archive.size());
        // At this point out ends with the archive, so the length is one more than all bytes ahead
        // of the trailer, and an index start computed from it falls before the file.
        if (spec.indexLengthTooBig) length = static_cast<int32_t>(out.size()) + 1;
        // The enum values go into the file as the kind field, so they must not be renumbered.
        const std::vector<uint8_t> trailer = Trailer(length, static_cast<int32_t>(spec.index), spec.wrongTrailerCrc);
        out.insert(out.end(), trailer.begin(), trailer.end());
    }
    const std::vector<uint8_t> footer = Footer(spec.footerCount.value_or(total), spec.closedFlag);
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

void WriteRecordFile(const std::string& path, const RecordFileSpec& spec, std::vector<IndexRow>* rows) {
    const std::vector<uint8_t> bytes = BuildRecordFile(spec, rows);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers opening and
    // writing.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// The result is size + 5 bytes long and depends on the arguments alone, so a test can build the
// same payload again to compare.
std::vector<uint8_t> SyntheticPayload(uint32_t seed, std::size_t size, bool key) {
    std::vector<uint8_t> out(size);
    // Xorshift never leaves state 0; the + 1 gives seed 0 the state 1, whose first output byte is
    // 0x21.
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state);
    }
    out.push_back(key ? 1 : 0);
    out.insert(out.end(), {'H', '2', '6', '4'});
    return out;
}

// Converts without the time zone, unlike LocalTimeOf, so the titles carry UTC while the frame
// headers carry local time.
std::string IsoBasic(int64_t utcSeconds) {
    const linuxhost::CivilTime c = linuxhost::SecondsToCivil(utcSeconds);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    return text;
}

namespace {

// The save side of the titles file, element for element.
struct NodeSaver {
    std::string timestamp;
    std::wstring text;
    template <class Archive>
    void serialize(Archive& archive, const unsigned) {
        archive& boost::serialization::make_nvp("Timestamp", timestamp);
        archive& boost::serialization::make_nvp("Text", text);
    }
};

// Borrows the spec by pointer, which must outlive the archive call. Count is written ahead of the
// Node elements; names and order are part of the file format.
struct StreamSaver {
    const TitlesStreamSpec* spec = nullptr;
    template <class Archive>
    void serialize(Archive& archive, const unsigned) {
        std::wstring id = spec->id;
        archive& boost::serialization::make_nvp("Id", id);
        int count = static_cast<int>(spec->nodes.size());
        archive& boost::serialization::make_nvp("Count", count);
        for (const TitlesNode& node : spec->nodes) {
            NodeSaver saver{IsoBasic(node.utcSeconds), node.text};
            archive& boost::serialization::make_nvp("Node", saver);
        }
    }
};

struct ChannelSaver {
    const std::vector<TitlesStreamSpec>* streams = nullptr;
    template <class Archive>
    void serialize(Archive& archive, const unsigned) {
        int count = static_cast<int>(streams->size());
        archive& boost::serialization::make_nvp("Count", count);
        for (const TitlesStreamSpec& stream : *streams) {
            StreamSaver saver{&stream};
            archive& boost::serialization::make_nvp("Stream", saver);
        }
    }
};

}  // namespace

// The archive has its own scope because its destructor writes the closing XML tag. The check after
// the scope therefore covers the complete document.
void WriteTitlesFile(const std::string& path, const std::vector<TitlesStreamSpec>& streams) {
    std::wofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    {
        boost::archive::xml_woarchive archive(out);
        ChannelSaver channel{&streams};
        archive << boost::serialization::make_nvp("Streams", channel);
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteCompanionFile(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const char zeros[16] = {};
    out.write(zeros, sizeof zeros);
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace archive_writer
