/*
 * Extends VideoFrame with two texts, an owned byte block and a holder for shared frame data. The
 * base class part always goes first in Serialize and Deserialize, and the extensions follow in a
 * fixed order, so both methods must change together. The shared holder is not written to the
 * stream; each constructor makes a fresh one, even when copying another frame.
 */
#include "filesystem/reading/videoframeex.h"

#include <cstring>
#include <vector>

#include "client/netobjfabric.h"
#include "client/netstrings.h"

VideoFrameEx::VideoFrameEx(std::string_view slaveId, int32_t channel)
    : VideoFrame(slaveId, channel), m_pShared(std::make_shared<FrameDataHolder>(MakeFrameData())) {}

VideoFrameEx::VideoFrameEx(VideoFrame& other, bool deepCopy)
    : VideoFrame(other, deepCopy), m_pShared(std::make_shared<FrameDataHolder>(MakeFrameData())) {}

VideoFrameEx::~VideoFrameEx() = default;

std::shared_ptr<Platform::IAsyncSerializer> VideoFrameEx::MakeAsyncSerializer(NetObjFabric& fabric,
                                                                              boost::system::error_code& ec) {
    return MakeSerializerThrough(fabric, this, &INetObjSerializerFactory::ForVideoFrameEx, ec);
}

bool VideoFrameEx::IsKindOf(int32_t type) const {
    return type == kTypeVideoFrameEx || VideoFrame::IsKindOf(type);
}

const char* VideoFrameEx::TypeName() const {
    return "VideoFrameEx";
}

void VideoFrameEx::SetBlock(const uint8_t* bytes, uint32_t length) {
    if (!bytes || length == 0) {
        m_pBlock.reset();
        m_nBlockLength = 0;
        return;
    }
    // The copy is complete before the old block is released, so a failed allocation leaves the old
    // block and its length in place.
    auto block = std::make_unique<uint8_t[]>(length);
    std::memcpy(block.get(), bytes, length);
    m_pBlock = std::move(block);
    m_nBlockLength = length;
}

void VideoFrameEx::Serialize(Platform::ONetStream& stream, uint16_t format) const {
    VideoFrame::Serialize(stream, format);
    netforms::WriteString(stream, m_sExtension1);
    netforms::WriteString(stream, m_sExtension2);
    // A frame without a block writes length 0 and no bytes, which Deserialize turns back into no
    // block through SetBlock.
    const uint32_t length = m_pBlock ? m_nBlockLength : 0;
    netforms::WriteRaw<uint32_t>(stream, length);
    netforms::WriteBytes(stream, m_pBlock.get(), length);
}

void VideoFrameEx::Deserialize(Platform::INetStream& stream, uint16_t format) {
    VideoFrame::Deserialize(stream, format);
    m_sExtension1 = netforms::ReadString(stream);
    m_sExtension2 = netforms::ReadString(stream);
    const auto length = netforms::ReadRaw<uint32_t>(stream);
    const std::vector<uint8_t> bytes = netforms::ReadBlock(stream, length);
    // A stream that ends early can yield fewer bytes than announced; SetBlock would then read past
    // the vector. The base part and both texts have already been replaced when this throws.
    if (bytes.size() < length) {
        throw std::ios_base::failure("VideoFrameEx block shorter than its length");
    }
    SetBlock(bytes.data(), length);
}

void VideoFrameEx::Swap(VideoFrame& other) {
    VideoFrame::Swap(other);
    // The name test guards the static_cast below; with a plain VideoFrame only the base parts
    // change places.
    if (std::string_view(other.TypeName()) != "VideoFrameEx") {
        return;
    }
    auto& ex = static_cast<VideoFrameEx&>(other);
    m_sExtension1.swap(ex.m_sExtension1);
    m_sExtension2.swap(ex.m_sExtension2);
    m_pBlock.swap(ex.m_pBlock);
    std::swap(m_nBlockLength, ex.m_nBlockLength);
    m_pShared.swap(ex.m_pShared);
}
