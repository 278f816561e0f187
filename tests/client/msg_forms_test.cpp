/*
 * Pins the byte layouts of a Msg and what its reader and writer refuse. Tests serialize a message
 * or build bytes by hand, pass them through the net test helpers with a format number, and compare
 * bytes, fields or the exception type. In the zipped forms a marker and a length precede a zlib
 * stream: "zip_msg" holds a text line, "zip_msg2" holds form 2. The inflated size limit belongs to
 * the class and not to one message, so tests that change it put the old value back.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "client/msg.h"
#include "platform/settings/settings_store.h"
#include "temp_registry.h"
#include "net_test_util.h"

namespace {

using nettest::Bytes;
using nettest::Concat;
using nettest::Hex;

// zlib streams made by python3's zlib (level 9).
const char* kZippedLine = "78da730dab31af09760da9a9b031b403001f7f0456";  // "EV|7|SET|x<1>"
const char* kPlainForm2 = "0154014901410100016b01760100016202000102";  // T|I|A, k=v, block b = 01 02
const char* kZippedZippedForm2 =  // zlib of ("zip_msg2", length, zlib of kPlainForm2)
    "78dae3a8ca2c88cf2d4e3792626060a8b895cc93f825a5242525e14c9a0ef3244f1f9e1e1f062951267d00058d0c30";

std::vector<uint8_t> Le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// Builds one length byte, the marker, four bytes of body length and the body. The marker must stay
// under 256 characters. The length always matches the body given, so a damaged body is refused for
// its content.
std::vector<uint8_t> Zipped(const char* marker, const std::vector<uint8_t>& body) {
    const std::string name(marker);
    return Concat({{static_cast<uint8_t>(name.size())}, Bytes(name), Le32(static_cast<uint32_t>(body.size())), body});
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
    uLongf size = compressBound(data.size());
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, data.data(), data.size(), 9);
    out.resize(size);
    return out;
}

FrameDataHolder Block(std::size_t size, uint8_t fill) {
    std::vector<uint8_t> bytes(size, fill);
    FrameDataHolder holder = MakeFrameData();
    holder->Append(bytes.data(), bytes.data() + bytes.size());
    return holder;
}

// Form 2 differs from form 1 here only by the two extra zero bytes of its block count. Formats 0
// and 3 are written as form 1.
TEST(MsgForms, EmptyMessageInBothForms) {
    Msg msg("T", "I", "A");
    const auto form1 = nettest::Written([&](Platform::ONetStream& s) { msg.Serialize(s, 1); });
    EXPECT_EQ(form1, Hex("01 54 01 49 01 41 00 00"));
    const auto form2 = nettest::Written([&](Platform::ONetStream& s) { msg.Serialize(s, 2); });
    EXPECT_EQ(form2, Hex("01 54 01 49 01 41 00 00 00 00"));
    for (uint16_t format : {0, 3}) {
        EXPECT_EQ(nettest::Written([&](Platform::ONetStream& s) { msg.Serialize(s, format); }), form1);
    }
}

// Names and values here have a one-byte length in front, while counts and block sizes take two
// bytes, low byte first: block b is 01 62, then 02 00, then 01 02.
TEST(MsgForms, Form2MatchesTheLayoutAndReadsBack) {
    Msg msg("T", "I", "A");
    msg.SetParam("k", "v");
    std::vector<uint8_t> bytes{1, 2};
    FrameDataHolder holder = MakeFrameData();
    holder->Append(bytes.data(), bytes.data() + 2);
    msg.SetBlock("b", holder);
    EXPECT_EQ(nettest::Written([&](Platform::ONetStream& s) { msg.Serialize(s, 2); }), Hex(kPlainForm2));

    Msg read("", "", "");
    nettest::ReadFrom(Hex(kPlainForm2), [&](Platform::INetStream& s) { read.Deserialize(s, 2); });
    EXPECT_EQ(read.m_sSourceType, "T");
    EXPECT_EQ(read.GetParam("k"), "v");
    ASSERT_EQ(read.m_blocks.count("b"), 1u);
    EXPECT_EQ(read.m_blocks.at("b").Size(), 2u);
    EXPECT_EQ(read.m_blocks.at("b").Data()[1], 2);
}

// The read merges into the message: a=2 loses to the a=1 already set, and b=3 is added.
TEST(MsgForms, Form1KeepsParametersTheMessageAlreadyHas) {
    Msg read("", "", "");
    read.SetParam("a", "1");
    const auto bytes = Hex("01 54 01 49 01 41 02 00 01 61 01 32 01 62 01 33");  // a=2, b=3
    nettest::ReadFrom(bytes, [&](Platform::INetStream& s) { read.Deserialize(s, 1); });
    EXPECT_EQ(read.GetParam("a"), "1");
    EXPECT_EQ(read.GetParam("b"), "3");
}

TEST(MsgForms, Form2KeepsTheLastOfTwoSameNamedBlocks) {
    const auto bytes = Hex("01 54 01 49 01 41 00 00 02 00 01 62 01 00 AA 01 62 01 00 BB");
    Msg read("", "", "");
    nettest::ReadFrom(bytes, [&](Platform::INetStream& s) { read.Deserialize(s, 2); });
    ASSERT_EQ(read.m_blocks.size(), 1u);
    EXPECT_EQ(read.m_blocks.at("b").Data()[0], 0xBB);
}

// 65535 is the largest size two bytes can hold; 65536 would wrap to 0, so the writer must throw.
// The size that fits is 6 for the three parts, 2 each for parameter count, block count, name and
// block size, then the data.
TEST(MsgForms, Form2RefusesWhatItsSixteenBitCountsCannotCarry) {
    Msg big("T", "I", "A");
    big.SetBlock("b", Block(65536, 1));
    std::vector<uint8_t> written;
    EXPECT_THROW(written = nettest::Written([&](Platform::ONetStream& s) { big.Serialize(s, 2); }),
                 MsgBlockTooLargeException);
    Msg fits("T", "I", "A");
    fits.SetBlock("b", Block(65535, 1));
    EXPECT_EQ(nettest::Written([&](Platform::ONetStream& s) { fits.Serialize(s, 2); }).size(), 6u + 2 + 2 + 2 + 2 + 65535);
}

TEST(MsgForms, Form2RefusesMoreBlocksThanItsCountCanSay) {
    Msg many("T", "I", "A");
    // The loop includes 65535, which makes 65536 blocks, one more than the count can hold. The
    // holders are empty, so the number of blocks is the only thing to refuse.
    for (int i = 0; i <= 65535; ++i) {
        many.SetBlock("b" + std::to_string(i), FrameDataHolder());
    }
    std::vector<uint8_t> written;
    EXPECT_THROW(written = nettest::Written([&](Platform::ONetStream& s) { many.Serialize(s, 2); }),
                 MsgBlockTooLargeException);
    EXPECT_TRUE(written.empty());
}

TEST(MsgForms, ZippedLineFromAnotherZlibReadsBack) {
    Msg read("", "", "");
    nettest::ReadFrom(Zipped("zip_msg", Hex(kZippedLine)), [&](Platform::INetStream& s) { read.Deserialize(s, 1); });
    EXPECT_EQ(read.m_sSourceType, "EV");
    EXPECT_EQ(read.m_sSourceId, "7");
    EXPECT_EQ(read.m_sAction, "SET");
    EXPECT_EQ(read.GetParam("x"), "1");
}

// 0D 00 is the length 13 and F2 FF its bitwise complement, as a stored block requires; a changed
// line needs new values for both and for the checksum.
TEST(MsgForms, ZippedLineInOneStoredBlockReadsBack) {
    // Written by hand from RFC 1950/1951: header 78 01, one final stored block of 13 bytes, Adler-32.
    const auto body = Hex("78 01 01 0D 00 F2 FF 45 56 7C 37 7C 53 45 54 7C 78 3C 31 3E 1F 7F 04 56");
    Msg read("", "", "");
    nettest::ReadFrom(Zipped("zip_msg", body), [&](Platform::INetStream& s) { read.Deserialize(s, 1); });
    EXPECT_EQ(read.m_sSourceType, "EV");
    EXPECT_EQ(read.m_sAction, "SET");
    EXPECT_EQ(read.GetParam("x"), "1");
}

TEST(MsgForms, TwoLevelsOfZippedForm2ReadBack) {
    Msg read("", "", "");
    nettest::ReadFrom(Zipped("zip_msg2", Hex(kZippedZippedForm2)),
                      [&](Platform::INetStream& s) { read.Deserialize(s, 2); });
    EXPECT_EQ(read.m_sSourceType, "T");
    EXPECT_EQ(read.GetParam("k"), "v");
    ASSERT_EQ(read.m_blocks.count("b"), 1u);
    EXPECT_EQ(read.m_blocks.at("b").Data()[0], 1);
}

// Written plainly, this source type has the same bytes as the zip marker. The reader then takes 01
// 49 01 41, the id and action, as a body length of over a billion, with two bytes left behind it.
TEST(MsgForms, PlainSourceTypeZipMsgDoesNotSurviveForm1) {
    Msg msg("zip_msg", "I", "A");
    const auto bytes = nettest::Written([&](Platform::ONetStream& s) { msg.Serialize(s, 1); });
    Msg read("", "", "");
    EXPECT_ANY_THROW(nettest::ReadFrom(bytes, [&](Platform::INetStream& s) { read.Deserialize(s, 1); }));
}

// The bodies are a stream with a changed byte, one that lost its checksum and some data, one with
// a spare byte after its end, and bytes with no zlib header. All must give the same exception
// type.
TEST(MsgForms, DamagedZippedBodiesEndTheRead) {
    auto corrupt = Hex(kZippedLine);
    corrupt[5] ^= 0x55;
    auto truncated = Hex(kZippedLine);
    truncated.resize(truncated.size() - 6);
    auto trailing = Concat({Hex(kZippedLine), Hex("00")});
    for (const auto& body : {corrupt, truncated, trailing, Hex("00 01 02 03")}) {
        Msg read("", "", "");
        EXPECT_THROW(nettest::ReadFrom(Zipped("zip_msg", body), [&](Platform::INetStream& s) { read.Deserialize(s, 1); }),
                     ZippedMsgInvalidException);
    }
}

// The limit is 1048576 bytes and the value alone is ten bytes longer, though its compressed body
// is small. Reading the same body under the old limit shows that only the limit refused it.
TEST(MsgForms, InflatedSizeIsCapped) {
    const std::size_t before = Msg::MaxInflatedSize();
    Msg::SetMaxInflatedSize(1 << 20);
    std::string line = "T|I|A|big<" + std::string((1 << 20) + 10, 'x') + ">";
    const auto body = Deflate(Bytes(line));
    Msg read("", "", "");
    EXPECT_THROW(nettest::ReadFrom(Zipped("zip_msg", body), [&](Platform::INetStream& s) { read.Deserialize(s, 1); }),
                 ZippedMsgInvalidException);
    Msg::SetMaxInflatedSize(before);
    Msg again("", "", "");
    nettest::ReadFrom(Zipped("zip_msg", body), [&](Platform::INetStream& s) { again.Deserialize(s, 1); });
    EXPECT_EQ(again.GetParam("big").size(), (1u << 20) + 10);
}

TEST(MsgForms, InflatedSizeCapComesFromTheSettingAndDefaultsTo64MiB) {
    namespace st = linuxhost::settings;
    const std::size_t before = Msg::MaxInflatedSize();
    {
        TempRegistry registry;
        const std::string video = "SOFTWARE\\Halvik\\Sentara\\Video";
        // Zero means "not read yet": the next call reads the setting again.
        Msg::SetMaxInflatedSize(0);
        EXPECT_EQ(Msg::MaxInflatedSize(), 64u * 1024u * 1024u);
        ASSERT_EQ(st::CreateKey(st::Root::LocalMachine, st::View::View64, video), st::kOk);
        const struct {
            const char* text;
            std::size_t limit;
        } rows[] = {{"2000000", 2000000u}, {"0", 64u * 1024u * 1024u}, {"-5", 64u * 1024u * 1024u}};
        // Zero and negative text fall back to the default, 67108864. Each row clears the stored
        // limit first, or the earlier one would be returned again.
        for (const auto& row : rows) {
            ASSERT_EQ(st::SetValue(st::Root::LocalMachine, st::View::View64, video, "Msg.MaxInflatedSize",
                                   st::Value::Text(row.text)),
                      st::kOk);
            Msg::SetMaxInflatedSize(0);
            EXPECT_EQ(Msg::MaxInflatedSize(), row.limit) << row.text;
        }
    }
    Msg::SetMaxInflatedSize(before);
}

// Two levels read back in an earlier test and six are refused here; the exact limit between them
// is not pinned.
TEST(MsgForms, ZipNestingIsCapped) {
    std::vector<uint8_t> form = Hex(kPlainForm2);
    for (int level = 0; level < 6; ++level) {
        form = Zipped("zip_msg2", Deflate(form));
    }
    Msg read("", "", "");
    EXPECT_THROW(nettest::ReadFrom(form, [&](Platform::INetStream& s) { read.Deserialize(s, 2); }),
                 ZippedMsgInvalidException);
}

// The target is compared with no flush, so single and bulk writes must reach the vector at once.
// The read asks for 8 bytes where 3 are left; the zeroed array supplies the closing NUL.
TEST(VectorStreamBufs, BulkAndSingleBytes) {
    std::vector<uint8_t> target;
    VectorOStreamBuf out(target);
    std::ostream os(&out);
    os.put('a');
    os.write("bcd", 3);
    EXPECT_EQ(target, Bytes("abcd"));

    VectorIStreamBuf in(target);
    std::istream is(&in);
    EXPECT_EQ(is.get(), 'a');
    char rest[8] = {};
    is.read(rest, 8);
    EXPECT_EQ(is.gcount(), 3);
    EXPECT_STREQ(rest, "bcd");
    EXPECT_EQ(is.get(), std::char_traits<char>::eof());
}

}  // namespace
