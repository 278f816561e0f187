// Message byte forms: form 1 (texts and parameters), form 2 (plus blocks), and their zipped
// variants "zip_msg" and "zip_msg2", which readers accept and writers never produce.
#include <memory>
#include <vector>

#include "log/halviklogger.h"
#include "client/msg.h"
#include "client/msgzip.h"
#include "client/netstrings.h"
#include "client/vectorstreambuf.h"

namespace {

// The marker stands where the source type normally is, so a source type equal to it is read as a
// zipped body. Each form knows just its own marker: form 2 takes "zip_msg" as plain text.
constexpr std::string_view kZipMsg = "zip_msg";
constexpr std::string_view kZipMsg2 = "zip_msg2";
constexpr uint32_t kMaxBlockBytes = 65535;
constexpr std::size_t kMaxBlocks = 65535;
// "zip_msg2" bodies may hold zipped form 2 again, but only this deep.
constexpr int kMaxZipDepth = 4;

// Reads a 32-bit length, then that many packed bytes, and inflates them. The length is checked
// before the block is read, so an excessive value is refused without reading its body.
std::vector<uint8_t> ReadZippedBody(Platform::INetStream& stream) {
    const auto length = netforms::ReadRaw<uint32_t>(stream);
    const std::size_t limit = Msg::MaxInflatedSize();
    // Deflate never grows data by more than a few bytes per block: anything longer is not honest.
    if (length > limit + limit / 16 + 1024) {
        HALVIK_LOG_ERROR("Throwing exception cause is: zipped message body of %u bytes is over the limit", length);
        throw ZippedMsgInvalidException();
    }
    const std::vector<uint8_t> body = netforms::ReadBlock(stream, length);
    return InflateMessageBody(body.data(), body.size(), limit);
}

}  // namespace

void Msg::Serialize(Platform::ONetStream& stream, uint16_t format) const {
    if (format == kFormWithBlocks) {
        WriteForm2(stream);
    } else {
        WriteForm1(stream);
    }
}

void Msg::Deserialize(Platform::INetStream& stream, uint16_t format) {
    if (format == kFormWithBlocks) {
        ReadForm2(stream, 0);
    } else {
        ReadForm1(stream);
    }
}

// Writes the three texts, the parameter count and the name and value pairs, in the order ReadForm1
// and ReadPlainHead expect. Pairs follow hash map order, so equal messages can differ in their
// bytes.
void Msg::WriteForm1(Platform::ONetStream& stream) const {
    netforms::WriteString(stream, m_sSourceType);
    netforms::WriteString(stream, m_sSourceId);
    netforms::WriteString(stream, m_sAction);
    stream.WriteCount(m_parameters.size());
    for (const auto& [name, value] : m_parameters) {
        netforms::WriteString(stream, name);
        netforms::WriteString(stream, value);
    }
}

void Msg::WriteForm2(Platform::ONetStream& stream) const {
    // The 16-bit counts must agree with what follows them; a message they cannot describe is
    // refused before anything is written, rather than sent without its blocks.
    if (m_blocks.size() > kMaxBlocks) {
        HALVIK_LOG_ERROR("Throwing exception cause is: message %s|%s|%s has %zu blocks, form 2 carries at most %zu",
                         m_sSourceType.c_str(), m_sSourceId.c_str(), m_sAction.c_str(), m_blocks.size(), kMaxBlocks);
        throw MsgBlockTooLargeException();
    }
    for (const auto& [name, block] : m_blocks) {
        if (block.Size() > kMaxBlockBytes) {
            HALVIK_LOG_ERROR("Throwing exception cause is: block %s of %zu bytes does not fit form 2", name.c_str(),
                             block.Size());
            throw MsgBlockTooLargeException();
        }
    }
    WriteForm1(stream);
    netforms::WriteRaw<uint16_t>(stream, static_cast<uint16_t>(m_blocks.size()));
    for (const auto& [name, block] : m_blocks) {
        netforms::WriteString(stream, name);
        // The check above makes this cast lossless. The bytes are shared with other holders, so no
        // one may append to the block between that check and the write.
        const auto size = static_cast<uint16_t>(block.Size());
        netforms::WriteRaw<uint16_t>(stream, size);
        netforms::WriteBytes(stream, block.Data(), size);
    }
}

// The caller has already read the first string to look for a zip marker, so it is passed in.
// Parameters are not cleared first, and for a name repeated in the stream the first value wins,
// whereas the text reader keeps the last.
void Msg::ReadPlainHead(Platform::INetStream& stream, std::string sourceType) {
    m_sSourceType = std::move(sourceType);
    m_sSourceId = netforms::ReadString(stream);
    m_sAction = netforms::ReadString(stream);
    const uint64_t count = stream.ReadCount();
    for (uint64_t i = 0; i < count; ++i) {
        std::string name = netforms::ReadString(stream);
        std::string value = netforms::ReadString(stream);
        // A parameter the message already has keeps its value.
        m_parameters.emplace(std::move(name), std::move(value));
    }
}

// The plain branch leaves m_blocks alone, while the zipped branch goes through Parse, which can
// replace the blocks as well as the parameters.
void Msg::ReadForm1(Platform::INetStream& stream) {
    std::string first = netforms::ReadString(stream);
    if (first != kZipMsg) {
        ReadPlainHead(stream, std::move(first));
        return;
    }
    const std::vector<uint8_t> inflated = ReadZippedBody(stream);
    // The copy supplies the terminating zero that Parse relies on; a zero byte inside the body
    // ends the text there.
    const std::string line(inflated.begin(), inflated.end());
    Parse(line.c_str(), m_sSourceType, m_sSourceId, m_sAction, m_parameters, m_blocks);
}

void Msg::ReadForm2(Platform::INetStream& stream, int depth) {
    std::string first = netforms::ReadString(stream);
    if (first == kZipMsg2) {
        // Depths 0 to 3 may each unpack one layer, so four nested layers are read and a fifth
        // marker throws.
        if (depth >= kMaxZipDepth) {
            HALVIK_LOG_ERROR("Throwing exception cause is: zipped message nested deeper than %d", kMaxZipDepth);
            throw ZippedMsgInvalidException();
        }
        const std::vector<uint8_t> inflated = ReadZippedBody(stream);
        // The vector and the buffer must outlive the inner stream; the recursive call fills this
        // same message before they go out of scope.
        VectorIStreamBuf buffer(inflated);
        Platform::INetStream inner(&buffer, nullptr);
        ReadForm2(inner, depth + 1);
        return;
    }
    ReadPlainHead(stream, std::move(first));
    const auto count = netforms::ReadRaw<uint16_t>(stream);
    // Blocks are replaced here, unlike the parameters, which are merged into those already
    // present.
    m_blocks.clear();
    m_blocks.rehash(8);
    // The 16-bit index cannot wrap: even with a count of 65535 the loop ends when it reaches that
    // value.
    for (uint16_t i = 0; i < count; ++i) {
        std::string name = netforms::ReadString(stream);
        const auto size = netforms::ReadRaw<uint16_t>(stream);
        auto holder = MakeFrameDataVector();
        holder->Reserve(size);
        const std::vector<uint8_t> bytes = netforms::ReadBlock(stream, size);
        // For a zero-sized block Append does nothing, and the name still gets a holder of size 0.
        // A repeated block name keeps the last one read.
        holder->Append(bytes.data(), bytes.data() + bytes.size());
        m_blocks[std::move(name)] = FrameDataHolder(holder);
    }
}
