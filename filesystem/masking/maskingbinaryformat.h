#pragma once
// The binary tag-length-value form of masking files (".msk") and of their index ("MSK.idx").
// Little-endian throughout; no signature, no version: a file is known by the id of its root.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "filesystem/masking/maskingrecords.h"
#include "filesystem/masking/maskingstrings.h"

namespace MaskingBinaryFormat {

// 16 bytes in the Windows GUID memory layout: uint32, uint16, uint16 (little-endian), 8 bytes.
struct UuidT {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};

bool operator==(const UuidT& a, const UuidT& b);
// The platform's order: data1, data2, data3 as unsigned numbers, then the 8 bytes.
bool operator<(const UuidT& a, const UuidT& b);
bool IsNil(const UuidT& id);
// Lower-case 8-4-4-4-12 text.
std::string UuidToText(const UuidT& id);
// Accepts 8-4-4-4-12 hex digits of either case, nothing else.
bool UuidFromText(const std::string& text, UuidT& id);
void UuidToBytes(const UuidT& id, uint8_t out[16]);
UuidT UuidFromBytes(const uint8_t in[16]);

enum TypeCode : uint8_t {
    TypeUnread = '2',
    TypeObject = '3',
    TypeArray = '4',
    TypeText = '5',
    TypeFixed = '6',
};

struct Header {
    uint8_t type = TypeUnread;
    uint32_t length = 0;
};

class SerializationWrongSizeException : public std::exception {
public:
    SerializationWrongSizeException(uint64_t declaredSize, uint64_t realSize, const std::string& procName);
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

class ReadFormatException : public std::exception {
public:
    const char* what() const noexcept override { return "MaskingBinaryFormat::ReadFormatException"; }
};

// Output: bytes gathered in memory; files are written whole afterwards.
class OutStream {
public:
    std::size_t WriteBytes(const void* data, std::size_t n);
    std::size_t WriteHeader(uint8_t type, uint32_t length);
    std::size_t WriteId(uint16_t id);
    std::string& Bytes() { return m_bytes; }

private:
    std::string m_bytes;
};

class ObjectWritter {
public:
    virtual uint64_t Write(OutStream& stream) const = 0;
    virtual uint64_t Size() const = 0;

protected:
    ~ObjectWritter() = default;
};

class ArrayWritter {
public:
    virtual uint64_t Write(OutStream& stream, std::size_t index) const = 0;
    // Throws std::out_of_range for an index at or above Count.
    virtual uint64_t Size(std::size_t index) const = 0;
    virtual std::size_t Count() const = 0;
    virtual uint8_t ElementType() const = 0;

protected:
    ~ArrayWritter() = default;
};

namespace Writer {
// A fixed-width value field: id, '6', width, the value bytes.
uint64_t WriteFixed(OutStream& stream, uint16_t id, const void* value, uint32_t width);
uint64_t WriteArray(OutStream& stream, uint16_t id, const ArrayWritter& writer);
uint64_t WriteRootArray(OutStream& stream, uint16_t id, const ArrayWritter& writer);
}  // namespace Writer

// Input over bytes held in memory; every read stops at the end whatever a length says.
class InStream {
public:
    InStream(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::size_t ReadBytes(void* buffer, std::size_t n);
    void Skip(uint64_t n);
    bool AtEnd() const { return m_pos >= m_size; }
    std::size_t Left() const { return m_size - m_pos; }
    std::size_t Position() const { return m_pos; }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

class ObjectParser {
public:
    virtual uint64_t Parse(InStream& stream, uint16_t id, const Header& header) = 0;

protected:
    ~ObjectParser() = default;
};

class ArrayParser {
public:
    virtual uint64_t Parse(InStream& stream, const Header& header) = 0;

protected:
    ~ArrayParser() = default;
};

uint16_t ReadId(InStream& stream);
Header ReadHeader(InStream& stream);
// A fixed-width value of `width` bytes into `target` (zeroed first); see the masking format notes.
uint64_t ReadValue(InStream& stream, const Header& header, void* target, std::size_t width, uint8_t expectedType,
                   const char* typeName);
// A header and a fixed value without id; false when the type was not the expected one (the row
// stays zero and the value is skipped). `consumed` gets the value's length + 5.
bool ReadFixedElement(InStream& stream, void* row, std::size_t width, uint8_t expectedType, const char* typeName,
                      uint64_t& consumed);
uint64_t ParseObject(InStream& stream, ObjectParser& parser, uint64_t length);
uint64_t ParseArray(InStream& stream, ArrayParser& parser, uint64_t length);
uint64_t ParseRootArray(InStream& stream, uint16_t expectedId, ArrayParser& parser);

}  // namespace MaskingBinaryFormat

class ExportMaskingBinarySerializer {
public:
    struct Mode {
        enum Values : int32_t { Hidden = 0, Inverted = 1 };
    };
    struct Algorithm {
        enum Values : int32_t { Color = 0, Bluring = 1, Kuwahara = 2 };
    };
    struct BoxRawData {
        uint64_t time = 0;
        double x = 0.0;
        double y = 0.0;
        double w = 0.0;
        double h = 0.0;
    };
    struct TrajectoryRawData {
        MaskingBinaryFormat::UuidT objId;
        std::string comment;
        Mode::Values mode = Mode::Hidden;
        Algorithm::Values algorithm = Algorithm::Color;
        int32_t delta = 0;
        int32_t color = 0;
        std::vector<BoxRawData> boxes;
        bool hasDelta = false;
        bool hasColor = false;
    };
    using TrajectoryesRawData = std::vector<TrajectoryRawData>;

    // The whole file; throws SerializationWrongSizeException when the counts do not add up.
    static std::string Serialize(const MaskingTrajectoryMap& map);
    // Throws ReadFormatException for another root id.
    static MaskingTrajectoryMap Deserialize(const uint8_t* data, std::size_t size);

    static TrajectoryesRawData ToRawTrajectories(const MaskingTrajectoryMap& map);
    static std::pair<std::string, MaskingTrajectory> FromRawTrajectory(const TrajectoryRawData& raw);
    static TrajectoryesRawData ParseRaw(const uint8_t* data, std::size_t size);
    // 5 + T of one trajectory element.
    static uint64_t TrajectorySize(const TrajectoryRawData& raw);
};

// The nil id for empty text; text that is not a UUID logs "%s is not uuid" and gives the nil id.
MaskingBinaryFormat::UuidT ParseObjectId(const std::string& text);
