/*
 * Writes a trajectory map as indented JSON text and reads such text back. Writing gathers a
 * trajectory's keys in a small ordered list, then appends text to a buffer that goes to the stream
 * piece by piece. Reading loads the whole input, parses it into a flat vector of nodes that point
 * into the text by offset, and walks the nodes to rebuild the trajectories. Scalars stay text in
 * the tree and are converted only when a field is asked for, so quoted and bare numbers read
 * alike. Malformed text and missing required keys end in exceptions, so no partly filled map is
 * returned.
 */
#include "filesystem/masking/maskingjson.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/json_parser/error.hpp>

#include "filesystem/masking/maskingtime.h"

using namespace MaskingStrings;

namespace {

// --- writing: the pretty form of the property tree's JSON writer, made without the tree ---

// The writer's escapes: printable ASCII and bytes from 0x80 stay, the rest become \b, \f, \n,
// \r, \t, \/, \", \\ or \u00XX.
void AppendEscaped(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The gaps in these ranges are the control characters, the quote (0x22), the slash (0x2F)
        // and the backslash (0x5C). The test needs the unsigned value, since bytes from 0x80 are
        // negative where char is signed.
        if (c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x2E) || (c >= 0x30 && c <= 0x5B) || c >= 0x5D) {
            out += ch;
            continue;
        }
        switch (ch) {
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '/': out += "\\/"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
        }
    }
}

void AppendIndent(std::string& out, int level) { out.append(static_cast<std::size_t>(4 * level), ' '); }

void AppendString(std::string& out, const std::string& text) {
    out += '"';
    AppendEscaped(out, text);
    out += '"';
}

void AppendKey(std::string& out, int level, const std::string& key) {
    AppendIndent(out, level);
    AppendString(out, key);
    out += ": ";
}

// A key that needs no escape.
void AppendPlainKey(std::string& out, int level, std::string_view key) {
    AppendIndent(out, level);
    out += '"';
    out += key;
    out += "\": ";
}

// A number's text as a JSON string, "%.17g" by the library's shortest-path conversion instead of
// printf's arithmetic; its characters never need an escape.
void AppendNumber(std::string& out, double value) {
    // Ample room: 17 digits with sign, point and a three-digit exponent take at most 24
    // characters, so the conversion can't run out of space.
    char text[64];
    // 17 significant digits bring back the same double on reading. 0.1 becomes
    // 0.10000000000000001, while 0.5 stays 0.5 because trailing zeros are dropped.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
    out += '"';
    out.append(text, result.ptr);
    out += '"';
}

// The keys of one trajectory in the order they are set; setting a key again replaces its value.
using Members = std::vector<std::pair<std::string, std::string>>;

// A replaced value keeps the place of its key, so the output order is that of the first setting.
// The linear search suits the handful of keys a trajectory has.
void Put(Members& members, const std::string& key, std::string value) {
    for (auto& member : members) {
        if (member.first == key) {
            member.second = std::move(value);
            return;
        }
    }
    members.emplace_back(key, std::move(value));
}

// Collects a filter's parameters in the list that already holds the id and comment, instead of
// writing text at once. The list must outlive the writer, which keeps only a reference.
class JsonParamsWriter final : public ParamsWriter {
public:
    explicit JsonParamsWriter(Members& members) : m_members(members) {}
    void WriteInt(BinaryIds id, int32_t value) override {
        // Written as unsigned because ReadInt accepts digits only: -1 becomes "4294967295" and
        // reads back as -1.
        Put(m_members, MaskingFieldName(id), std::to_string(static_cast<uint32_t>(value)));
    }
    void WriteEnum(BinaryIds id, BinaryIds value) override {
        Put(m_members, MaskingFieldName(id), MaskingFieldName(value));
    }

private:
    Members& m_members;
};

// --- reading: the property tree's JSON reader and tree, kept compact ---

