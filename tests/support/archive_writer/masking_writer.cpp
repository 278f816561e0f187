/*
 * Serialises masking trajectories and their index as nested, length-prefixed fields in
 * little-endian order. Inner values are built or measured first, because each length stands before
 * its content. Type codes are ASCII characters, so '6' is stored as byte 0x36. DayFile wraps the
 * output of TrajectoryValue, while IndexFile sorts its own copy of the rows and writes them at a
 * fixed size. Nothing touches the disk until WriteFile is called.
 */
#include "archive_writer/masking_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace archive_writer::masking {

namespace {

void U8(Bytes& out, uint8_t v) { out.push_back(v); }
void U16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void U32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void U64(Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Stores the bit pattern of the double; memcpy reads it without breaking the aliasing rules.
void F64(Bytes& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    U64(out, bits);
}

// Field: id (2), type (1), length (4), value.
void FieldHead(Bytes& out, uint16_t id, uint8_t type, uint32_t length) {
    // The head takes 7 bytes, and the length counts only the value after it, so an int32 field is
    // 11 bytes long in total.
    U16(out, id);
    U8(out, type);
    U32(out, length);
}

void Int32Field(Bytes& out, uint16_t id, int32_t v) {
    FieldHead(out, id, '6', 4);
    U32(out, static_cast<uint32_t>(v));
}

Bytes TrajectoryValue(const Trajectory& t) {
    Bytes v;
    FieldHead(v, 18, '6', 16);
    v.insert(v.end(), t.id.begin(), t.id.end());
    FieldHead(v, 11, '5', static_cast<uint32_t>(t.comment.size()));
    v.insert(v.end(), t.comment.begin(), t.comment.end());
    Int32Field(v, 7, t.mode == 1 ? 1 : 0);
    // Colour is stored as 0, Blur as 1 and Kuwahara as 2, which differs from the order of the
    // enum; casting the enum would write wrong codes.
    const int32_t algorithm = t.filter == Filter::Blur ? 1 : t.filter == Filter::Kuwahara ? 2 : 0;
    Int32Field(v, 1, algorithm);
    // The parameter goes into field 5 for a colour and field 2 for a delta, so a trajectory holds
    // just one of the two.
    if (t.filter == Filter::Colour) Int32Field(v, 5, t.parameter);
    else Int32Field(v, 2, t.parameter);
    // A box takes 80 bytes: a 5-byte head without an id, then 75 bytes made of five fields of 7 +
    // 8. Adding a field means changing both 80 and 75.
    FieldHead(v, 12, '4', static_cast<uint32_t>(80 * t.boxes.size()));
    for (const Box& b : t.boxes) {
        U8(v, '3');
        U32(v, 75);
        FieldHead(v, 13, '6', 8);
        U64(v, b.time);
        FieldHead(v, 16, '6', 8);
        F64(v, b.x);
        FieldHead(v, 17, '6', 8);
        F64(v, b.y);
        FieldHead(v, 15, '6', 8);
        F64(v, b.w);
        FieldHead(v, 14, '6', 8);
        F64(v, b.h);
    }
    return v;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Guid GuidFromText(const std::string& text) {
    Guid guid{};
    if (text.size() != 36) return guid;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return Guid{};
            continue;
        }
        if (Hex(text[i]) < 0) return Guid{};
        digits.push_back(text[i]);
    }
    uint8_t plain[16];
    // Hex cannot return -1 here, as the loop above left exactly 32 checked digits: 36 characters
    // less 4 hyphens.
    for (int i = 0; i < 16; ++i) plain[i] = static_cast<uint8_t>(Hex(digits[2 * i]) * 16 + Hex(digits[2 * i + 1]));
    // The text shows the first three groups most significant digit first; they are stored little-endian.
    const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // "00112233-4455-6677-8899-aabbccddeeff" is stored as 33 22 11 00 55 44 77 66 88 99 and so on;
    // the last eight bytes keep their order.
    for (int i = 0; i < 16; ++i) guid[i] = plain[order[i]];
    return guid;
}

Bytes DayFile(const std::vector<Trajectory>& trajectories) {
    Bytes elements;
    for (const Trajectory& t : trajectories) {
        const Bytes value = TrajectoryValue(t);
        // Elements of a list carry a type and a length but no id. With no trajectories the file is
        // just the 7-byte head with length 0.
        U8(elements, '3');
        U32(elements, static_cast<uint32_t>(value.size()));
        elements.insert(elements.end(), value.begin(), value.end());
    }
    Bytes out;
    FieldHead(out, 10, '4', static_cast<uint32_t>(elements.size()));
    out.insert(out.end(), elements.begin(), elements.end());
    return out;
}

Bytes IndexFile(std::vector<IndexRow> rows) {
    // Compares the first three groups as numbers, not as stored bytes: 01 00 00 00 is 1 and sorts
    // before 00 01 00 00, which is 256, though a byte comparison would reverse them.
    auto guidKey = [](const Guid& g) {
        const uint32_t d1 = g[0] | g[1] << 8 | g[2] << 16 | static_cast<uint32_t>(g[3]) << 24;
        const uint16_t d2 = static_cast<uint16_t>(g[4] | g[5] << 8);
        const uint16_t d3 = static_cast<uint16_t>(g[6] | g[7] << 8);
        return std::make_tuple(d1, d2, d3, std::vector<uint8_t>(g.begin() + 8, g.end()));
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const IndexRow& a, const IndexRow& b) {
        return std::make_tuple(a.camera, guidKey(a.id), a.year, a.month, a.day, a.part) <
               std::make_tuple(b.camera, guidKey(b.id), b.year, b.month, b.day, b.part);
    });
    Bytes out;
    // A row takes 48 bytes: two nested 5-byte heads and 38 bytes of data (4 + 16 + 2 + 1 + 1 + 2 +
    // 8 + 4). The constants 48, 43 and 38 must change together.
    FieldHead(out, 21, '4', static_cast<uint32_t>(48 * rows.size()));
    for (const IndexRow& r : rows) {
        U8(out, '6');
        U32(out, 43);
        U8(out, '6');
        U32(out, 38);
        U32(out, r.camera);
        out.insert(out.end(), r.id.begin(), r.id.end());
        U16(out, static_cast<uint16_t>(r.year));
        U8(out, static_cast<uint8_t>(r.month));
        U8(out, static_cast<uint8_t>(r.day));
        U16(out, r.part);
        U64(out, static_cast<uint64_t>(r.fileTime));
        U32(out, static_cast<uint32_t>(r.reserved));
    }
    return out;
}

std::string DayFileName(int year, int month, int day, int part, uint32_t camera) {
    char name[64];
    // The camera is plain hexadecimal here: part 1 of camera 171 on 2 September 2026 gives
    // "2026-09-02_001_AB.msk".
    std::snprintf(name, sizeof name, "%04d-%02d-%02d_%03d_%02X.msk", year, month, day, part, camera);
    return name;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is evaluated first so that the file is closed even after a short write. Its result
    // counts too, since buffered bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace archive_writer::masking
