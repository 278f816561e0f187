/*
 * Converts masking trajectories to and from a nested binary format in which a field is a two-byte
 * id, a five-byte header (type and payload length) and the payload, while array elements carry
 * only the header. Serialize turns the map into raw structs, and the array writers then emit them
 * with sizes computed beforehand, because a length precedes its payload. Deserialize goes the
 * other way: the parse loops read headers and hand each payload to a parser object, which must
 * report the payload length so that the loops keep count. Writing throws when sizes disagree;
 * reading throws on a wrong root id but otherwise keeps what a short input holds.
 */
#include "filesystem/masking/maskingbinaryformat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "filesystem/masking/masking_log.h"
#include "filesystem/masking/maskingjson.h"

using namespace MaskingStrings;

namespace MaskingBinaryFormat {

// Ids.

bool operator==(const UuidT& a, const UuidT& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// Compares the numeric parts first and the last eight bytes as unsigned, which gives the same
// order as comparing the texts from UuidToText. It is not the order of the stored bytes, where the
// first three parts are little-endian.
bool operator<(const UuidT& a, const UuidT& b) {
    if (a.data1 != b.data1) return a.data1 < b.data1;
    if (a.data2 != b.data2) return a.data2 < b.data2;
    if (a.data3 != b.data3) return a.data3 < b.data3;
    return std::memcmp(a.data4, b.data4, sizeof a.data4) < 0;
}

bool IsNil(const UuidT& id) { return id == UuidT{}; }

// The text is 36 characters plus the terminator, so 40 bytes are enough. Digits come out in lower
// case: an id that was parsed from upper-case text does not return to its original spelling.
std::string UuidToText(const UuidT& id) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", id.data1, id.data2,
                  id.data3, id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5],
                  id.data4[6], id.data4[7]);
    return text;
}

// Accepts upper and lower case but no braces or other decoration. The id is assigned only after
// the whole text has been checked, so a failed call leaves the caller's value as it was.
bool UuidFromText(const std::string& text, UuidT& id) {
    if (text.size() != 36) return false;
    uint8_t digits[32];
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // With 36 characters and hyphens required at these four places, exactly 32 digits remain,
        // which is the size of the digits array.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
            continue;
        }
        if (c >= '0' && c <= '9') digits[n++] = static_cast<uint8_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digits[n++] = static_cast<uint8_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digits[n++] = static_cast<uint8_t>(c - 'A' + 10);
        else return false;
    }
    // Builds a number from hex digits, most significant first: the digits 3 and f give 3 * 16 + 15
    // = 63.
    auto number = [&digits](std::size_t from, std::size_t count) {
        uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i) value = value * 16 + digits[from + i];
        return value;
    };
    id.data1 = number(0, 8);
    id.data2 = static_cast<uint16_t>(number(8, 4));
    id.data3 = static_cast<uint16_t>(number(12, 4));
    for (std::size_t i = 0; i < 8; ++i) id.data4[i] = static_cast<uint8_t>(number(16 + 2 * i, 2));
    return true;
}

// Stores the first three parts little-endian and the last eight bytes unchanged. A data1 of
// 0x00112233 becomes 33 22 11 00, so the stored bytes do not read like the text form.
// UuidFromBytes must mirror any change here.
void UuidToBytes(const UuidT& id, uint8_t out[16]) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(id.data1 >> (8 * i));
    out[4] = static_cast<uint8_t>(id.data2);
    out[5] = static_cast<uint8_t>(id.data2 >> 8);
    out[6] = static_cast<uint8_t>(id.data3);
    out[7] = static_cast<uint8_t>(id.data3 >> 8);
    std::memcpy(out + 8, id.data4, 8);
}

UuidT UuidFromBytes(const uint8_t in[16]) {
    UuidT id;
    // The bytes are widened before shifting: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would not fit the signed type.
    id.data1 = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
               static_cast<uint32_t>(in[3]) << 24;
    id.data2 = static_cast<uint16_t>(in[4] | in[5] << 8);
    id.data3 = static_cast<uint16_t>(in[6] | in[7] << 8);
    std::memcpy(id.data4, in + 8, 8);
    return id;
}

// Exceptions.

