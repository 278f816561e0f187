/*
 * Keeps a message's parameters and blocks in memory and converts typed values to and from the text
 * in which parameters are stored. It also wraps one message inside another as a CORE reaction, and
 * holds the process-wide limit on inflated bodies that the byte-form readers consult. Event and
 * React reuse the storage and logic of Msg and replace its type number, name and serializer
 * factory method.
 */
#include "client/msg.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "log/halviklogger.h"
#include "client/netobjfabric.h"
#include "processglobals/net_obj_counter.h"
#include "misc/files/properties.h"
#include "misc/base/text_helpers.h"

namespace {

constexpr std::size_t kInitialBuckets = 8;
constexpr std::size_t kDefaultMaxInflated = 64u * 1024u * 1024u;
// 0 until read from the settings or set.
std::atomic<std::size_t> g_maxInflated{0};

// "Msg.MaxInflatedSize" (bytes) under the Video key; missing or not positive gives 64 MiB.
std::size_t ReadMaxInflatedSetting() {
    // Any exception while reading the settings ends in the default, so a missing or unreadable key
    // does not stop a message from being decoded.
    try {
        properties::ReadOnlyConfig config("SOFTWARE\\Halvik\\Sentara\\Video");
        const int32_t value = config.GetInt("Msg.MaxInflatedSize", static_cast<int32_t>(kDefaultMaxInflated));
        return value > 0 ? static_cast<std::size_t>(value) : kDefaultMaxInflated;
    } catch (...) {
        return kDefaultMaxInflated;
    }
}

}  // namespace

Msg::Msg(const char* sourceType, const char* sourceId, const char* action)
    : m_sSourceType(sourceType ? sourceType : ""),
      m_sSourceId(sourceId ? sourceId : ""),
      m_sAction(action ? action : ""),
      m_parameters(kInitialBuckets),
      m_blocks(kInitialBuckets) {
    m_parameters.max_load_factor(1.0f);
    m_blocks.max_load_factor(1.0f);
    // The flag is read here and again in the destructor, so Create and Delete pair up for an
    // object if the flag keeps its value during its lifetime.
    if (NetObjCounter::Use.load(std::memory_order_relaxed)) {
        NetObjCounter::Create(this);
    }
}

Msg::~Msg() {
    if (NetObjCounter::Use.load(std::memory_order_relaxed)) {
        NetObjCounter::Delete(this);
    }
}

// The member pointer picks the factory method that builds the serializer; Event and React differ
// here just in the pointer they pass.
std::shared_ptr<Platform::IAsyncSerializer> Msg::MakeAsyncSerializer(NetObjFabric& fabric,
                                                                     boost::system::error_code& ec) {
    return MakeSerializerThrough(fabric, this, &INetObjSerializerFactory::ForMsg, ec);
}

// Derived classes test their own number and then defer to this, so an Event also counts as a Msg
// and a CNetObject.
bool Msg::IsKindOf(int32_t type) const {
    return type == kTypeMsg || type == kTypeCNetObject;
}

const char* Msg::TypeName() const {
    return "Msg";
}

std::string Msg::ToString() const {
    return ToLine(true, false);
}

// A null value is logged and leaves an earlier value of the parameter in place. A null name is
// stored under the empty name.
void Msg::SetParam(const char* name, const char* value) {
    if (!value) {
        HALVIK_LOG_WARNING("Value is NULL! Msg: %s|%s|%s, Param: %s", m_sSourceType.c_str(), m_sSourceId.c_str(),
                           m_sAction.c_str(), name ? name : "");
        return;
    }
    m_parameters[name ? name : ""] = value;
}

void Msg::SetParamInt(const std::string& name, int32_t value) {
    m_parameters[name] = std::to_string(value);
}

void Msg::SetParamInt(const char* name, int32_t value) {
    SetParamInt(std::string(name ? name : ""), value);
}

void Msg::SetParamDouble(const std::string& name, double value) {
    // "%f" writes six decimals and no exponent. The largest double has 309 digits before the
    // point, so with sign, point and decimals it needs 317 characters and fits.
    char text[512];
    std::snprintf(text, sizeof text, "%f", value);
    std::string printed(text);
    // snprintf takes its decimal separator from the current locale. Turning "1,500000" into
    // "1.500000" keeps the stored text the same under a comma locale.
    for (char& c : printed) {
        if (c == ',') {
            c = '.';
        }
    }
    m_parameters[name] = printed;
}

// The list {"a", "b"} under "x" becomes x.0=a, x.1=b and x.count=2. A shorter list set later
// leaves the old higher indexes in the map, so go by the count and not by which names exist.
void Msg::SetParamList(const std::string& name, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        m_parameters[name + "." + std::to_string(i)] = values[i];
    }
    m_parameters[name + ".count"] = std::to_string(values.size());
}

// A missing parameter and an empty one both give an empty string; HasParam tells them apart.
std::string Msg::GetParam(const std::string& name) const {
    const auto found = m_parameters.find(name);
    return found == m_parameters.end() ? std::string() : found->second;
}

int32_t Msg::GetParamInt(const std::string& name) const {
    const auto found = m_parameters.find(name);
    if (found == m_parameters.end() || found->second.empty()) {
        return 0;
    }
    return StringToInt(found->second, 0);
}

int32_t Msg::GetParamInt(const char* name) const {
    return GetParamInt(std::string(name ? name : ""));
}

bool Msg::HasParam(const std::string& name) const {
    return m_parameters.count(name) != 0;
}

// Stops at the first callback that returns false and then returns false itself; an empty map gives
// true. The order is that of the hash map. The callback must not add or remove parameters, as that
// can invalidate the running iteration.
bool Msg::ForEachParam(const std::function<bool(const std::pair<std::string, std::string>&)>& callback) const {
    for (const auto& item : m_parameters) {
        const std::pair<std::string, std::string> copy(item.first, item.second);
        if (!callback(copy)) {
            return false;
        }
    }
    return true;
}

