// The message text form: "type|id|action|" then parameter items name<value>, optionally behind
// a "chunks:P+B|" header followed by block items name<count:HEX>.
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "log/halviklogger.h"
#include "client/msg.h"

namespace {

constexpr std::size_t kMaxNameLength = 100;
constexpr std::string_view kChunksPrefix = "chunks:";

// Both views point into the text being read, so they are copied into strings before being stored.
struct Item {
    std::string_view name;
    std::string_view value;
};

// One item at `pos`; advances `pos` past the closing ">" and one separator.
Item ReadItem(std::string_view text, std::size_t& pos) {
    // From position 0 in "a<1>,b<2>" this gives the name "a" and the value "1" and leaves pos at
    // 5, on the "b". When pos starts inside the text, each call moves it by at least one
    // character, which lets the callers' loops end.
    Item item;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != '<' && pos - start < kMaxNameLength) {
        ++pos;
    }
    item.name = text.substr(start, pos - start);
    // Text that ends before any "<" becomes a name with an empty value.
    if (pos >= text.size()) {
        return item;
    }
    ++pos;  // the "<", or the character taken for it after a name of 100 characters
    const std::size_t valueStart = pos;
    // Counting brackets keeps nested pairs inside the value: "x<a<b>c>" yields "a<b>c". An
    // unclosed value runs to the end of the text.
    int depth = 1;
    while (pos < text.size()) {
        if (text[pos] == '<') {
            ++depth;
        } else if (text[pos] == '>' && --depth == 0) {
            break;
        }
        ++pos;
    }
    item.value = text.substr(valueStart, pos - valueStart);
    if (pos < text.size()) {
        ++pos;  // ">"
    }
    // Whatever character follows the ">" is skipped, comma or not.
    if (pos < text.size()) {
        ++pos;  // ","
    }
    return item;
}

// Would the reader give back exactly this name?
bool IsWritableName(std::string_view name) {
    // A name of exactly 100 characters still works, because the reader stops there and takes the
    // next character as "<". A first name starting with "chunks:" would be read as the header, and
    // a zero would end the C string.
    return !name.empty() && name.size() <= kMaxNameLength && name.find('<') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.substr(0, kChunksPrefix.size()) != kChunksPrefix;
}

// Would the reader end this value exactly at the writer's ">"?
bool IsWritableValue(std::string_view value) {
    // "a<b>c" returns to depth 0 and passes. "a>b" drops below 0, where the reader would stop
    // early, and "a<b" ends at 1, where the reader would run on past the writer's ">".
    int64_t depth = 0;
    for (char c : value) {
        if (c == '\0') {
            return false;
        }
        if (c == '<') {
            ++depth;
        } else if (c == '>' && --depth < 0) {
            return false;
        }
    }
    return depth == 0;
}

// Applies to the three leading parts. Parameter values may hold "|", since Parse splits the line
// at its first three bars.
bool IsWritablePart(std::string_view part) {
    return part.find('|') == std::string_view::npos && part.find('\0') == std::string_view::npos;
}

// Digits from `pos` to exactly `end`; an empty run reads as 0.
bool ReadCountTo(std::string_view text, std::size_t pos, std::size_t end, uint64_t& value) {
    value = 0;
    for (std::size_t i = pos; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        // Capping at each digit keeps the 64-bit product from wrapping however long the run of
        // digits is.
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text[i] - '0'), UINT32_MAX);
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Any other character counts as 0 instead of failing, so "4G" reads as 0x40.
    return 0;
}