SerializationWrongSizeException::SerializationWrongSizeException(uint64_t declaredSize, uint64_t realSize,
                                                                 const std::string& procName)
    : m_text("MaskingBinaryFormat::SerializationWrongSizeException declaratedSize:" + std::to_string(declaredSize) +
             " realSize:" + std::to_string(realSize) + " procName:" + procName) {}

// Writing.

std::size_t OutStream::WriteBytes(const void* data, std::size_t n) {
    m_bytes.append(static_cast<const char*>(data), n);
    return n;
}

// The length counts the payload only, without these five bytes or a preceding id, and is stored
// little-endian: 300 is written as 2c 01 00 00.
std::size_t OutStream::WriteHeader(uint8_t type, uint32_t length) {
    uint8_t bytes[5] = {type, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    return WriteBytes(bytes, sizeof bytes);
}

std::size_t OutStream::WriteId(uint16_t id) {
    uint8_t bytes[2] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
    return WriteBytes(bytes, sizeof bytes);
}

namespace Writer {

// Writes one complete field and returns its full size, payload plus 7 (two for the id, five for
// the header). Callers add these results up and compare them with the sizes they announced.
uint64_t WriteFixed(OutStream& stream, uint16_t id, const void* value, uint32_t width) {
    uint64_t count = stream.WriteId(id);
    count += stream.WriteHeader(TypeFixed, width);
    count += stream.WriteBytes(value, width);
    if (count != width + 7u) throw SerializationWrongSizeException(width, count - 7, "MaskingBinaryFormat::Writer::Write");
    return count;
}

namespace {

// Writes the array in two passes, because the header with the total length comes before the
// elements. The writer must therefore report the same Count and Size in both passes. If an
// exception is thrown after the first pass, the stream already holds part of the array.
uint64_t WriteArrayChecked(OutStream& stream, uint16_t id, const ArrayWritter& writer, bool checkElements,
                           const char* procName) {
    uint64_t total = 0;
    const std::size_t count = writer.Count();
    // Each element costs its payload plus a five-byte header. Two boxes of 75 bytes give a total
    // of 160.
    for (std::size_t i = 0; i < count; ++i) total += writer.Size(i) + 5;
    // The length field has 32 bits, so a larger total is refused here, before anything of this
    // array is written.
    if (total > UINT32_MAX) throw SerializationWrongSizeException(total, 0, procName);
    uint64_t written = stream.WriteId(id);
    written += stream.WriteHeader(TypeArray, static_cast<uint32_t>(total));
    for (std::size_t i = 0; i < writer.Count(); ++i) {
        const uint64_t size = writer.Size(i);
        uint64_t element = stream.WriteHeader(writer.ElementType(), static_cast<uint32_t>(size));
        element += writer.Write(stream, i);
        if (checkElements && element != size + 5) throw SerializationWrongSizeException(size, element - 5, procName);
        written += element;
    }
    // The extra 7 are the array's own id and header, which its length field does not include. This
    // check runs for root arrays too, where the check of single elements is off.
    if (written != total + 7) throw SerializationWrongSizeException(total, written - 7, procName);
    return written;
}

}  // namespace

uint64_t WriteArray(OutStream& stream, uint16_t id, const ArrayWritter& writer) {
    return WriteArrayChecked(stream, id, writer, true, "MaskingBinaryFormat::Writer::WriteArray");
}

uint64_t WriteRootArray(OutStream& stream, uint16_t id, const ArrayWritter& writer) {
    return WriteArrayChecked(stream, id, writer, false, "MaskingBinaryFormat::Writer::WriteRootArray");
}

}  // namespace Writer

// Reading.

std::size_t InStream::ReadBytes(void* buffer, std::size_t n) {
    const std::size_t take = std::min(n, m_size - m_pos);
    if (take) std::memcpy(buffer, m_data + m_pos, take);
    m_pos += take;
    return take;
}

// The minimum is taken in 64 bits before narrowing, so a huge length stops at the end of the
// stream even where size_t is smaller.
void InStream::Skip(uint64_t n) { m_pos += static_cast<std::size_t>(std::min<uint64_t>(n, m_size - m_pos)); }

namespace {

// When the stream runs out, the rest of the target keeps what the caller put there. Callers
// therefore fill the buffer with defaults first.
void ReadExact(InStream& stream, void* target, std::size_t width, const char* typeName) {
    const std::size_t got = stream.ReadBytes(target, width);
    if (got < width) {
        stream.Skip(width - got);
        Masking::Log(Masking::LogLevel::Warning, "ReadBinary for type:%s, skipped:%d bytes", typeName,
                     static_cast<int>(width - got));
    }
}

}  // namespace

uint16_t ReadId(InStream& stream) {
    uint8_t bytes[2] = {0, 0};
    ReadExact(stream, bytes, 2, "MaskingStrings::BinaryIds");
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

Header ReadHeader(InStream& stream) {
    // The preset type marks a header of which nothing could be read. Length bytes that are missing
    // count as zero.
    uint8_t bytes[5] = {TypeUnread, 0, 0, 0, 0};
    ReadExact(stream, bytes, 5, "MaskingBinaryFormat::Header");
    Header header;
    header.type = bytes[0];
    header.length = static_cast<uint32_t>(bytes[1]) | static_cast<uint32_t>(bytes[2]) << 8 |
                    static_cast<uint32_t>(bytes[3]) << 16 | static_cast<uint32_t>(bytes[4]) << 24;
    return header;
}

// Reads a value into a target of fixed width and returns the declared length, not the number of
// bytes stored, so the caller's count stays in step with the format. A value of another type is
// skipped and leaves zeros.
uint64_t ReadValue(InStream& stream, const Header& header, void* target, std::size_t width, uint8_t expectedType,
                   const char* typeName) {
    std::memset(target, 0, width);
    if (header.type != expectedType) {
        stream.Skip(header.length);
        return header.length;
    }
    // Widths need not match. A two-byte payload read into four bytes leaves the upper two zero,
    // which in little-endian keeps the unsigned value; an eight-byte payload gives its first four
    // bytes and the rest is skipped.
    const std::size_t take = std::min<std::size_t>(header.length, width);
    ReadExact(stream, target, take, typeName);
    if (header.length > width) stream.Skip(header.length - width);
    return header.length;
}

// Reads an array element together with its header. The consumed count is set in both outcomes, so
// a caller can go on to the next element after a false result, for which the row is zeroed.
bool ReadFixedElement(InStream& stream, void* row, std::size_t width, uint8_t expectedType, const char* typeName,
                      uint64_t& consumed) {
    const Header header = ReadHeader(stream);
    consumed = static_cast<uint64_t>(header.length) + 5;
    if (header.type != expectedType) {
        std::memset(row, 0, width);
        stream.Skip(header.length);
        return false;
    }
    ReadValue(stream, header, row, width, expectedType, typeName);
    return true;
}

// Reads fields until the declared length is used up. The parser must consume the payload and
// return its length; the 7 added here cover the id and header. A box of 75 bytes ends after five
// fields of 15.
uint64_t ParseObject(InStream& stream, ObjectParser& parser, uint64_t length) {
    if (length == 0) return 0;
    uint64_t consumed = 0;
    // A length the bytes do not hold ends with the stream, not with empty records.
    while (consumed < length && !stream.AtEnd()) {
        const uint16_t id = ReadId(stream);
        const Header header = ReadHeader(stream);
        consumed += parser.Parse(stream, id, header) + 7;
    }
    return consumed;
}

// Works like ParseObject, but elements have no id, so only the five header bytes are added to each
// payload.
uint64_t ParseArray(InStream& stream, ArrayParser& parser, uint64_t length) {
    if (length == 0) return 0;
    uint64_t consumed = 0;
    while (consumed < length && !stream.AtEnd()) {
        const Header header = ReadHeader(stream);
        consumed += parser.Parse(stream, header) + 5;
    }
    return consumed;
}

// An input too short for an id, including an empty one, throws just as a wrong id does. Once the
// id has matched, an input that ends early yields the elements found so far instead of an
// exception.
uint64_t ParseRootArray(InStream& stream, uint16_t expectedId, ArrayParser& parser) {
    if (stream.Left() < 2 || ReadId(stream) != expectedId) throw ReadFormatException();
    const Header header = ReadHeader(stream);
    return ParseArray(stream, parser, header.length) + 7;
}

}  // namespace MaskingBinaryFormat

using namespace MaskingBinaryFormat;
using Raw = ExportMaskingBinarySerializer;

namespace {
// Up to and including this many boxes, Deserialize logs the full JSON text; from 257 on it logs
// only the counts.
constexpr std::size_t kMaxLoggedBoxes = 256;
}  // namespace

// An empty text is accepted silently and gives a default id. Any other text that is not a uuid
// gives an empty id as well, but leaves an error in the log.
MaskingBinaryFormat::UuidT ParseObjectId(const std::string& text) {
    UuidT id;
    if (text.empty()) return id;
    if (!UuidFromText(text, id)) {
        Masking::Log(Masking::LogLevel::Error, "%s is not uuid", text.c_str());
        return UuidT{};
    }
    return id;
}

namespace {

// Receives a filter's parameters and puts them into the raw struct. The has flags record that a
// value was given, so a delta or color of 0 is still written to the file, while one never set is
// left out. Other ids are ignored.
class BinaryParamsWriter final : public ParamsWriter {
public:
    explicit BinaryParamsWriter(Raw::TrajectoryRawData& raw) : m_raw(raw) {}
    void WriteInt(BinaryIds id, int32_t value) override {
        if (id == Delta) {
            m_raw.hasDelta = true;
            m_raw.delta = value;
        } else if (id == Color) {
            m_raw.hasColor = true;
            m_raw.color = value;
        }
    }
    void WriteEnum(BinaryIds id, BinaryIds value) override {
        if (id == Filter) {
            // Values other than the two named ones fall back to Color, and for the mode below to
            // Hidden.
            m_raw.algorithm = value == Bluring ? Raw::Algorithm::Bluring
                              : value == Kuwahara ? Raw::Algorithm::Kuwahara
                                                  : Raw::Algorithm::Color;
        } else if (id == Mode) {
            m_raw.mode = value == Inverted ? Raw::Mode::Inverted : Raw::Mode::Hidden;
        }
    }

private:
    Raw::TrajectoryRawData& m_raw;
};

// The counterpart of BinaryParamsWriter: it answers the filter reader's questions from the raw
// struct. The parser casts stored numbers to the enums without checking them, and the fallbacks to
// Color and Hidden here turn unknown ones into known values. It keeps a reference, so the raw
// struct must outlive it.
class BinaryParamsReader final : public ParamsReader {
public:
    explicit BinaryParamsReader(const Raw::TrajectoryRawData& raw) : m_raw(raw) {}
    ParamsEnum ReadEnum(BinaryIds id) override {
        if (id == Filter) {
            return {true, m_raw.algorithm == Raw::Algorithm::Bluring    ? Bluring
                          : m_raw.algorithm == Raw::Algorithm::Kuwahara ? Kuwahara
                                                                        : Color};
        }
        if (id == Mode) return {true, m_raw.mode == Raw::Mode::Inverted ? Inverted : Hidden};
        return {false, Empty};
    }
    ParamsInt ReadInt(BinaryIds id) override {
        if (id == Delta) return {m_raw.hasDelta, m_raw.delta};
        if (id == Color) return {m_raw.hasColor, m_raw.color};
        return {false, 0};
    }

private:
    const Raw::TrajectoryRawData& m_raw;
};

// The size of T decides the width in the file: an int32_t takes 4 + 7 = 11 bytes and a double 8 +
// 7 = 15. Changing the type of a raw field thus changes the format and the sums in TrajectorySize.
template <typename T>
uint64_t WriteValue(OutStream& stream, uint16_t id, T value) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // the host is little-endian, as the format
    return Writer::WriteFixed(stream, id, bytes, sizeof(T));
}

class BoxesWritter final : public ArrayWritter {
public:
    explicit BoxesWritter(const std::vector<Raw::BoxRawData>& boxes) : m_boxes(boxes) {}
    uint64_t Write(OutStream& stream, std::size_t index) const override {
        const Raw::BoxRawData& box = m_boxes.at(index);
        uint64_t count = WriteValue(stream, Time, box.time);
        count += WriteValue(stream, X, box.x);
        count += WriteValue(stream, Y, box.y);
        count += WriteValue(stream, W, box.w);
        count += WriteValue(stream, H, box.h);
        return count;
    }
    uint64_t Size(std::size_t index) const override {
        if (index >= m_boxes.size()) throw std::out_of_range("BoxesWritter::Size");
        // Five fields of 2 + 5 + 8 bytes each. TrajectorySize uses 80 for the same box, with the
        // element header included, so a new box field needs both numbers changed.
        return 75;
    }
    std::size_t Count() const override { return m_boxes.size(); }
    uint8_t ElementType() const override { return TypeObject; }

private:
    const std::vector<Raw::BoxRawData>& m_boxes;
};

// Writes the fields of one trajectory without an element header. The bytes written must add up to
// TrajectorySize minus 5, so a field added or made optional here has to be counted there too.
uint64_t WriteTrajectory(OutStream& stream, const Raw::TrajectoryRawData& raw) {
    uint8_t id[16];
    UuidToBytes(raw.objId, id);
    uint64_t count = Writer::WriteFixed(stream, ObjId, id, 16);
    // The comment is written by hand because WriteFixed would mark it as a fixed value, and the
    // parser accepts only the text type for it. An empty comment still takes 7 bytes.
    uint64_t comment = stream.WriteId(Comment);
    comment += stream.WriteHeader(TypeText, static_cast<uint32_t>(raw.comment.size()));
    comment += stream.WriteBytes(raw.comment.data(), raw.comment.size());
    if (comment != raw.comment.size() + 7)
        throw SerializationWrongSizeException(raw.comment.size(), comment - 7, "MaskingBinaryFormat::Writer::Write");
    count += comment;
    count += WriteValue(stream, Mode, static_cast<int32_t>(raw.mode));
    count += WriteValue(stream, Filter, static_cast<int32_t>(raw.algorithm));
    if (raw.hasDelta) count += WriteValue(stream, Delta, raw.delta);
    if (raw.hasColor) count += WriteValue(stream, Color, raw.color);
    count += Writer::WriteArray(stream, Boxes, BoxesWritter(raw.boxes));
    return count;
}

class TrajectoriesWritter final : public ArrayWritter {
public:
    explicit TrajectoriesWritter(const Raw::TrajectoryesRawData& list) : m_list(list) {}
    uint64_t Write(OutStream& stream, std::size_t index) const override {
        return WriteTrajectory(stream, m_list.at(index));
    }
    // TrajectorySize includes the five-byte element header, which WriteArrayChecked adds itself.
    // That function asks for the size twice, once for the total and once for the element's header.
    uint64_t Size(std::size_t index) const override { return Raw::TrajectorySize(m_list.at(index)) - 5; }
    std::size_t Count() const override { return m_list.size(); }
    uint8_t ElementType() const override { return TypeObject; }

private:
    const Raw::TrajectoryesRawData& m_list;
};

// Fills one box from its fields, in whatever order they come. A field that is absent leaves the
// box's initial value, and an unknown id is skipped by its length, so extra fields do not disturb
// the rest.
class BoxParser final : public ObjectParser {
public:
    explicit BoxParser(Raw::BoxRawData& box) : m_box(box) {}
    uint64_t Parse(InStream& stream, uint16_t id, const Header& header) override {
        switch (id) {
            case Time: return ReadValue(stream, header, &m_box.time, 8, TypeFixed, "uint64_t");
            case X: return ReadValue(stream, header, &m_box.x, 8, TypeFixed, "double");
            case Y: return ReadValue(stream, header, &m_box.y, 8, TypeFixed, "double");
            case W: return ReadValue(stream, header, &m_box.w, 8, TypeFixed, "double");
            case H: return ReadValue(stream, header, &m_box.h, 8, TypeFixed, "double");
            default: stream.Skip(header.length); return header.length;
        }
    }

private:
    Raw::BoxRawData& m_box;
};

class BoxesParser final : public ArrayParser {
public:
    explicit BoxesParser(std::vector<Raw::BoxRawData>& boxes) : m_boxes(boxes) {}
    // Every element adds a box, even one of length zero, which keeps its initial values.
    uint64_t Parse(InStream& stream, const Header& header) override {
        Raw::BoxRawData box;
        BoxParser parser(box);
        const uint64_t consumed = ParseObject(stream, parser, header.length);
        m_boxes.push_back(box);
        return consumed;
    }

private:
    std::vector<Raw::BoxRawData>& m_boxes;
};

class TrajectoryParser final : public ObjectParser {
public:
    explicit TrajectoryParser(Raw::TrajectoryRawData& raw) : m_raw(raw) {}
    uint64_t Parse(InStream& stream, uint16_t id, const Header& header) override {
        // The enums are read through a four-byte integer, matching how WriteTrajectory stores
        // them, so the read does not depend on the size of the enum types.
        int32_t value = 0;
        switch (id) {
            case Filter:
                ReadValue(stream, header, &value, 4, TypeFixed, "ExportMaskingBinarySerializer::Algorithm::Values");
                m_raw.algorithm = static_cast<Raw::Algorithm::Values>(value);
                return header.length;
            case Mode:
                ReadValue(stream, header, &value, 4, TypeFixed, "ExportMaskingBinarySerializer::Mode::Values");
                m_raw.mode = static_cast<Raw::Mode::Values>(value);
                return header.length;
            case Delta:
                // The field's presence alone sets the flag. If its type is not the expected one,
                // the value is 0 but still counts as given.
                m_raw.hasDelta = true;
                return ReadValue(stream, header, &m_raw.delta, 4, TypeFixed, "int");
            case Color:
                m_raw.hasColor = true;
                return ReadValue(stream, header, &m_raw.color, 4, TypeFixed, "int");
            case Comment:
                if (header.type != TypeText) {
                    m_raw.comment.clear();
                    stream.Skip(header.length);
                } else {
                    // Never more than the bytes that are there.
                    m_raw.comment.assign(std::min<std::size_t>(header.length, stream.Left()), '\0');
                    stream.ReadBytes(m_raw.comment.data(), m_raw.comment.size());
                }
                // The declared length is returned even when fewer bytes were left. The stream is
                // then at its end, and the parse loops stop for that reason.
                return header.length;
            case Boxes: {
                // Boxes are appended to the trajectory's list, so a second field with this id adds
                // to the first instead of replacing it.
                BoxesParser parser(m_raw.boxes);
                return ParseArray(stream, parser, header.length);
            }
            case ObjId: {
                // ReadValue clears all 16 bytes first, so an id that is short or of the wrong type
                // ends in zeros rather than leftover memory.
                uint8_t bytes[16];
                ReadValue(stream, header, bytes, 16, TypeFixed, "MaskingBinaryFormat::UuidT");
                m_raw.objId = UuidFromBytes(bytes);
                return header.length;
            }
            default: stream.Skip(header.length); return header.length;
        }
    }

private:
    Raw::TrajectoryRawData& m_raw;
};

class TrajectoriesParser final : public ArrayParser {
public:
    explicit TrajectoriesParser(Raw::TrajectoryesRawData& list) : m_list(list) {}
    uint64_t Parse(InStream& stream, const Header& header) override {
        Raw::TrajectoryRawData raw;
        TrajectoryParser parser(raw);
        const uint64_t consumed = ParseObject(stream, parser, header.length);
        // Moved, because a trajectory can carry a long list of boxes.
        m_list.push_back(std::move(raw));
        return consumed;
    }

private:
    Raw::TrajectoryesRawData& m_list;
};

}  // namespace