// A node as the property tree keeps it: a key, a text (empty for objects and arrays) and its
// children in document order. Texts are spans of the document buffer.
struct Node {
    // Offsets rather than pointers or views, because the buffer can be reallocated while decoded
    // strings are appended to it. Array elements have a key of length 0.
    uint32_t key = 0;
    uint32_t keyLength = 0;
    uint32_t data = 0;
    uint32_t dataLength = 0;
    uint32_t firstChild = 0;  // 0: none (the root is never a child)
    // Kept so that a child is appended without walking its siblings.
    uint32_t lastChild = 0;
    // Index of the next sibling; 0 ends the list.
    uint32_t next = 0;
};

// Parses the whole document in the constructor, so an existing tree is complete and its buffer no
// longer changes. Nodes are named by their index, with the root at 0.
class JsonTree {
public:
    explicit JsonTree(std::string text) : m_text(std::move(text)) {
        // Half the 32-bit range leaves room for the decoded strings: an escape is never shorter
        // than the bytes it stands for, so together they add at most the document's own size.
        if (m_text.size() > std::numeric_limits<uint32_t>::max() / 2)
            throw std::runtime_error("masking JSON document too large");
        // Fixed before parsing, as m_text grows behind this point.
        m_end = m_text.size();
        // The root takes index 0, which frees 0 to mean "no node" in the child and sibling links.
        m_nodes.emplace_back();
        SkipBlanks();
        ParseValue(0, 0);
        SkipBlanks();
        // One value is allowed, with blanks around it.
        if (m_pos != m_end) Fail("garbage after data");
    }