// A block item "count:HEX"; false when the item ends the reading of blocks.
bool ReadBlockItem(const Item& item, Msg::BlockMap& blocks) {
    if (item.name.empty()) {
        return false;
    }
    // "3:0A0B0C" reads count 3 and six hex digits, giving the bytes 0A 0B 0C. A missing count or
    // colon returns false and stops all further blocks, while a count that disagrees with the
    // digits drops just this block.
    std::size_t digits = 0;
    uint64_t count = 0;
    while (digits < item.value.size() && item.value[digits] >= '0' && item.value[digits] <= '9') {
        count = std::min<uint64_t>(count * 10 + static_cast<uint64_t>(item.value[digits] - '0'), UINT32_MAX);
        ++digits;
    }
    if (digits == 0 || digits >= item.value.size() || item.value[digits] != ':') {
        return false;
    }
    const std::string_view hex = item.value.substr(digits + 1);
    if (hex.size() % 2 != 0 || hex.size() / 2 != count) {
        return true;  // count and digits disagree: the block is dropped
    }
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(HexDigit(hex[2 * i]) * 16 + HexDigit(hex[2 * i + 1]));
    }
    FrameDataHolder holder = MakeFrameData();
    holder->Reserve(bytes.size());
    holder->Append(bytes.data(), bytes.data() + bytes.size());
    blocks[std::string(item.name)] = std::move(holder);
    return true;
}

// Writes two digits per byte, high half first, so 0x3F becomes "3F", the order ReadBlockItem
// expects.
void AppendHex(std::string& out, const uint8_t* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out.reserve(out.size() + size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
}

}  // namespace

