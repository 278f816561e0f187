// The full and compact byte forms of a frame on a net stream.
#include <cstring>
#include <vector>

#include "log/halviklogger.h"
#include "client/netstrings.h"
#include "client/videofrm.h"
#include "client/videoframeerrors.h"

using netforms::ReadRaw;
using netforms::WriteRaw;

// Packs colour and time-zone bias into one word: bit 0 is colour, the upper half is the bias cut
// to 16 bits. A colour frame with bias -60 gives 0xFFC40001. The cast through uint16_t keeps the
// sign extension of a negative bias from spilling beyond its half.
uint32_t VideoFrame::FlagsWord() const {
    return (m_bColor ? 1u : 0u) | (static_cast<uint32_t>(static_cast<uint16_t>(m_nTimeZoneBias)) << 16);
}

// Reverse of FlagsWord, also used for the archive header. A non-zero value in the lower half means
// colour, and the upper half is sign-extended, so 0xFFC40001 gives colour and -60. A zero upper
// half leaves the current bias in place.
void VideoFrame::ApplyFlagsWord(uint32_t flags) {
    m_bColor = (flags & 0xFFFFu) != 0;
    const auto bias = static_cast<int16_t>(flags >> 16);
    if (bias != 0) {
        m_nTimeZoneBias = bias;
    }
}

// Any other form number writes nothing and raises no error, so the caller has to pass a known one.
void VideoFrame::Serialize(Platform::ONetStream& stream, uint16_t format) const {
    if (format == kFormFull) {
        WriteFullForm(stream);
    } else if (format == kFormCompact) {
        WriteCompactForm(stream);
    }
}

void VideoFrame::Deserialize(Platform::INetStream& stream, uint16_t format) {
    if (format == kFormFull) {
        ReadFullForm(stream);
    } else if (format == kFormCompact) {
        ReadCompactForm(stream);
    }
}

// The fields carry no names or tags, so their order and widths must match ReadFullForm exactly;
// change both together. Named parameters, the token and the stream id do not travel in this form.
void VideoFrame::WriteFullForm(Platform::ONetStream& stream) const {
    netforms::WriteString(stream, m_sSlaveId);
    WriteRaw<int32_t>(stream, m_nChannel);
    netforms::WriteString(stream, m_sFileId);
    WriteRaw<int16_t>(stream, m_tssTime.year);
    WriteRaw<uint16_t>(stream, m_tssTime.month);
    WriteRaw<uint16_t>(stream, m_tssTime.day);
    WriteRaw<uint16_t>(stream, m_tssTime.hour);
    WriteRaw<uint16_t>(stream, m_tssTime.minute);
    WriteRaw<uint16_t>(stream, m_tssTime.second);
    WriteRaw<uint32_t>(stream, m_tssTime.millisecond);
    WriteRaw<uint32_t>(stream, m_nTickCount);
    WriteRaw<uint32_t>(stream, m_nFrameNumber);
    WriteRaw<uint32_t>(stream, m_nTotalFrames);
    WriteRaw<uint32_t>(stream, FlagsWord());
    WriteRaw<int32_t>(stream, m_nWidth);
    WriteRaw<int32_t>(stream, m_nHeight);
    WriteRaw<int32_t>(stream, m_nFormat);
    // A length without a pointer goes out as 0, so the announced size agrees with the bytes that
    // follow.
    const uint32_t length = m_pData ? m_nDataLen : 0;
    WriteRaw<uint32_t>(stream, length);
    netforms::WriteBytes(stream, m_pData, length);
    netforms::WriteString(stream, m_sSubtitles);
}

// Time is one millisecond number here and the bias keeps all 32 bits. Slave id, file id and
// subtitles have no fixed place: they travel as bound names in the parameter list.
void VideoFrame::WriteCompactForm(Platform::ONetStream& stream) const {
    WriteRaw<int32_t>(stream, m_nChannel);
    WriteRaw<int64_t>(stream, GetTimeMs());
    WriteRaw<uint32_t>(stream, m_nTickCount);
    WriteRaw<uint32_t>(stream, m_nFrameNumber);
    WriteRaw<uint32_t>(stream, m_nTotalFrames);
    WriteRaw<uint8_t>(stream, m_bColor ? 1 : 0);
    WriteRaw<int32_t>(stream, m_nTimeZoneBias);
    WriteRaw<int32_t>(stream, m_nWidth);
    WriteRaw<int32_t>(stream, m_nHeight);
    WriteRaw<int32_t>(stream, m_nFormat);
    const std::vector<std::string_view>& bound = BoundParamNames();
    const FramesParamsEnumerator own{&m_params};
    // The reader takes exactly this many name and value pairs, so the count must cover both loops
    // below: five bound names and two own parameters give 7.
    stream.WriteCount(bound.size() + (*own.m_pParams ? (*own.m_pParams)->size() : 0));
    for (std::string_view name : bound) {
        netforms::WriteString(stream, name);
        const NumaString value = GetParam(name);
        netforms::WriteString(stream, std::string_view(value.data(), value.size()));
    }
    if (*own.m_pParams) {
        for (const auto& [name, value] : **own.m_pParams) {
            netforms::WriteString(stream, std::string_view(name.data(), name.size()));
            netforms::WriteString(stream, std::string_view(value.data(), value.size()));
        }
    }
    const uint32_t length = m_pData ? m_nDataLen : 0;
    WriteRaw<uint32_t>(stream, length);
    netforms::WriteBytes(stream, m_pData, length);
}