    // The view is valid only as long as the tree lives.
    std::string_view Key(uint32_t node) const {
        return std::string_view(m_text).substr(m_nodes[node].key, m_nodes[node].keyLength);
    }
    std::string Data(uint32_t node) const { return m_text.substr(m_nodes[node].data, m_nodes[node].dataLength); }
    uint32_t FirstChild(uint32_t node) const { return m_nodes[node].firstChild; }
    uint32_t Next(uint32_t node) const { return m_nodes[node].next; }
    // The first child with the key, 0 when there is none.
    uint32_t Find(uint32_t node, std::string_view key) const {
        // With duplicate keys the first in the document wins.
        for (uint32_t child = FirstChild(node); child != 0; child = Next(child))
            if (Key(child) == key) return child;
        return 0;
    }
    // For required keys: throws where Find would give 0.
    uint32_t Child(uint32_t node, const char* key) const {
        const uint32_t child = Find(node, key);
        // The NUL separator makes the whole key one path element, whatever characters it contains.
        if (child == 0) throw boost::property_tree::ptree_bad_path("No such node", boost::property_tree::ptree::path_type(key, '\0'));
        return child;
    }

private:
    // Does not return, and the parser relies on that: the checks before a read of m_text[m_pos]
    // end here. The line is counted only now, from the start of the text, so parsing needs no line
    // counter.
    [[noreturn]] void Fail(const char* message) const {
        unsigned long line = 1;
        for (std::size_t i = 0; i < m_pos && i < m_end; ++i) line += m_text[i] == '\n';
        throw boost::property_tree::json_parser::json_parser_error(message, "", line);
    }
    void SkipBlanks() {
        while (m_pos < m_end && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' ||
                                 m_text[m_pos] == '\r'))
            ++m_pos;
    }
    // Moves on only when the character matches; at the end of the document it answers false.
    bool Take(char c) {
        if (m_pos < m_end && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    uint32_t AddChild(uint32_t parent, uint32_t key, uint32_t keyLength) {
        const auto index = static_cast<uint32_t>(m_nodes.size());
        Node node;
        node.key = key;
        node.keyLength = keyLength;
        m_nodes.push_back(node);
        // Taken after push_back, which may move the nodes and would leave an earlier reference
        // dangling.
        Node& p = m_nodes[parent];
        if (p.firstChild == 0) p.firstChild = index;
        else m_nodes[p.lastChild].next = index;
        p.lastChild = index;
        return index;
    }
    // The casts lose nothing, since the buffer's size is kept within 32 bits.
    void SetData(uint32_t node, std::size_t begin, std::size_t length) {
        m_nodes[node].data = static_cast<uint32_t>(begin);
        m_nodes[node].dataLength = static_cast<uint32_t>(length);
    }
    // Fills a node that the caller has already added. Objects and arrays give it children, the
    // other values a text. On return m_pos is just behind the value.
    void ParseValue(uint32_t node, int depth) {
        if (m_pos >= m_end) Fail("expected value");
        const char c = m_text[m_pos];
        if (c == '{' || c == '[') {
            // A masking document nests five levels; deeper text would only spend the stack.
            if (depth >= 32) throw std::runtime_error("masking JSON nested too deeply");
            ++m_pos;
            if (c == '{') ParseObject(node, depth + 1);
            else ParseArray(node, depth + 1);
        } else if (c == '"') {
            std::size_t begin = 0;
            std::size_t length = 0;
            ParseString(begin, length);
            SetData(node, begin, length);
        } else if (c == 't' || c == 'f' || c == 'n') {
            const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            const std::size_t length = std::char_traits<char>::length(word);
            if (m_text.compare(m_pos, length, word) != 0) Fail("expected value");
            // The word itself becomes the node's text, so null reads as the text "null" and not as
            // a missing value.
            SetData(node, m_pos, length);
            m_pos += length;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            ParseNumber(node);
        } else {
            Fail("expected value");
        }
    }
    // Checks the number's form and keeps its characters; nothing is converted here, so no
    // precision is lost.
    void ParseNumber(uint32_t node) {
        const std::size_t begin = m_pos;
        const auto digit = [this] { return m_pos < m_end && m_text[m_pos] >= '0' && m_text[m_pos] <= '9'; };
        Take('-');
        // A leading zero ends the integer part. In 012 the number stops after the 0, and the
        // caller fails on the 1 that follows.
        if (Take('0')) {
        } else if (digit()) {
            while (digit()) ++m_pos;
        } else {
            Fail("expected number");
        }
        if (Take('.')) {
            if (!digit()) Fail("need at least one digit after '.'");
            while (digit()) ++m_pos;
        }
        if (Take('e') || Take('E')) {
            // At most one sign, and it may be left out.
            if (!Take('+')) Take('-');
            if (!digit()) Fail("need at least one digit in exponent");
            while (digit()) ++m_pos;
        }
        SetData(node, begin, m_pos - begin);
    }
    static int HexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Takes exactly four digits of either case: 00E9 gives 233.
    unsigned ParseHex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            if (m_pos >= m_end) Fail("invalid escape sequence");
            const int digit = HexValue(m_text[m_pos]);
            if (digit < 0) Fail("invalid escape sequence");
            value = value * 16 + static_cast<unsigned>(digit);
            ++m_pos;
        }
        return value;
    }
    // Picks the length by the size of the code. For 0xE9 the two-byte branch gives 0xC3 (0xC0 | 3)
    // and 0xA9 (0x80 | 0x29).
    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    // One character of a string as the reader checks it: no control character, and a UTF-8
    // lead byte with as many trailing bytes as it announces.
    void TakeCodePoint() {
        // Reads without a bounds check, so callers must make sure that m_pos is before the end.
        const auto c = static_cast<unsigned char>(m_text[m_pos++]);
        if (c < 0x20) Fail("invalid code sequence");
        if (c < 0x80) return;
        // 0x80 to 0xBF can't start a character and nothing from 0xF8 up is a lead byte; both give
        // -1.
        const int trailing = c < 0xC0 ? -1 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF8 ? 3 : -1;
        if (trailing < 0) Fail("invalid code sequence");
        for (int i = 0; i < trailing; ++i) {
            if (m_pos >= m_end || (static_cast<unsigned char>(m_text[m_pos]) & 0xC0) != 0x80)
                Fail("invalid code sequence");
            ++m_pos;
        }
    }
    // The text of a string at m_pos ("..."): a span of the document, or, when it holds escapes,
    // its decoded bytes appended behind the document.
    void ParseString(std::size_t& begin, std::size_t& length) {
        ++m_pos;  // the opening quote
        const std::size_t start = m_pos;
        while (m_pos < m_end && m_text[m_pos] != '"' && m_text[m_pos] != '\\') TakeCodePoint();
        if (m_pos >= m_end) Fail("unterminated string");
        // No escape was met: the span points into the document and nothing is copied.
        if (m_text[m_pos] == '"') {
            begin = start;
            length = m_pos - start;
            ++m_pos;
            return;
        }
        // The part before the first backslash has been checked already, so it is copied as it
        // stands.
        std::string decoded(m_text, start, m_pos - start);
        while (true) {
            if (m_pos >= m_end) Fail("unterminated string");
            const char c = m_text[m_pos];
            if (c == '"') {
                ++m_pos;
                break;
            }
            if (c != '\\') {
                // A whole character is taken at a time, so its trailing bytes are checked before
                // they are copied.
                const std::size_t from = m_pos;
                TakeCodePoint();
                decoded.append(m_text, from, m_pos - from);
                continue;
            }
            ++m_pos;
            if (m_pos >= m_end) Fail("invalid escape sequence");
            const char e = m_text[m_pos++];
            switch (e) {
                case '"': decoded += '"'; break;
                case '\\': decoded += '\\'; break;
                case '/': decoded += '/'; break;
                case 'b': decoded += '\b'; break;
                case 'f': decoded += '\f'; break;
                case 'n': decoded += '\n'; break;
                case 'r': decoded += '\r'; break;
                case 't': decoded += '\t'; break;
                case 'u': {
                    unsigned code = ParseHex4();
                    // A low surrogate is valid only as the second half of a pair, which the next
                    // branch consumes.
                    if (code >= 0xDC00 && code <= 0xDFFF) Fail("stray low surrogate");
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (!Take('\\') || !Take('u')) Fail("expected codepoint reference after high surrogate");
                        const unsigned low = ParseHex4();
                        if (low < 0xDC00 || low > 0xDFFF) Fail("expected low surrogate after high surrogate");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(decoded, code);
                    break;
                }
                default: Fail("invalid escape sequence");
            }
        }
        // Node offsets are 32 bits wide, so the buffer must not grow beyond what they can address.
        if (m_text.size() + decoded.size() > std::numeric_limits<uint32_t>::max())
            throw std::runtime_error("masking JSON document too large");
        // Must be read before the append below, as the old size is where the decoded text will
        // start.
        begin = m_text.size();
        length = decoded.size();
        m_text += decoded;
    }
    // Entered just behind the opening brace. An empty object leaves the node without children, the
    // same shape as an empty string.
    void ParseObject(uint32_t node, int depth) {
        SkipBlanks();
        if (Take('}')) return;
        while (true) {
            SkipBlanks();
            // Also reached after a comma, so a trailing comma before the closing brace is an
            // error.
            if (m_pos >= m_end || m_text[m_pos] != '"') Fail("expected key string");
            std::size_t keyBegin = 0;
            std::size_t keyLength = 0;
            ParseString(keyBegin, keyLength);
            SkipBlanks();
            if (!Take(':')) Fail("expected ':'");
            SkipBlanks();
            // Added before its value is parsed, which keeps siblings in document order. The child
            // is passed on by index because nested values can make the node vector reallocate.
            const uint32_t child = AddChild(node, static_cast<uint32_t>(keyBegin), static_cast<uint32_t>(keyLength));
            ParseValue(child, depth);
            SkipBlanks();
            if (Take('}')) return;
            if (!Take(',')) Fail("expected ',' or '}'");
        }
    }
    void ParseArray(uint32_t node, int depth) {
        SkipBlanks();
        if (Take(']')) return;
        while (true) {
            SkipBlanks();
            // Elements have no name, so they get an empty key and are reached through FirstChild
            // and Next.
            const uint32_t child = AddChild(node, 0, 0);
            ParseValue(child, depth);
            SkipBlanks();
            if (Take(']')) return;
            if (!Take(',')) Fail("expected ',' or ']'");
        }
    }

    std::string m_text;
    std::size_t m_end = 0;  // the document ends here; decoded strings follow it
    std::size_t m_pos = 0;
    std::vector<Node> m_nodes;
};

