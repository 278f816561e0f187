// Damaged input gives a clear error or an empty result: every truncation of each valid form and
// a fixed sequence of random damage, run under the sanitizers.
#include <gtest/gtest.h>

#include <random>

#include <zlib.h>

#include "client/msg.h"
#include "net_test_util.h"
#include "filesystem/reading/videoframeex.h"

namespace {

using nettest::Hex;

// Fixed bytes instead of the writer's output, so this case does not depend on Serialize.
std::vector<uint8_t> FullForm() {
    return Hex("02 53 31 07 00 00 00 01 46 E8 07 03 00 05 00 06 00 07 00 08 00 09 00 00 00 44 33 22 11"
               "05 00 00 00 0A 00 00 00 01 00 4C FF 40 01 00 00 F0 00 00 00 01 00 00 00 03 00 00 00 41 42 43 00");
}

std::vector<uint8_t> CompactForm() {
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->SetParam("k", "v");
    frame->SetParam("stream_id", "12");
    frame->AllocateData(5);
    std::fill(frame->m_pData, frame->m_pData + 5, 0x33);
    return nettest::Written([&](Platform::ONetStream& s) { frame->Serialize(s, 3); });
}

std::vector<uint8_t> MsgForm2() {
    Msg msg("T", "I", "A");
    msg.SetParam("a", "1");
    FrameDataHolder block = MakeFrameData();
    const uint8_t bytes[] = {1, 2, 3};
    block->Append(bytes, bytes + 3);
    msg.SetBlock("b", block);
    return nettest::Written([&](Platform::ONetStream& s) { msg.Serialize(s, 2); });
}

std::vector<uint8_t> ZippedForm2() {
    const std::vector<uint8_t> plain = MsgForm2();
    // compressBound gives the largest size the output can need; compress2 then replaces size with
    // the real length, and the resize drops the rest.
    uLongf size = compressBound(plain.size());
    std::vector<uint8_t> body(size);
    compress2(body.data(), &size, plain.data(), plain.size(), 9);
    body.resize(size);
    // The marker's length, the marker, then a four-byte body length, low byte first. Filling only
    // the low byte holds while the body is under 256 bytes; the 21 plain bytes stay far below
    // that.
    std::vector<uint8_t> form = {8, 'z', 'i', 'p', '_', 'm', 's', 'g', '2', static_cast<uint8_t>(size), 0, 0, 0};
    form.insert(form.end(), body.begin(), body.end());
    return form;
}

// Reads with the given reader; any std::exception is a clean refusal.
template <class Reader>
void Survives(const std::vector<uint8_t>& bytes, Reader&& reader) {
    try {
        nettest::ReadFrom(bytes, reader);
    } catch (const std::exception&) {
    }
}

void ReadFrame(Platform::INetStream& stream, uint16_t format) {
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->Deserialize(stream, format);
    if (frame->m_pData && frame->m_nDataLen) {
        // The volatile read makes the program touch the last payload byte, so a length larger than
        // the buffer shows up under the sanitizers.
        volatile uint8_t last = frame->m_pData[frame->m_nDataLen - 1];
        (void)last;
    }
}

struct Case {
    const char* name;
    std::vector<uint8_t> (*make)();
    void (*read)(Platform::INetStream&);
};

// The "msg1" case feeds form 2 bytes to the form 1 reader, so a well-formed message in the wrong
// format is covered too.
const Case kCases[] = {
    {"full", FullForm, [](Platform::INetStream& s) { ReadFrame(s, 2); }},
    {"compact", CompactForm, [](Platform::INetStream& s) { ReadFrame(s, 3); }},
    {"msg2", MsgForm2, [](Platform::INetStream& s) { Msg("", "", "").Deserialize(s, 2); }},
    {"msg1", MsgForm2, [](Platform::INetStream& s) { Msg("", "", "").Deserialize(s, 1); }},
    {"zip2", ZippedForm2, [](Platform::INetStream& s) { Msg("", "", "").Deserialize(s, 2); }},
};

TEST(Corruption, EveryTruncationIsRefusedOrRead) {
    for (const Case& c : kCases) {
        const std::vector<uint8_t> bytes = c.make();
        // Lengths run from 0 to one short of the whole, so the empty input is covered and the
        // undamaged one is not.
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            Survives(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)), c.read);
        }
    }
}

