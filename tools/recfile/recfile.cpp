// recfile dump FILE [--code N]: the record file as the frames readers see it: size, probe, footer,
// access prefix, trailer, the reader chosen, every frame (offset, local time, payload size, key
// flag, codec tag) and the index entries. The same listing comes from the independent Python
// reader in tests/support/archive_oracle/records_oracle.py.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/videofrm.h"
#include "filesystem/records/dynamicframesreader.h"
#include "filesystem/records/framesreaderindexed.h"
#include "filesystem/reading/reading_codec.h"
#include "filesystem/records/recordfile.h"
#include "tools/common/tool_cli.h"

namespace {

// Lists a record file from two sides. Dump first reads the raw bytes for the size, footer, prefix
// and trailer, then opens the same path with DynamicFramesReader and walks the frames until the
// reader has no more. When the reader chosen is an indexed one, its entries supply frame offsets
// and key flags and are printed at the end; otherwise offsets follow the reader's position. main
// checks the arguments and that FILE is a regular file before calling Dump.
constexpr const char* kProgram = "recfile";

const char* kUsage =
    "usage: recfile dump FILE [--code N]\n"
    "  dump      prints the file's size, probe type, footer, access prefix, trailer, the reader\n"
    "            that opens it, every frame (offset, time, size, key, codec tag) and the index.\n"
    "  FILE      one record file of an archive (VIDEO/<dd-mm-yy HH>/<n>._<camera>)\n"
    "  --code N  the access code the opener expects (0 = no check, the default)\n"
    "  -h, --help  this text\n"
    "Frame times are the recorder's wall clock as the file stores it (YYYY-MM-DD HH:MM:SS.mmm,\n"
    "no zone: the file does not say which); index times are the file's own numbers.\n"
    "The listing goes to stdout, errors to stderr.\n";

// Reads four bytes, lowest first, whatever the host's byte order or the address's alignment: 01 02
// 00 00 gives 513. The cast before each shift keeps a high top byte out of a sign bit. The caller
// must make sure four bytes are there.
uint32_t Le32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Shows the last four payload bytes as text. Spaces and unprintable bytes become dots, so the tag
// stays one word in the listing: 41 42 20 31 gives "AB.1".
std::string Tag(const VideoFrame& frame) {
    std::string tag;
    // Besides marking an empty frame, this keeps the unsigned length minus 4 below from wrapping
    // around.
    if (!frame.m_pData || frame.m_nDataLen < 4) return "-";
    for (uint32_t i = frame.m_nDataLen - 4; i < frame.m_nDataLen; ++i) {
        const unsigned char c = frame.m_pData[i];
        tag += (c >= 0x21 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    return tag;
}

// Holds the whole file in memory, so the fields at its end can be addressed by distance from
// `size`.
int Dump(const std::string& path, int32_t code) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint64_t size = bytes.size();
    std::printf("file %s\nsize %" PRIu64 "\n", path.c_str(), size);
    const RecordFileProbe probe = ProbeRecordFile(path);
    std::printf("probe %d\n", probe.type);
    // The last five bytes are a four-byte count and a signed byte: in a file of 100 bytes the
    // count is at 95 to 98 and the other at 99. The signed cast prints FF as -1.
    if (size >= 5) {
        std::printf("footer count %u closed %d\n", Le32(&bytes[size - 5]), static_cast<int>(static_cast<signed char>(bytes[size - 1])));
    } else {
        std::printf("footer none\n");
    }
    // The prefix is eight bytes: FF FF 00 00 and then the code.
    if (size >= 8 && Le32(bytes.data()) == 0x0000FFFFu) {
        std::printf("prefix code %u\n", Le32(&bytes[4]));
    } else {
        std::printf("prefix none\n");
    }
    // Without the trailer's mark the last bytes are frame data, not a trailer.
    const RecordFileTrailer trailer =
        size >= 21 ? RecordFileTrailer::FromBytes(&bytes[size - 21]) : RecordFileTrailer{};
    // The size is tested again because a file under 21 bytes has only a default trailer, whose
    // mark says nothing about the file.
    if (size >= 21 && trailer.magic == records::kTrailerMagic) {
        std::printf("trailer length %d kind %d usable %d\n", trailer.length, trailer.kind,
                    trailer.IsUsable(size) ? 1 : 0);
    } else {
        std::printf("trailer none\n");
    }
    DynamicFramesReader reader(0);
    if (!reader.Open(path, code)) {
        std::printf("reader none\n");
        // Flushing puts the listing so far ahead of the error message when stdout and stderr go to
        // the same place.
        std::fflush(stdout);
        return ToolCli::Failure(kProgram, "no frames reader opens '" + path + "'");
    }
    std::printf("reader %d access %d\n", reader.CurrentReaderType(), reader.GetAccessState());
    // Null when another kind of reader was chosen; the code below tests this pointer before using
    // the index.
    const auto* indexed = dynamic_cast<const FramesReaderIndexed*>(&reader.CurrentReader());
    // Starting offset for readers without an index: just after the eight-byte prefix, or 0 when
    // there is none.
    uint64_t offset = (size >= 8 && Le32(bytes.data()) == 0x0000FFFFu) ? 8 : 0;
    uint64_t index = 0;
    for (;; ++index) {
        VideoFramePtr frame = VideoFrame::NewDefault();
        uint64_t got = 0;
        try {
            got = reader.ReadFrame(*frame, index, false, true, 1.0, false, 0);
        } catch (const std::exception& error) {
            // A frame that throws ends the frame list and is not counted; the index is still
            // printed and the exit status stays 0.
            std::printf("frame %" PRIu64 " error\n", index);
            break;
        }
        // The loop has no limit of its own. It stops when the index passes the frame count, or
        // when the reader delivers a different frame from the one asked for. The count test must
        // also come before Entries() is indexed below.
        if (index >= reader.GetFrameCount() || got != index) break;
        if (indexed) offset = indexed->Entries()[index].offset;
        const TSS& t = frame->m_tssTime;
        // The index's flag where the reader has one, else the codec's own test of the payload.
        const bool isKey = indexed ? indexed->Entries()[index].key : reading::IsKeyFrame(*frame);
        const char* key = isKey ? "1" : "0";
        // The mask prints only the low 16 bits of the millisecond field.
        std::printf("frame %" PRIu64 " offset %" PRIu64 " time %04d-%02d-%02d %02d:%02d:%02d.%03u size %u key %s tag %s\n",
                    index, offset, t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond & 0xFFFF,
                    frame->m_nDataLen, key, Tag(*frame).c_str());
        // After a read the position is where the next frame starts; an indexed reader's entry
        // replaces it on the next pass.
        offset = static_cast<uint64_t>(reader.GetPosition());
    }
    std::printf("frames %" PRIu64 "\n", index);
    // These lines come from the index itself, not from the frames read, so the two counts can be
    // compared.
    if (indexed) {
        std::printf("index %zu\n", indexed->Entries().size());
        for (std::size_t i = 0; i < indexed->Entries().size(); ++i) {
            const FramesIndexEntry& entry = indexed->Entries()[i];
            std::printf("entry %zu time %" PRId64 " offset %" PRIu64 " key %d\n", i, entry.time, entry.offset,
                        entry.key ? 1 : 0);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (ToolCli::WantsHelp(argc, argv)) return ToolCli::PrintHelp(kUsage, false);
    if (argc < 2) return ToolCli::UsageError(kProgram, "no verb given (dump)");
    if (std::strcmp(argv[1], "dump") != 0) {
        if (argv[1][0] == '-') return ToolCli::UnknownOption(kProgram, argv[1]);
        return ToolCli::UsageError(kProgram, std::string("unknown verb '") + argv[1] + "'");
    }
    int32_t code = 0;
    std::string path;
    // --code and FILE may come in either order after the verb.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--code") {
            if (i + 1 >= argc) return ToolCli::MissingValue(kProgram, a);
            const std::string value = argv[++i];
            char* end = nullptr;
            // Base 0 accepts decimal, 0x hex and octal: 16, 0x10 and 020 are the same code.
            // Parsing in 64 bits lets 4294967295 through, which becomes -1 with the same 32 bits.
            code = static_cast<int32_t>(std::strtoll(value.c_str(), &end, 0));
            // An empty value leaves `end` on the terminating zero, just as a good number does, so
            // it needs its own test.
            if (value.empty() || *end != '\0') return ToolCli::UsageError(kProgram, "--code takes a number, not '" + value + "'");
        } else if (!a.empty() && a[0] == '-') {
            // A file whose name begins with a dash has to be given as ./-name.
            return ToolCli::UnknownOption(kProgram, a);
        } else if (path.empty()) {
            path = a;
        } else {
            return ToolCli::UsageError(kProgram, "one FILE only; unexpected '" + a + "'");
        }
    }
    if (path.empty()) return ToolCli::UsageError(kProgram, "no FILE given");
    std::error_code error;
    // The error_code overloads return false instead of throwing; the second test only picks the
    // wording.
    if (!std::filesystem::is_regular_file(path, error))
        return ToolCli::Failure(kProgram, "FILE '" + path + "' " +
                                              (std::filesystem::exists(path, error) ? "is not a file" : "does not exist"));
    return Dump(path, code);
}