// Size of a trajectory as an array element, worked out without writing it. The constant 52 is the
// id field (23), the comment's id and header (7), and mode and filter (11 each). With an empty
// comment, a color and two boxes: 52 + 11 + 7 + 160 = 230, plus 5 for the element header gives
// 235.
uint64_t ExportMaskingBinarySerializer::TrajectorySize(const TrajectoryRawData& raw) {
    const uint64_t base = 52 + raw.comment.size();
    const uint64_t withOptional = base + (raw.hasDelta ? 11 : 0) + (raw.hasColor ? 11 : 0);
    const uint64_t total = withOptional + 7 + 80 * static_cast<uint64_t>(raw.boxes.size());
    // Six lines per trajectory and file: kept for tracing only.
    if (Masking::Enabled(Masking::LogLevel::Detail)) {
        Masking::Log(Masking::LogLevel::Detail, "CalcSize id+ comment+ mode + filter = %d", static_cast<int>(base));
        Masking::Log(Masking::LogLevel::Detail, "CalcSize id+ comment+ mode + filter + color | delta = %d",
                     static_cast<int>(withOptional));
        Masking::Log(Masking::LogLevel::Detail,
                     "CalcSize id+ comment+ mode + filter + color | delta + boxesSize = %d", static_cast<int>(total));
    }
    return total + 5;
}