// Looks parameters up by name among one trajectory's children, so their order in the document does
// not matter. The tree must outlive the reader.
class JsonParamsReader final : public ParamsReader {
public:
    JsonParamsReader(const JsonTree& tree, uint32_t node) : m_tree(tree), m_node(node) {}
    ParamsEnum ReadEnum(BinaryIds id) override {
        const uint32_t child = m_tree.Find(m_node, MaskingFieldName(id));
        if (child == 0) return {false, Empty};
        // A key with unrecognised text counts as present with the value Unknown; ReadMaskingFilter
        // then picks its fallback.
        return {true, MaskingFieldId(m_tree.Data(child))};
    }
    ParamsInt ReadInt(BinaryIds id) override {
        const uint32_t child = m_tree.Find(m_node, MaskingFieldName(id));
        if (child == 0) return {false, 0};
        // An unsigned 32-bit decimal, blanks allowed around it.
        const std::string text = m_tree.Data(child);
        std::size_t begin = text.find_first_not_of(" \t");
        std::size_t end = text.find_last_not_of(" \t");
        if (begin == std::string::npos) return {false, 0};
        const std::string digits = text.substr(begin, end - begin + 1);
        uint64_t value = 0;
        for (char c : digits) {
            // A sign, a point or an inner blank makes the parameter count as absent, so the
            // caller's default applies instead of an error.
            if (c < '0' || c > '9') return {false, 0};
            value = value * 10 + static_cast<uint64_t>(c - '0');
            // Checked after each digit: the value stays within 32 bits before the next
            // multiplication, so the 64-bit sum can't overflow however long the text is.
            if (value > UINT32_MAX) return {false, 0};
        }
        // Restores the sign that WriteInt cast away: 4294967295 becomes -1.
        return {true, static_cast<int32_t>(static_cast<uint32_t>(value))};
    }

private:
    const JsonTree& m_tree;
    uint32_t m_node;
};