TEST(Corruption, SeededRandomDamage) {
    // mt19937 gives the same numbers for a seed on every standard library, so a failure repeats.
    // The plain % keeps that, where the standard distributions may differ between libraries.
    std::mt19937 random(4242);
    for (const Case& c : kCases) {
        const std::vector<uint8_t> bytes = c.make();
        for (int round = 0; round < 2000; ++round) {
            std::vector<uint8_t> damaged = bytes;
            // One to four bytes are replaced; a position can be drawn twice, and a new value can
            // equal the old.
            const int hits = 1 + static_cast<int>(random() % 4);
            for (int hit = 0; hit < hits; ++hit) {
                damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
            }
            Survives(damaged, c.read);
        }
    }
}

// The first input may end either way; the other two must run into the stream's end, which shows up
// as the stream's own failure and not as an attempt to hold what the count claims.
TEST(Corruption, OversizedCountsEndAtTheStreamEnd) {
    // Form 1 claiming 2^32 parameters, form 2 claiming 65535 blocks, with nothing behind.
    Survives(Hex("01 54 01 49 01 41 FF FF FF FF FF FF 00 00 00 00 01 00 00 00"),
             [](Platform::INetStream& s) { Msg("", "", "").Deserialize(s, 1); });
    EXPECT_THROW(nettest::ReadFrom(Hex("01 54 01 49 01 41 00 00 FF FF"),
                                   [](Platform::INetStream& s) { Msg("", "", "").Deserialize(s, 2); }),
                 std::ios_base::failure);
    // A string claiming 2^40 bytes.
    EXPECT_THROW(nettest::ReadFrom(Hex("FF FF FF FF FF FF FF 00 00 00 00 01 00 00 00 41"),
                                   [](Platform::INetStream& s) { Msg("", "", "").Deserialize(s, 1); }),
                 std::ios_base::failure);
}

std::vector<uint8_t> RecordPair() {
    // Two archive frame records: plain with a 3-byte payload, then one with the subtitle "hi".
    const auto header = Hex("E8 07 03 00 05 00 06 00 07 00 08 00 09 00 00 00 00 00 00 00"
                            "05 00 00 00 0A 00 00 00 01 00 C4 FF 80 02 00 00 E0 01 00 00 01 00 00 00");
    return nettest::Concat({Hex("00 00 00 00"), header, Hex("03 00 00 00 41 42 43"), Hex("FF FF FF FF"), header,
                            Hex("01 00 00 00 44 02 00 00 00 68 69")});
}

TEST(Corruption, DamagedRecordFilesReadCleanly) {
    nettest::RecordFileOnDisk disk("corruption");
    std::mt19937 random(4243);
    const std::vector<uint8_t> bytes = RecordPair();
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> damaged = bytes;
        const int hits = 1 + static_cast<int>(random() % 4);
        for (int hit = 0; hit < hits; ++hit) {
            damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        }
        // Every fifth round, 80 of the 400, also cuts the file, to anything from empty to one byte
        // short.
        if (round % 5 == 0) {
            damaged.resize(random() % damaged.size());
        }
        for (bool payload : {true, false}) {
            // Opened again for each payload mode, so both passes start from the same damaged
            // bytes.
            CFileBuffered& file = disk.Open(damaged);
            VideoFramePtr frame = VideoFrame::NewDefault();
            // Three reads for two records, so an undamaged pair would still be read past its end.
            // The frame is reused and an exception does not stop the loop, so each read must cope
            // with what the one before left behind.
            for (int record = 0; record < 3; ++record) {
                try {
                    frame->ReadFromFile(file, payload);
                } catch (const std::exception&) {
                }
                if (frame->m_pData && frame->m_nDataLen) {
                    volatile uint8_t last = frame->m_pData[frame->m_nDataLen - 1];
                    (void)last;
                }
            }
        }
    }
}

}  // namespace
