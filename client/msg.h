#pragma once
// A command, event or reaction: source type, source identifier, action, named text parameters
// and named byte blocks; a text form joined by "|" and two byte forms.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "client/framedataholder.h"
#include "misc/base/halvik_exceptions.h"
#include "client/netobject.h"

namespace msg_errors {
inline constexpr char InvalidChunksHeader[] = "Invalid chunks header in parse string to msg";
inline constexpr char MsgBlockTooLarge[] = "Message block does not fit the 16-bit form";
inline constexpr char ZippedMsgInvalid[] = "Zipped message body is damaged or too large";
}  // namespace msg_errors

using InvalidChunksHeaderException = BasicException<msg_errors::InvalidChunksHeader>;
using MsgBlockTooLargeException = BasicException<msg_errors::MsgBlockTooLarge>;
using ZippedMsgInvalidException = BasicException<msg_errors::ZippedMsgInvalid>;

class Msg : public CNetObject {
public:
    using ParamMap = std::unordered_map<std::string, std::string>;
    using BlockMap = std::unordered_map<std::string, FrameDataHolder>;
    // The two integer kinds were both 32-bit where the system was made; long is kept to 32 bits.
    using VariantValue = std::variant<std::string, int32_t, long, double, boost::posix_time::ptime,
                                      std::vector<std::string>>;
    using VariantParams = std::vector<std::pair<std::string, VariantValue>>;

    // Byte form numbers: 2 carries blocks, every other number is form 1.
    static constexpr uint16_t kFormWithBlocks = 2;

    // Null texts stand for empty ones.
    Msg(const char* sourceType, const char* sourceId, const char* action);
    ~Msg() override;

    std::shared_ptr<Platform::IAsyncSerializer> MakeAsyncSerializer(NetObjFabric& fabric,
                                                                    boost::system::error_code& ec) override;
    void Deserialize(Platform::INetStream& stream, uint16_t format) override;
    // Form 2 throws MsgBlockTooLargeException, before writing anything, for a block of more than
    // 65535 bytes or for more than 65535 blocks.
    void Serialize(Platform::ONetStream& stream, uint16_t format) const override;
    bool IsKindOf(int32_t type) const override;
    virtual const char* TypeName() const;
    int32_t GetType() const override { return kTypeMsg; }
    // The line with sorted parameters and with blocks.
    std::string ToString() const override;

    // Parameter text; items the reader would split differently are left out with an error log.
    std::string ToText(bool sorted, bool withoutBlocks) const;
    // The line; empty (with an error log) when one of the three parts holds "|" or a zero.
    std::string ToLine(bool sorted, bool withoutBlocks) const;

    void SetParam(const char* name, const char* value);
    void SetParamInt(const std::string& name, int32_t value);
    void SetParamInt(const char* name, int32_t value);
    void SetParamDouble(const std::string& name, double value);
    void SetParamList(const std::string& name, const std::vector<std::string>& values);
    std::string GetParam(const std::string& name) const;
    int32_t GetParamInt(const std::string& name) const;
    int32_t GetParamInt(const char* name) const;
    bool HasParam(const std::string& name) const;
    bool ForEachParam(const std::function<bool(const std::pair<std::string, std::string>&)>& callback) const;
    bool ForEachBlock(const std::function<bool(const std::pair<std::string, FrameDataHolder>&)>& callback) const;
    void SetParamsFromText(const char* text);
    void ApplyVariantParams(const VariantParams& params);
    void SetBlock(const std::string& name, FrameDataHolder block);

    static void MakeCoreReact(Msg& target, const Msg& source);
    // Throws InvalidChunksHeaderException for a malformed chunk header.
    static bool Parse(const char* text, std::string& sourceType, std::string& sourceId, std::string& action,
                      ParamMap& parameters, BlockMap& blocks);

    // Largest inflated body of a zipped message: the setting "Msg.MaxInflatedSize" under
    // SOFTWARE\Halvik\Sentara\Video in bytes (default 64 MiB), read once; the setter overrides it.
    static void SetMaxInflatedSize(std::size_t bytes);
    static std::size_t MaxInflatedSize();

    std::string m_sSourceType;
    std::string m_sSourceId;
    std::string m_sAction;
    ParamMap m_parameters;
    BlockMap m_blocks;

private:
    void ReadForm1(Platform::INetStream& stream);
    void ReadForm2(Platform::INetStream& stream, int depth);
    void ReadPlainHead(Platform::INetStream& stream, std::string sourceType);
    void WriteForm1(Platform::ONetStream& stream) const;
    void WriteForm2(Platform::ONetStream& stream) const;
};

class Event : public Msg {
public:
    using Msg::Msg;
    std::shared_ptr<Platform::IAsyncSerializer> MakeAsyncSerializer(NetObjFabric& fabric,
                                                                    boost::system::error_code& ec) override;
    bool IsKindOf(int32_t type) const override;
    const char* TypeName() const override;
    int32_t GetType() const override { return kTypeEvent; }
};

class React : public Msg {
public:
    using Msg::Msg;
    std::shared_ptr<Platform::IAsyncSerializer> MakeAsyncSerializer(NetObjFabric& fabric,
                                                                    boost::system::error_code& ec) override;
    bool IsKindOf(int32_t type) const override;
    const char* TypeName() const override;
    int32_t GetType() const override { return kTypeReact; }
};