// Unlike the filter parameters, a coordinate has no default: a missing key or text that is not a
// number throws.
double Coordinate(const JsonTree& tree, uint32_t box, const char* key) {
    const std::string text = tree.Data(tree.Child(box, key));
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    // Blanks around the number are allowed, anything else is not.
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // The number must reach to the end of the text: for 12px the conversion stops at the p and
    // this throws.
    if (end == begin || !end || *end != '\0') {
        throw boost::property_tree::ptree_bad_data(std::string("conversion of data to type \"double\" failed"),
                                                   text);
    }
    return value;
}

}  // namespace

// Emits trajectories and boxes in the order of their maps, and writes to the stream whenever about
// 1 MiB has gathered. Write errors are not reported here; they stay in the state of the stream.
void ExportMaskingJsonSerializer::Serialize(const MaskingTrajectoryMap& map, std::ostream& stream) {
    // Written in pieces: the text of a day of boxes is several times the map's size.
    constexpr std::size_t kPiece = 1 << 20;
    std::string out;
    // The extra 4096 bytes take the box that carries the buffer past the limit, since the size is
    // tested only after a whole box.
    out.reserve(kPiece + 4096);
    const auto flush = [&](bool always) {
        if (!always && out.size() < kPiece) return;
        stream.write(out.data(), static_cast<std::streamsize>(out.size()));
        out.clear();
    };
    out += "{\n";
    AppendKey(out, 1, "trajectories");
    if (map.empty()) {
        // The property tree has no empty array: a node without children is written as an empty
        // string. The reader finds no children in it and gives an empty map.
        out += "\"\"";
    } else {
        out += "[\n";
        std::size_t left = map.size();
        for (const auto& [id, trajectory] : map) {
            Members members;
            // Set before the filter's parameters so that id and comment lead the object.
            Put(members, "id", id);
            Put(members, "comment", trajectory.comment);
            JsonParamsWriter writer(members);
            trajectory.filter.WriteParams(writer);
            AppendIndent(out, 2);
            out += "{\n";
            for (const auto& [key, value] : members) {
                AppendKey(out, 3, key);
                AppendString(out, value);
                // The comma is unconditional because "boxes" always follows these members.
                out += ",\n";
            }
            AppendKey(out, 3, "boxes");
            if (trajectory.boxes.empty()) {
                out += "\"\"";
            } else {
                out += "[\n";
                std::size_t boxesLeft = trajectory.boxes.size();
                for (const auto& [time, box] : trajectory.boxes) {
                    AppendIndent(out, 4);
                    out += "{\n";
                    AppendPlainKey(out, 5, "time");
                    AppendString(out, MaskingTime::ToText(time));
                    out += ",\n";
                    // The array fixes the order of the keys in the text; reading goes by name.
                    const std::pair<const char*, double> values[] = {{"x", box.x}, {"y", box.y}, {"w", box.w}, {"h", box.h}};
                    for (std::size_t i = 0; i < 4; ++i) {
                        AppendPlainKey(out, 5, values[i].first);
                        AppendNumber(out, values[i].second);
                        out += i + 1 < 4 ? ",\n" : "\n";
                    }
                    AppendIndent(out, 4);
                    // The counter reaches 0 at the last box, which gets no comma.
                    out += --boxesLeft ? "},\n" : "}\n";
                    flush(false);
                }
                AppendIndent(out, 3);
                out += ']';
            }
            out += '\n';
            AppendIndent(out, 2);
            out += --left ? "},\n" : "}\n";
        }
        AppendIndent(out, 1);
        out += ']';
    }
    out += "\n}\n";
    // Sends what is left, however short.
    flush(true);
}

