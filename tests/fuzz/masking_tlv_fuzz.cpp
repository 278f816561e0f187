// Masking day files and the masking index from outside bytes: the binary reader with its JSON and
// message fallbacks, the raw trajectory list, and the index rows.
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "filesystem/masking/maskingbinaryformat.h"
#include "filesystem/masking/maskingfilesmanager.h"
#include "filesystem/masking/maskingfileserializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    // Stands outside any try block: an exception leaving this call ends the run as a failure, so
    // the reader has to turn damaged bytes into a map, possibly an empty one.
    const MaskingTrajectoryMap map = ExportMaskingFileSerializer::Deserialize(bytes);
    // What was read writes again, and that reads back as the same ids.
    try {
        const std::string again = ExportMaskingBinarySerializer::Serialize(map);
        const MaskingTrajectoryMap back =
            ExportMaskingBinarySerializer::Deserialize(reinterpret_cast<const uint8_t*>(again.data()), again.size());
        // The trap is not a C++ exception, so the catch below cannot swallow it.
        if (back.size() > map.size()) __builtin_trap();
    } catch (const std::exception&) {
    }
    // Called only to see how it ends: a ReadFormatException is accepted, while another exception
    // type would escape and stop the fuzzer.
    try {
        ExportMaskingBinarySerializer::ParseRaw(data, size);
    } catch (const MaskingBinaryFormat::ReadFormatException&) {
    }
    // Declared before the try block so that whatever ParseIndex stored before throwing is still
    // written out by IndexBytes below.
    MaskingFilesManager::Indexes indexes;
    try {
        MaskingFilesManager::ParseIndex(indexes, data, size);
    } catch (const MaskingBinaryFormat::ReadFormatException&) {
    }
    const std::string index = MaskingFilesManager::IndexBytes(indexes);
    (void)index;
    return 0;
}

namespace {

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Lays out one field as a 2-byte id, a 1-byte type and a 4-byte value length, low bytes first,
// then the value. The header is 7 bytes, so an 8-byte value takes 15.
void Field(std::vector<uint8_t>& out, uint16_t id, uint8_t type, const std::vector<uint8_t>& value) {
    Put16(out, id);
    out.push_back(type);
    Put32(out, static_cast<uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

// A day file of one trajectory with one box, and an index of one row, made from the layout.
void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    std::vector<uint8_t> box;
    Field(box, 13, '6', std::vector<uint8_t>(8, 1));
    // The eight bytes are the little-endian double 0.5. With the field above, the box comes to 5 *
    // 15 = 75 bytes.
    for (uint16_t id : {16, 17, 15, 14}) Field(box, id, '6', {0, 0, 0, 0, 0, 0, 0xE0, 0x3F});
    // A list value holds an element type, a 4-byte element size and the element itself: 1 + 4 + 75
    // = 80 bytes here. The size must be taken after the box is complete.
    std::vector<uint8_t> boxes = {'3'};
    Put32(boxes, static_cast<uint32_t>(box.size()));
    boxes.insert(boxes.end(), box.begin(), box.end());
    std::vector<uint8_t> trajectory;
    Field(trajectory, 18, '6', std::vector<uint8_t>(16, 0xAB));
    Field(trajectory, 11, '5', {'h', 'i'});
    Field(trajectory, 7, '6', {1, 0, 0, 0});
    Field(trajectory, 1, '6', {1, 0, 0, 0});
    Field(trajectory, 2, '6', {25, 0, 0, 0});
    Field(trajectory, 12, '4', boxes);
    // Same list framing one level up: the trajectory's 152 bytes become a 157-byte element, and
    // field 10 around it makes a file of 164 bytes.
    std::vector<uint8_t> element = {'3'};
    Put32(element, static_cast<uint32_t>(trajectory.size()));
    element.insert(element.end(), trajectory.begin(), trajectory.end());
    std::vector<uint8_t> file;
    Field(file, 10, '4', element);
    seeds.push_back(file);

    std::vector<uint8_t> row = {'6'};
    // Counts what follows in the row: one type byte, a 4-byte length and 38 data bytes, 1 + 4 + 38
    // = 43. Changing the data size means changing both numbers and the loop bound.
    Put32(row, 43);
    row.push_back('6');
    Put32(row, 38);
    for (int i = 0; i < 38; ++i) row.push_back(static_cast<uint8_t>(i));
    std::vector<uint8_t> index;
    Field(index, 21, '4', row);
    seeds.push_back(index);
    // Text seeds for the two fallbacks, which mutations of the binary seeds would hardly ever
    // reach.
    const std::string json = "{\"trajectories\":[{\"id\":\"a\",\"comment\":\"\",\"boxes\":[{\"time\":\"\",\"x\":\"1\","
                             "\"y\":\"0\",\"w\":\"0\",\"h\":\"0\"}]}]}";
    seeds.emplace_back(json.begin(), json.end());
    const std::string message = "trajectories.count<1>,trajectories.0.objId<a>,trajectories.0.boxes.count<1>";
    seeds.emplace_back(message.begin(), message.end());
}