// One parameter a=1 and a block "pic" of the bytes 0A FF give "chunks:1+1|a<1>,pic<2:0AFF>". Items
// are filtered into pointer lists first, so the header counts what is really written and not the
// sizes of the maps. The pointers refer to map entries, so the maps must not change during the
// call.
std::string Msg::ToText(bool sorted, bool withoutBlocks) const {
    const auto leftOut = [this](const char* what, const std::string& name) {
        HALVIK_LOG_ERROR("Msg %s|%s|%s: %s \"%s\" cannot be written in the text form, left out", m_sSourceType.c_str(),
                         m_sSourceId.c_str(), m_sAction.c_str(), what, name.c_str());
    };
    std::vector<const ParamMap::value_type*> params;
    params.reserve(m_parameters.size());
    for (const auto& item : m_parameters) {
        if (IsWritableName(item.first) && IsWritableValue(item.second)) {
            params.push_back(&item);
        } else {
            leftOut("parameter", item.first);
        }
    }
    // Sorting covers the parameters; blocks stay in hash map order.
    if (sorted) {
        std::sort(params.begin(), params.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    }
    std::vector<const BlockMap::value_type*> blocks;
    if (!withoutBlocks) {
        for (const auto& item : m_blocks) {
            if (IsWritableName(item.first)) {
                blocks.push_back(&item);
            } else {
                leftOut("block", item.first);
            }
        }
    }
    std::string text;
    // Without a block to write there is no header and the text starts with its first parameter,
    // which is the form SetParamsFromText reads.
    if (!blocks.empty()) {
        text += "chunks:" + std::to_string(params.size()) + "+" + std::to_string(blocks.size()) + "|";
    }
    // Opens an item: the separator after an earlier one, the name and "<".
    auto openItem = [&text, first = true](const std::string& name) mutable {
        if (!first) {
            text += ',';
        }
        first = false;
        text += name;
        text += '<';
    };
    for (const auto* item : params) {
        openItem(item->first);
        text += item->second;
        text += '>';
    }
    // openItem carries its state over from the parameter loop, so a comma also separates the last
    // parameter from the first block.
    for (const auto* item : blocks) {
        openItem(item->first);
        const std::size_t size = item->second.Size();
        text += std::to_string(size);
        text += ':';
        AppendHex(text, item->second.Data(), size);
        text += '>';
    }
    return text;
}

std::string Msg::ToLine(bool sorted, bool withoutBlocks) const {
    if (!IsWritablePart(m_sSourceType) || !IsWritablePart(m_sSourceId) || !IsWritablePart(m_sAction)) {
        HALVIK_LOG_ERROR("Msg %s|%s|%s: a part holds \"|\", the line is not written", m_sSourceType.c_str(),
                         m_sSourceId.c_str(), m_sAction.c_str());
        return std::string();
    }
    return m_sSourceType + "|" + m_sSourceId + "|" + m_sAction + "|" + ToText(sorted, withoutBlocks);
}

// Replaces the parameters and leaves the blocks alone; null just clears them. Unlike Parse it does
// not look for a chunk header, and an item with an empty name is stored instead of ending the
// reading.
void Msg::SetParamsFromText(const char* text) {
    m_parameters.clear();
    if (!text) {
        return;
    }
    const std::string_view view(text);
    std::size_t pos = 0;
    while (pos < view.size()) {
        const Item item = ReadItem(view, pos);
        m_parameters[std::string(item.name)] = std::string(item.value);
    }
}

// Returns false for null or for fewer than two bars. Outputs not reached by then keep their old
// contents: "A" sets the type and clears the identifier but leaves the action and both maps
// untouched. The text must not point into any of the output strings, since they are assigned while
// it is still being read.
bool Msg::Parse(const char* text, std::string& sourceType, std::string& sourceId, std::string& action,
                ParamMap& parameters, BlockMap& blocks) {
    if (!text) {
        return false;
    }
    const std::string_view view(text);
    const std::size_t first = view.find('|');
    sourceType.assign(view.substr(0, first));
    if (first == std::string_view::npos) {
        sourceId.clear();
        return false;
    }
    const std::size_t second = view.find('|', first + 1);
    sourceId.assign(view.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
    if (second == std::string_view::npos) {
        action.clear();
        return false;
    }
    const std::size_t third = view.find('|', second + 1);
    action.assign(view.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1));

    parameters.clear();
    parameters.rehash(8);
    blocks.clear();
    blocks.rehash(8);
    // The third bar is optional: "A|1|GO" succeeds with both maps empty.
    if (third == std::string_view::npos || third + 1 >= view.size()) {
        return true;
    }
    const std::string_view rest = view.substr(third + 1);
    std::size_t pos = 0;
    if (rest.substr(0, kChunksPrefix.size()) != kChunksPrefix) {
        while (pos < rest.size()) {
            const Item item = ReadItem(rest, pos);
            // In the form without a header an empty name ends the reading, and what was read so
            // far is kept. A repeated name keeps its last value.
            if (item.name.empty()) {
                break;
            }
            parameters[std::string(item.name)] = std::string(item.value);
        }
        return true;
    }

    // In "chunks:2+1|" the digits before the plus count parameters and those up to the bar count
    // blocks. A missing mark or a stray character between them throws, by which time the maps are
    // already cleared.
    const std::size_t plus = rest.find('+', kChunksPrefix.size());
    const std::size_t bar = plus == std::string_view::npos ? std::string_view::npos : rest.find('|', plus + 1);
    uint64_t paramCount = 0;
    uint64_t blockCount = 0;
    if (plus == std::string_view::npos || bar == std::string_view::npos ||
        !ReadCountTo(rest, kChunksPrefix.size(), plus, paramCount) || !ReadCountTo(rest, plus + 1, bar, blockCount)) {
        throw InvalidChunksHeaderException();
    }
    pos = bar + 1;
    // The counts are upper bounds: the loop also ends with the text, so a huge count on a short
    // text costs nothing extra.
    for (uint64_t i = 0; i < paramCount && pos < rest.size(); ++i) {
        const Item item = ReadItem(rest, pos);
        // An item without a name is skipped but still uses up one of the counted places, so the
        // block loop starts where the header says.
        if (!item.name.empty()) {
            parameters[std::string(item.name)] = std::string(item.value);
        }
    }
    for (uint64_t i = 0; i < blockCount && pos < rest.size(); ++i) {
        const Item item = ReadItem(rest, pos);
        // A malformed block ends the reading without an error: Parse still returns true, with the
        // blocks gathered before it.
        if (!ReadBlockItem(item, blocks)) {
            break;
        }
    }
    return true;
}