// Flattens the map into the structs the writers work on. Ids change from text to binary here, so a
// key that is not a uuid does not survive the conversion.
ExportMaskingBinarySerializer::TrajectoryesRawData ExportMaskingBinarySerializer::ToRawTrajectories(
    const MaskingTrajectoryMap& map) {
    TrajectoryesRawData list;
    list.reserve(map.size());
    for (const auto& [id, trajectory] : map) {
        TrajectoryRawData raw;
        raw.objId = ParseObjectId(id);
        raw.comment = trajectory.comment;
        BinaryParamsWriter writer(raw);
        trajectory.filter.WriteParams(writer);
        raw.boxes.reserve(trajectory.boxes.size());
        for (const auto& [time, box] : trajectory.boxes) raw.boxes.push_back({time, box.x, box.y, box.w, box.h});
        list.push_back(std::move(raw));
    }
    return list;
}

std::pair<std::string, MaskingTrajectory> ExportMaskingBinarySerializer::FromRawTrajectory(
    const TrajectoryRawData& raw) {
    std::pair<std::string, MaskingTrajectory> result;
    result.first = UuidToText(raw.objId);
    BinaryParamsReader reader(raw);
    // The filter is rebuilt from the parameters the reader supplies, the reverse of WriteParams in
    // ToRawTrajectories.
    ReadMaskingFilter(reader).AssignTo(result.second.filter);
    result.second.comment = raw.comment;
    // Boxes are keyed by time, so a later box with the same time replaces the earlier one.
    for (const BoxRawData& box : raw.boxes) result.second.boxes[box.time] = MaskingBox{box.x, box.y, box.w, box.h};
    return result;
}