std::string ExportMaskingJsonSerializer::Serialize(const MaskingTrajectoryMap& map) {
    std::ostringstream out;
    Serialize(map, out);
    return out.str();
}

// Rebuilds the map from the text. The keys id, comment and boxes must be present in each
// trajectory, while filter parameters may be missing.
MaskingTrajectoryMap ExportMaskingJsonSerializer::Deserialize(std::istream& input) {
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const JsonTree tree(std::move(text));
    MaskingTrajectoryMap map;
    // Goes through the children whatever their keys are; an empty string in place of the array has
    // none, so the map stays empty.
    for (uint32_t child = tree.FirstChild(tree.Child(0, "trajectories")); child != 0; child = tree.Next(child)) {
        const std::string id = tree.Data(tree.Child(child, "id"));
        const std::string comment = tree.Data(tree.Child(child, "comment"));
        MaskingTrajectory trajectory;
        JsonParamsReader reader(tree, child);
        // The filter read is never an empty union, so this always sets the trajectory's filter.
        ReadMaskingFilter(reader).AssignTo(trajectory.filter);
        trajectory.comment = comment;
        for (uint32_t box = tree.FirstChild(tree.Child(child, "boxes")); box != 0; box = tree.Next(box)) {
            const uint64_t time = MaskingTime::FromText(tree.Data(tree.Child(box, "time")));
            // A second box with the same time replaces the first. Braces evaluate from left to
            // right, so with several bad coordinates the first in the order x, y, w, h is the one
            // that throws.
            trajectory.boxes[time] = MaskingBox{Coordinate(tree, box, "x"), Coordinate(tree, box, "y"),
                                                Coordinate(tree, box, "w"), Coordinate(tree, box, "h")};
        }
        // When an id occurs twice the first filter and comment stay, and the later boxes are
        // merged in.
        MergeTrajectory(map, id, std::move(trajectory));
    }
    return map;
}