bool Msg::ForEachBlock(const std::function<bool(const std::pair<std::string, FrameDataHolder>&)>& callback) const {
    for (const auto& item : m_blocks) {
        // The copied holder still shares the bytes, so a callback that appends through it changes
        // this message's block too.
        const std::pair<std::string, FrameDataHolder> shared(item.first, item.second);
        if (!callback(shared)) {
            return false;
        }
    }
    return true;
}

void Msg::SetBlock(const std::string& name, FrameDataHolder block) {
    m_blocks[name] = std::move(block);
}

void Msg::ApplyVariantParams(const VariantParams& params) {
    for (const auto& [name, value] : params) {
        // The name is captured through an initializer because C++17 does not let a lambda capture
        // a structured binding directly.
        std::visit(
            [this, &name = name](const auto& typed) {
                using T = std::decay_t<decltype(typed)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    m_parameters[name] = typed;
                } else if constexpr (std::is_same_v<T, int32_t>) {
                    SetParamInt(name, typed);
                } else if constexpr (std::is_same_v<T, long>) {
                    SetParamInt(name, static_cast<int32_t>(typed));
                } else if constexpr (std::is_same_v<T, double>) {
                    SetParamDouble(name, typed);
                } else if constexpr (std::is_same_v<T, boost::posix_time::ptime>) {
                    m_parameters[name] = boost::posix_time::to_iso_extended_string(typed);
                } else {
                    // The string list is the one alternative left for this branch. A type added to
                    // VariantValue needs its own branch above, or it ends up here.
                    SetParamList(name, typed);
                }
            },
            value);
    }
}

// Packs the source into numbered parameters. A source with a=1 and one block "pic" gives
// param0_name=a, param0_val=1, params=1, data0_name=pic, the block data0_data and
// binary_data_count=1. Numbers follow hash map order. Other parameters and blocks already in the
// target stay.
void Msg::MakeCoreReact(Msg& target, const Msg& source) {
    if (&target == &source) {
        // The source's maps are walked while the target's grow: work from a copy.
        Msg copy(nullptr, nullptr, nullptr);
        copy.m_sSourceType = source.m_sSourceType;
        copy.m_sSourceId = source.m_sSourceId;
        copy.m_sAction = source.m_sAction;
        copy.m_parameters = source.m_parameters;
        copy.m_blocks = source.m_blocks;
        // Recurses just once, since the copy is a different object from the target.
        MakeCoreReact(target, copy);
        return;
    }
    target.m_sSourceType = "CORE";
    target.m_sSourceId.clear();
    target.m_sAction = "DO_REACT";
    target.m_parameters["source_type"] = source.m_sSourceType;
    target.m_parameters["source_id"] = source.m_sSourceId;
    target.m_parameters["action"] = source.m_sAction;
    int counter = 0;
    for (const auto& [name, value] : source.m_parameters) {
        const std::string prefix = "param" + std::to_string(counter);
        target.m_parameters[prefix + "_name"] = name;
        target.m_parameters[prefix + "_val"] = value;
        ++counter;
    }
    target.SetParamInt("params", static_cast<int32_t>(source.m_parameters.size()));
    counter = 0;
    for (const auto& [name, block] : source.m_blocks) {
        const std::string prefix = "data" + std::to_string(counter);
        target.m_parameters[prefix + "_name"] = name;
        // 65535 is the largest size form 2 can carry. A larger block keeps its name and its number
        // but gets no "_data" entry, so binary_data_count can exceed the number of blocks
        // attached.
        if (block.Size() <= 65535) {
            target.m_blocks[prefix + "_data"] = block;
        }
        ++counter;
    }
    target.SetParamInt("binary_data_count", static_cast<int32_t>(source.m_blocks.size()));
}

// Setting 0 means "not set": the next MaxInflatedSize call reads the setting again.
void Msg::SetMaxInflatedSize(std::size_t bytes) {
    // Kept within 32 bits, so the limit arithmetic of the readers cannot wrap.
    g_maxInflated.store(std::min<std::size_t>(bytes, UINT32_MAX), std::memory_order_relaxed);
}

std::size_t Msg::MaxInflatedSize() {
    std::size_t limit = g_maxInflated.load(std::memory_order_relaxed);
    if (limit == 0) {
        limit = ReadMaxInflatedSetting();
        std::size_t expected = 0;
        // Several threads may read the setting at once, and the first to store wins. On failure
        // the exchange puts the stored value into expected, so a limit set meanwhile by
        // SetMaxInflatedSize is kept and returned.
        if (!g_maxInflated.compare_exchange_strong(expected, limit)) {
            limit = expected;
        }
    }
    return limit;
}

std::shared_ptr<Platform::IAsyncSerializer> Event::MakeAsyncSerializer(NetObjFabric& fabric,
                                                                       boost::system::error_code& ec) {
    return MakeSerializerThrough(fabric, this, &INetObjSerializerFactory::ForEvent, ec);
}

bool Event::IsKindOf(int32_t type) const {
    return type == kTypeEvent || Msg::IsKindOf(type);
}

const char* Event::TypeName() const {
    return "Event";
}

std::shared_ptr<Platform::IAsyncSerializer> React::MakeAsyncSerializer(NetObjFabric& fabric,
                                                                       boost::system::error_code& ec) {
    return MakeSerializerThrough(fabric, this, &INetObjSerializerFactory::ForReact, ec);
}

bool React::IsKindOf(int32_t type) const {
    return type == kTypeReact || Msg::IsKindOf(type);
}

const char* React::TypeName() const {
    return "React";
}