// The caller sets m_nDataLen first. The length is picked up after FreeData, which therefore has to
// leave that field alone. On success the frame owns a buffer of that size; a zero length leaves it
// without a payload.
void VideoFrame::ReadStreamPayload(Platform::INetStream& stream) {
    FreeData();
    const uint32_t length = m_nDataLen;
    if (length == 0) {
        return;
    }
    // A length from outside is trusted only as far as the stream can show the bytes: when it
    // cannot, the bytes are gathered first, so a lying length ends at the stream's end instead
    // of in a huge allocation.
    std::vector<uint8_t> staged;
    // in_avail may report 0 or -1 when the stream cannot tell; both are below a non-zero length
    // and lead to the staged path.
    const std::streamsize available = stream.Stream().rdbuf()->in_avail();
    const bool direct = available >= static_cast<std::streamsize>(length);
    if (!direct) {
        staged = netforms::ReadBlock(stream, length);
    }
    try {
        AllocateData(length);
    } catch (...) {
        HALVIK_LOG_ERROR("Throwing exception cause is: Out of memory. Can't allocate memory for VideoFrame size = %d",
                         static_cast<int>(length));
        throw VideoFrameBadAllocationException();
    }
    uint64_t total = 0;
    if (direct) {
        total = netforms::ReadBytes(stream, m_pData, length);
    } else {
        std::memcpy(m_pData, staged.data(), staged.size());
        total = staged.size();
    }
    // Covers both paths. Throwing here also stops ReadFullForm from taking subtitles out of a
    // stream that ended inside the payload.
    if (total < length) {
        HALVIK_LOG_ERROR("Throwing exception cause is: No data in socket read(%d) expected(%d)",
                         static_cast<int>(total), static_cast<int>(length));
        throw VideoFrameNoDataInSocketReadException();
    }
}

// Mirrors WriteFullForm field by field. Members are assigned as they arrive, so an exception
// midway leaves the frame partly updated.
void VideoFrame::ReadFullForm(Platform::INetStream& stream) {
    m_sSlaveId = netforms::ReadString(stream);
    m_nChannel = ReadRaw<int32_t>(stream);
    m_sFileId = netforms::ReadString(stream);
    TSS time{};
    time.year = ReadRaw<int16_t>(stream);
    time.month = ReadRaw<uint16_t>(stream);
    time.day = ReadRaw<uint16_t>(stream);
    time.hour = ReadRaw<uint16_t>(stream);
    time.minute = ReadRaw<uint16_t>(stream);
    time.second = ReadRaw<uint16_t>(stream);
    time.millisecond = ReadRaw<uint32_t>(stream);
    // The milliseconds round trip normalises an out-of-range calendar time.
    const uint64_t since1601 = CalendarTime::ToMilliseconds(time);
    // Both values become signed before the subtraction, so a time before 1970 turns negative
    // instead of wrapping: one second before the epoch gives -1000.
    SetTimeFromUnixMs(static_cast<int64_t>(since1601) - static_cast<int64_t>(CalendarTime::kUnixEpochMs));
    m_nTickCount = ReadRaw<uint32_t>(stream);
    m_nFrameNumber = ReadRaw<uint32_t>(stream);
    m_nTotalFrames = ReadRaw<uint32_t>(stream);
    ApplyFlagsWord(ReadRaw<uint32_t>(stream));
    m_nWidth = ReadRaw<int32_t>(stream);
    m_nHeight = ReadRaw<int32_t>(stream);
    m_nFormat = ReadRaw<int32_t>(stream);
    m_nDataLen = ReadRaw<uint32_t>(stream);
    ReadStreamPayload(stream);
    m_sSubtitles = netforms::ReadString(stream);
}

// Mirrors WriteCompactForm. Unlike the flags word of the full form, a bias of zero is stored here
// too.
void VideoFrame::ReadCompactForm(Platform::INetStream& stream) {
    m_nChannel = ReadRaw<int32_t>(stream);
    SetTimeFromUnixMs(ReadRaw<int64_t>(stream));
    m_nTickCount = ReadRaw<uint32_t>(stream);
    m_nFrameNumber = ReadRaw<uint32_t>(stream);
    m_nTotalFrames = ReadRaw<uint32_t>(stream);
    m_bColor = ReadRaw<uint8_t>(stream) != 0;
    m_nTimeZoneBias = ReadRaw<int32_t>(stream);
    m_nWidth = ReadRaw<int32_t>(stream);
    m_nHeight = ReadRaw<int32_t>(stream);
    m_nFormat = ReadRaw<int32_t>(stream);
    const uint64_t count = stream.ReadCount();
    for (uint64_t i = 0; i < count; ++i) {
        const std::string name = netforms::ReadString(stream);
        const std::string value = netforms::ReadString(stream);
        // Bound names and own parameters arrive in one list with no divider, so SetParam has to
        // tell them apart by name.
        SetParam(name, value);
    }
    m_nDataLen = ReadRaw<uint32_t>(stream);
    ReadStreamPayload(stream);
}
