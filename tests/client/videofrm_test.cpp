/*
 * Checks VideoFrame and the frame data vector through their public fields and methods. Most tests
 * take a frame from NewDefault, give it parameters, bytes or a media buffer, and then read back
 * what it holds and who owns it. SetCompressedBuffer is fed with fakes that add one to a counter
 * when released and then delete themselves, so a test can tell when the frame gave a buffer up.
 * The counter is a local of the test and must be declared before the frame, because the frame's
 * destruction may still write to it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "compress_1/src/contract/mff.h"
#include "client/videofrm.h"
#include "row_names.h"

namespace {

// A media buffer that records its release; answers only the contracts it is given.
class FakeBuffer final : public MFF::ICompressedBuffer, public MFF::IPlanarBuffer, public MFF::ISurfaceBuffer {
public:
    FakeBuffer(int kind, std::vector<std::string> contracts, std::string typeName, int* releases)
        : m_kind(kind), m_contracts(std::move(contracts)), m_type(std::move(typeName)), m_releases(releases) {
        // 64 bytes cover both views of the storage: the 10 bytes of the compressed one and the 16
        // + 4 + 4 = 24 of the planar one.
        m_planes.assign(64, 0x5A);
    }
    // Each cast has to name the interface before the pointer turns into void*. With several bases
    // the interface parts lie at different addresses, so a plain `this` would be wrong for a
    // caller that casts back to the interface it asked for.
    void* QueryContract(const char* name) override {
        for (const auto& contract : m_contracts) {
            if (contract == name) {
                if (contract == MFF::kContractCompressed) return static_cast<MFF::ICompressedBuffer*>(this);
                if (contract == MFF::kContractPlanar) return static_cast<MFF::IPlanarBuffer*>(this);
                if (contract == MFF::kContractSurface) return static_cast<MFF::ISurfaceBuffer*>(this);
            }
        }
        return nullptr;
    }
    uint64_t GetTimestamp() override { return m_stamp; }
    const char* GetTypeName() override { return m_type.c_str(); }
    int GetKind() override { return m_kind; }
    // The counter goes up first, since m_releases is itself a member and is gone after the delete.
    // The object must therefore come from new and must not be touched after this call.
    void Release() override {
        ++*m_releases;
        delete this;
    }
    uint8_t* GetData() override { return m_planes.data(); }
    // Differs from the 24 bytes of the planes, so an expected length shows which contract the
    // frame read.
    uint32_t GetSize() override { return 10; }
    int GetFlags() override { return 0; }
    uint8_t* GetPlane0() override { return m_planes.data(); }
    // The planes lie back to back as in a 4 x 4 picture with quarter-size colour planes: bytes
    // 0-15, 16-19 and 20-23.
    uint8_t* GetPlane1() override { return m_planes.data() + 16; }
    uint8_t* GetPlane2() override { return m_planes.data() + 20; }
    uint32_t GetSize0() override { return 16; }
    uint32_t GetSize1() override { return 4; }
    uint32_t GetSize2() override { return 4; }
    uint32_t GetPitch0() override { return 4; }
    uint32_t GetPitch1() override { return 2; }
    uint32_t GetPitch2() override { return 2; }
    int GetWidth() override { return 4; }
    int GetHeight() override { return 4; }
    void* GetHandle0() override { return nullptr; }
    void* GetHandle1() override { return nullptr; }

    // Public so that a test can set it before handing the buffer over; afterwards the frame
    // decides how long the object lives.
    uint64_t m_stamp = 0;

private:
    int m_kind;
    std::vector<std::string> m_contracts;
    std::string m_type;
    int* m_releases;
    std::vector<uint8_t> m_planes;
};

// The fake has three interface bases, so the way to the common media base is spelled out through
// one of them.
MFF::IMultimediaBuffer* AsMedia(FakeBuffer* buffer) {
    return static_cast<MFF::ICompressedBuffer*>(buffer);
}

TEST(VideoFrame, NewFrameCarriesTheCurrentTime) {
    VideoFramePtr frame = VideoFrame::NewDefault();
    EXPECT_EQ(frame->m_nTimeMs, 0);
    // With m_nTimeMs at 0, GetTimeMs falls back to the calendar time, moved from that clock's own
    // epoch to the Unix one.
    const int64_t expected = static_cast<int64_t>(CalendarTime::ToMilliseconds(frame->m_tssTime)) -
                             static_cast<int64_t>(CalendarTime::kUnixEpochMs);
    EXPECT_EQ(frame->GetTimeMs(), expected);
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    // Generous: a repeated hour at a clock change reads as the later instant.
    EXPECT_LT(std::llabs(frame->GetTimeMs() - now), 2 * 3600 * 1000 + 60'000);
    // A nonzero m_nTimeMs wins over the calendar time, which stays as it was.
    frame->m_nTimeMs = 1234;
    EXPECT_EQ(frame->GetTimeMs(), 1234);
    EXPECT_NE(frame->m_nTimeZoneBias, 0);  // 10000 stands for a zero bias
}

// "stream_id" is bound to a number field, so an empty text leaves the field unset and reads back
// as empty, not as the caller's fallback. 4294967296 is 2^32, one more than 32 bits can hold, so a
// narrower field would fail here.
TEST(VideoFrame, StreamIdParameterIsOptionalNumber) {
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->SetParam("stream_id", "");
    EXPECT_FALSE(frame->m_nStreamId.has_value());
    EXPECT_EQ(frame->GetParam("stream_id", "fallback"), "");
    frame->SetParam("stream_id", "4294967296");
    EXPECT_EQ(frame->m_nStreamId, 4294967296ull);
    EXPECT_EQ(frame->GetParam("stream_id"), "4294967296");
}

TEST(VideoFrame, BoundNamesFillFieldsOtherNamesTheOwnMap) {
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->SetParam("token", "t1");
    EXPECT_EQ(frame->m_sToken, "t1");
    // The map is created by the first unbound name, so a frame with bound names alone has none.
    EXPECT_FALSE(frame->m_params.has_value());
    frame->SetParam("camera_name", "gate");
    ASSERT_TRUE(frame->m_params.has_value());
    EXPECT_EQ(frame->GetParam("camera_name", "x"), "gate");
    EXPECT_EQ(frame->GetParam("never_set", "x"), "x");
    frame->SetParam("file_id", "F1");
    frame->SetParam("slave_id", "S1");
    frame->SetParam("subtitles", "sub");
    EXPECT_EQ(frame->m_sFileId, "F1");
    EXPECT_EQ(frame->m_sSlaveId, "S1");
    EXPECT_EQ(frame->m_sSubtitles, "sub");
    // Only camera_name is in the map; the bound names set before and after it went to their own
    // fields.
    EXPECT_EQ(frame->m_params->size(), 1u);
}

TEST(VideoFrame, ShallowCopyBorrowsOwnedBytes) {
    VideoFramePtr source = VideoFrame::NewDefault();
    source->AllocateData(8);
    // The inner scope destroys the copy before the source is checked again, so a copy that freed
    // borrowed bytes would show up.
    std::memset(source->m_pData, 7, 8);
    {
        VideoFramePtr copy(new VideoFrame(*source, false), false);
        EXPECT_EQ(copy->m_pData, source->m_pData);
        EXPECT_FALSE(copy->m_bOwnData);
        EXPECT_EQ(copy->m_nDataLen, 8u);
    }
    EXPECT_TRUE(source->m_bOwnData);
    EXPECT_EQ(source->m_pData[7], 7);  // still readable: the copy did not free it
}

TEST(VideoFrame, DeepCopyOwnsItsBytes) {
    VideoFramePtr source = VideoFrame::NewDefault();
    source->AllocateData(4);
    std::memcpy(source->m_pData, "abcd", 4);
    source->SetParam("k", "v");
    VideoFramePtr copy(new VideoFrame(*source, true), false);
    EXPECT_NE(copy->m_pData, source->m_pData);
    EXPECT_TRUE(copy->m_bOwnData);
    EXPECT_EQ(std::memcmp(copy->m_pData, "abcd", 4), 0);
    EXPECT_EQ(copy->GetParam("k"), "v");
}

// Unlike plain owned bytes, which a shallow copy borrows, a media buffer moves to the copy and the
// source is left with no data, length or buffer. Making the copy thus changes its source, and the
// single release comes when the copy dies.
TEST(VideoFrame, ShallowCopyTakesTheMediaBuffer) {
    int releases = 0;
    VideoFramePtr source = VideoFrame::NewDefault();
    source->SetCompressedBuffer(AsMedia(new FakeBuffer(0, {MFF::kContractCompressed}, "H264", &releases)));
    ASSERT_NE(source->m_pData, nullptr);
    {
        VideoFramePtr copy(new VideoFrame(*source, false), false);
        EXPECT_EQ(source->m_pData, nullptr);
        EXPECT_EQ(source->m_nDataLen, 0u);
        EXPECT_EQ(source->m_pBuffer, nullptr);
        EXPECT_EQ(copy->m_nDataLen, 10u);
        EXPECT_EQ(releases, 0);
    }
    EXPECT_EQ(releases, 1);
}

// After FreeData the length still reads 32 while the pointer is null, so test m_pData, not
// m_nDataLen, to learn whether bytes are there.
TEST(VideoFrame, FreeDataKeepsTheLength) {
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->AllocateData(32);
    frame->FreeData();
    EXPECT_EQ(frame->m_pData, nullptr);
    EXPECT_FALSE(frame->m_bOwnData);
    EXPECT_EQ(frame->m_nDataLen, 32u);
}

struct BufferRow {
    int kind;
    std::vector<std::string> contracts;
    std::string typeName;
    int32_t format;
    bool color;
    uint32_t length;
    int32_t width;
};

class SetCompressedBufferTest : public ::testing::TestWithParam<BufferRow> {};

TEST_P(SetCompressedBufferTest, FieldsComeFromTheBufferKind) {
    const BufferRow& row = GetParam();
    int releases = 0;
    VideoFramePtr frame = VideoFrame::NewDefault();
    // Values no buffer would give by chance: a row that expects 99 says that the format was left
    // alone, and only a row that expects false shows the colour flag being written.
    frame->m_nFormat = 99;
    frame->m_bColor = true;
    frame->SetCompressedBuffer(AsMedia(new FakeBuffer(row.kind, row.contracts, row.typeName, &releases)));
    EXPECT_EQ(frame->m_nFormat, row.format);
    EXPECT_EQ(frame->m_bColor, row.color);
    EXPECT_EQ(frame->m_nDataLen, row.length);
    EXPECT_EQ(frame->m_nWidth, row.width);
    // Once the frame is gone the buffer has been released exactly once, also in the row whose
    // buffer answers no contract.
    frame.reset();
    EXPECT_EQ(releases, 1);
}

// Compressed data has a length but no width, and a surface has a width but no length. Planar rows
// add up the planes, 16 + 4 + 4 = 24, except GRAY, which counts the first plane alone and gives
// 16. The format follows the type name within a kind: RGBA gives -4 and ARGB -5, while NV12 under
// kind 6 keeps the preset 99. Test names are built from typeName and gtest wants them distinct, so
// give a new row its own.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SetCompressedBufferTest,
    ::testing::Values(BufferRow{0, {MFF::kContractCompressed}, "H264", 1, true, 10, 0},
                      BufferRow{0, {MFF::kContractSurface}, "RGBA", -4, true, 0, 4},
                      BufferRow{0, {MFF::kContractSurface}, "ARGB", -5, true, 0, 4},
                      BufferRow{0, {}, "X", 99, true, 0, 0},
                      BufferRow{2, {MFF::kContractPlanar}, "YUV420", -3, true, 24, 4},
                      BufferRow{5, {MFF::kContractPlanar}, "GRAY", 0, false, 16, 4},
                      BufferRow{6, {MFF::kContractPlanar}, "YUV422", 0, true, 24, 4},
                      BufferRow{6, {MFF::kContractPlanar}, "NV12", 99, true, 24, 4}),
                         testrows::NameBy(&BufferRow::typeName));

// An NV12 texture whose shared picture buffer holds 8 x 6 x 3 / 2 bytes.
class FakeTexture final : public TextureNv12SplitBuffer {
public:
    explicit FakeTexture(int* releases) : m_releases(releases) {}
    void* QueryContract(const char* name) override {
        // The string_view makes this a comparison of characters, not of pointers.
        return std::string_view(name) == MFF::kContractTextureNv12 ? static_cast<TextureNv12SplitBuffer*>(this)
                                                                   : nullptr;
    }
    uint64_t GetTimestamp() override { return 0; }
    const char* GetTypeName() override { return "NV12"; }
    int GetKind() override { return MFF::kKindTextureNv12; }
    void Release() override {
        ++*m_releases;
        delete this;
    }
    int GetWidth() override { return 8; }
    int GetHeight() override { return 6; }
    std::shared_ptr<MFF::IPictureData> GetPicture() override { return m_picture; }

private:
    class Picture final : public MFF::IPictureData {
    public:
        uint8_t* Data() override { return m_bytes.data(); }
        uint32_t Size() override { return static_cast<uint32_t>(m_bytes.size()); }

    private:
        std::vector<uint8_t> m_bytes = std::vector<uint8_t>(72, 0x10);
    };
    int* m_releases;
    // Made once with the texture, so every GetPicture call returns the same object and its byte
    // address stays put while the texture lives.
    std::shared_ptr<MFF::IPictureData> m_picture = std::make_shared<Picture>();
};

TEST(VideoFrame, TextureBufferLendsItsPictureBytes) {
    int releases = 0;
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->m_bColor = false;
    auto* texture = new FakeTexture(&releases);
    // Taken before the hand-over, because the frame may release the texture afterwards. The
    // temporary shared_ptr ends with this statement, but the texture's own one keeps the bytes
    // alive.
    const uint8_t* picture = texture->GetPicture()->Data();
    frame->SetCompressedBuffer(texture);
    EXPECT_EQ(frame->m_nFormat, -5);
    EXPECT_TRUE(frame->m_bColor);
    EXPECT_EQ(frame->m_nWidth, 8);
    EXPECT_EQ(frame->m_nHeight, 6);
    EXPECT_EQ(frame->m_pData, picture);
    EXPECT_EQ(frame->m_nDataLen, 72u);
    EXPECT_FALSE(frame->m_bOwnData);
    // m_bOwnData is false here and the buffer is still released: the flag speaks for the bytes,
    // not for the media buffer that lends them.
    frame->FreeData();
    EXPECT_EQ(releases, 1);
}

// Assign takes over ids, channel, token, time and parameters, while the target keeps its own width
// and gets no data.
TEST(VideoFrame, AssignCopiesIdentityButNotThePayload) {
    VideoFramePtr source = VideoFrame::NewDefault();
    source->m_sSlaveId = "S";
    source->m_nChannel = 4;
    source->m_sToken = "t";
    source->m_nTimeMs = 99;
    source->m_nWidth = 640;
    source->AllocateData(2);
    source->SetParam("k", "v");
    VideoFramePtr target = VideoFrame::NewDefault();
    target->Assign(*source);
    EXPECT_EQ(target->m_sSlaveId, "S");
    EXPECT_EQ(target->m_nChannel, 4);
    EXPECT_EQ(target->m_sToken, "t");
    EXPECT_EQ(target->m_nTimeMs, 99);
    EXPECT_EQ(target->GetParam("k"), "v");
    EXPECT_EQ(target->m_nWidth, 0);
    EXPECT_EQ(target->m_pData, nullptr);
    // Assigning a frame to itself must not lose anything, as clearing the target before copying
    // would.
    source->Assign(*source);
    EXPECT_EQ(source->m_sSlaveId, "S");
    EXPECT_EQ(source->GetParam("k"), "v");
}

// The count is read while the frame is still alive, so the release happens inside
// SetCompressedBuffer and not in the destructor.
TEST(VideoFrame, UnsupportedBufferKindIsReleasedAtOnce) {
    int releases = 0;
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->SetCompressedBuffer(AsMedia(new FakeBuffer(3, {}, "AUDIO", &releases)));
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(frame->m_pBuffer, nullptr);
    EXPECT_EQ(frame->m_pData, nullptr);
}

TEST(VideoFrame, BufferTimeStampBecomesTheCalendarTime) {
    int releases = 0;
    auto* buffer = new FakeBuffer(0, {MFF::kContractCompressed}, "H264", &releases);
    // The stamp is in Unix milliseconds; the odd 123 would be lost if the conversion went through
    // whole seconds.
    buffer->m_stamp = 1700000000123ull;
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->SetCompressedBuffer(AsMedia(buffer));
    EXPECT_EQ(CalendarTime::ToMilliseconds(frame->m_tssTime), 1700000000123ull + CalendarTime::kUnixEpochMs);
}

// Everything a held moves to b, and a is left with the empty state of a new frame. The reference
// count stays with its object, since each pointer still refers to the same frame.
TEST(VideoFrame, SwapExchangesPayloadAndParameters) {
    VideoFramePtr a = VideoFrame::NewDefault();
    VideoFramePtr b = VideoFrame::NewDefault();
    a->AllocateData(3);
    a->SetParam("k", "v");
    a->m_nStreamId = 5;
    a->Swap(*b);
    EXPECT_EQ(a->m_pData, nullptr);
    EXPECT_FALSE(a->m_params.has_value());
    EXPECT_TRUE(b->m_bOwnData);
    EXPECT_EQ(b->m_nDataLen, 3u);
    EXPECT_EQ(b->GetParam("k"), "v");
    EXPECT_EQ(b->m_nStreamId, 5u);
    EXPECT_EQ(a->RefCount(), 1);
}

// 100 + 16 gives 116. The second call asks for no more than is there, so neither the block nor the
// capacity may change.
TEST(FrameDataVector, ReserveKeepsSixteenSpareBytes) {
    auto vector = MakeFrameDataVector();
    vector->Reserve(100);
    EXPECT_EQ(vector->Capacity(), 116u);
    const uint8_t* before = vector->Data();
    vector->Reserve(100);
    EXPECT_EQ(vector->Data(), before);
    EXPECT_EQ(vector->Capacity(), 116u);
}

TEST(FrameDataVector, AppendGrowsAndCloneCopies) {
    auto vector = MakeFrameDataVector();
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    vector->Append(bytes, bytes + 10);
    EXPECT_EQ(vector->Size(), 10u);
    // 20 more rounds of 10 bytes after the first make 210, which forces the storage to grow past a
    // small first block.
    for (int i = 0; i < 20; ++i) {
        vector->Append(bytes, bytes + 10);
    }
    EXPECT_EQ(vector->Size(), 210u);
    FrameDataHolder clone = vector->Clone();
    ASSERT_EQ(clone.Size(), 210u);
    EXPECT_NE(clone.Data(), vector->Data());
    EXPECT_EQ(std::memcmp(clone.Data(), vector->Data(), 210), 0);
}

// Adding the 16 spare bytes to INT64_MAX would leave the signed range. The request must fail as a
// length error; a std::bad_alloc from a failed allocation would not satisfy this test.
TEST(FrameDataVector, ReserveBeyondTheSignedRangeIsALengthError) {
    auto vector = MakeFrameDataVector();
    EXPECT_THROW(vector->Reserve(static_cast<std::size_t>(INT64_MAX)), std::length_error);
}

}  // namespace