std::string ExportMaskingBinarySerializer::Serialize(const MaskingTrajectoryMap& map) {
    // The writers keep references into this list, so it has to stay alive and unchanged until
    // WriteRootArray returns.
    const TrajectoryesRawData list = ToRawTrajectories(map);
    OutStream stream;
    Writer::WriteRootArray(stream, Trajectories, TrajectoriesWritter(list));
    return std::move(stream.Bytes());
}

ExportMaskingBinarySerializer::TrajectoryesRawData ExportMaskingBinarySerializer::ParseRaw(const uint8_t* data,
                                                                                         std::size_t size) {
    TrajectoryesRawData list;
    InStream stream(data, size);
    TrajectoriesParser parser(list);
    ParseRootArray(stream, Trajectories, parser);
    return list;
}

// ReadFormatException from a wrong or missing root id passes through to the caller. Other damage
// to the input gives a shorter or partly default result.
MaskingTrajectoryMap ExportMaskingBinarySerializer::Deserialize(const uint8_t* data, std::size_t size) {
    const TrajectoryesRawData list = ParseRaw(data, size);
    MaskingTrajectoryMap map;
    for (const TrajectoryRawData& raw : list) {
        const auto [id, trajectory] = FromRawTrajectory(raw);
        // Merged rather than assigned, since the list can hold the same id more than once.
        MergeTrajectory(map, id, trajectory);
    }
    // Checked first so that neither the count nor the JSON text is produced when no one receives
    // the line.
    if (Masking::InfoEnabled()) {
        // The whole JSON text only for small files: a day of many objects would put megabytes
        // into the log on every read.
        std::size_t boxes = 0;
        for (const auto& entry : map) boxes += entry.second.boxes.size();
        if (boxes <= kMaxLoggedBoxes) {
            Masking::Log(Masking::LogLevel::Info, "Read camera masking:%s",
                         ExportMaskingJsonSerializer::Serialize(map).c_str());
        } else {
            Masking::Log(Masking::LogLevel::Info, "Read camera masking: %zu trajectories, %zu boxes", map.size(),
                         boxes);
        }
    }
    return map;
}
