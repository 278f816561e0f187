/*
 * Turns settings objects into XML text in a caller's string, and parses such text back through one
 * cursor, m_at, that moves over the caller's bytes. Each side's constructor handles the archive
 * header, the Write and Read templates in the header file then handle the elements by calling the
 * helpers here, and Finish closes or checks the end of the archive. Fields must be read in the
 * order they were written, because StartTag expects an element by name and does not search for it.
 * The small Take functions report a mismatch to their caller, while Fail throws with the cursor's
 * byte position.
 */
#include "settings/settingsxml.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "platform/text/text_convert.h"

namespace settingsxml {

// The id is the index in m_keys, and both vectors grow together so that InfoOf can use the same
// index. Types used in the order A, B, A give 0 (first), 1 (first), then 0 (not first). The search
// is linear, which suits a short list of types.
std::pair<std::size_t, bool> ClassTable::Use(const void* key) {
    for (std::size_t i = 0; i < m_keys.size(); ++i)
        if (m_keys[i] == key) return {i, false};
    m_keys.push_back(key);
    m_info.emplace_back();
    return {m_keys.size() - 1, true};
}

}  // namespace settingsxml

namespace {

// The reader's constructor checks these pieces, so the signature here must go on matching
// kSignature. The version is written out as text, so changing kLibraryVersion alone does not
// change the file.
constexpr char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
    "<!DOCTYPE boost_serialization>\n"
    "<boost_serialization signature=\"serialization::archive\" version=\"18\">\n";
constexpr char kSignature[] = "serialization::archive";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return IsLetter(c) || c == '_' || c == ':'; }
// Covers ASCII only. TakeAnyName and the document type check let bytes from 0x80 through
// themselves and leave them to CheckName.
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c) || c == '.' || c == '-'; }

// Leaves out the control characters other than tab, line feed and carriage return, and also the
// surrogates, U+FFFE and U+FFFF.
bool IsXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// One strict UTF-8 character at `at` (no overlong forms, surrogates or values past U+10FFFF); its
// length, or 0 when the bytes are no such character.
std::size_t DecodeStrict(const char* at, const char* end, uint32_t& value) {
    // Reads a byte before any length test, so `at` must lie before `end`. An ASCII byte gives 0
    // here; callers handle bytes below 0x80 first.
    const auto c = static_cast<unsigned char>(*at);
    std::size_t length = 0;
    uint32_t minimum = 0;
    // The lead byte gives the length, the top bits and the smallest value that needs this length.
    // For E2 82 AC the length is 3 and value goes 0x2, 0x82, 0x20AC.
    if ((c & 0xE0) == 0xC0) length = 2, value = c & 0x1F, minimum = 0x80;
    else if ((c & 0xF0) == 0xE0) length = 3, value = c & 0x0F, minimum = 0x800;
    else if ((c & 0xF8) == 0xF0) length = 4, value = c & 0x07, minimum = 0x10000;
    else return 0;
    // A character cut off by the end of the range is refused before its missing bytes are read.
    if (static_cast<std::size_t>(end - at) < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(at[k]);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    // The minimum catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 a two-byte form
    // must reach. `value` has been changed even when 0 is returned.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

// Does not check the value; ReadReference passes it through IsXmlChar first. U+00E9 takes the
// second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void AppendUtf8(uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The element name read equals the one expected (a C string, so no length is taken first).
bool SameName(std::string_view found, const char* expected) {
    // A shorter expected name stops the loop at its terminator, since a name taken by TakeName
    // holds no NUL. The last test refuses a longer one: "item" against "item_version" ends at '_'.
    std::size_t k = 0;
    for (; k < found.size(); ++k)
        if (expected[k] != found[k]) return false;
    return expected[k] == '\0';
}

// Lets plain ASCII text skip the conversion to wide characters and back in WriteText.
bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

// ---- writer ----

SettingsXmlWriter::SettingsXmlWriter(std::string& out) : m_out(out) {
    // m_out refers to the caller's string, which must outlive the writer. The header's own root
    // tag is not counted in m_depth, so the first element written is at depth 0 and gets no
    // indent.
    m_out.clear();
    m_out += kHeader;
}

void SettingsXmlWriter::Finish() { m_out += "</boost_serialization>\n"; }

void SettingsXmlWriter::Start(const char* name) {
    // A parent's start tag may still be open for attributes, so it is closed before the child
    // begins.
    EndPreamble();
    if (m_depth > 0) {
        m_out += '\n';
        m_out.append(static_cast<std::size_t>(m_depth), '\t');
    }
    ++m_depth;
    m_out += '<';
    m_out += name;
    // The '>' is held back so that ClassAttributes can still add to this tag.
    m_pending = true;
    // Until a child ends, this element counts as a leaf and End puts its closing tag on the same
    // line.
    m_indentNext = false;
}

void SettingsXmlWriter::End(const char* name) {
    EndPreamble();
    // Lowered before indenting, so the closing tag lines up with its start tag, which was indented
    // before Start raised the depth.
    --m_depth;
    // Set when a child has just ended. A leaf gives "<count>3</count>" on one line, and its
    // parent's end tag then goes on a line of its own.
    if (m_indentNext) {
        m_out += '\n';
        m_out.append(static_cast<std::size_t>(m_depth), '\t');
    }
    m_indentNext = true;
    m_out += "</";
    m_out += name;
    m_out += '>';
    if (m_depth == 0) m_out += '\n';
}

void SettingsXmlWriter::EndPreamble() {
    // Start, End and Write may each call this for the same tag; the flag makes sure '>' is written
    // once.
    if (!m_pending) return;
    m_out += '>';
    m_pending = false;
}

void SettingsXmlWriter::WriteNumber(int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room. to_chars adds no terminator, hence the append by pointer range.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    m_out.append(digits, result.ptr);
}

void SettingsXmlWriter::WriteUnsigned(uint64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    m_out.append(digits, result.ptr);
}

void SettingsXmlWriter::WriteText(std::string_view text) {
    // Text that is not UTF-8 is written as the wide archive wrote it: bad bytes become U+FFFD.
    std::string mended;
    // `mended` is declared outside this block because `text` becomes a view of it and is used
    // until the end of the function.
    if (!IsAscii(text)) {
        mended = linuxhost::WideToUtf8(linuxhost::Utf8ToWide(std::string(text)));
        text = mended;
    }
    // `run` marks the start of text not yet copied. For a<b, the '<' copies "a", adds "&lt;" and
    // moves `run` to "b", which the append after the loop copies.
    const char* run = text.data();
    const char* const end = text.data() + text.size();
    for (const char* at = run; at != end; ++at) {
        const char* escape = nullptr;
        switch (*at) {
        case '<': escape = "&lt;"; break;
        case '>': escape = "&gt;"; break;
        case '&': escape = "&amp;"; break;
        case '"': escape = "&quot;"; break;
        case '\'': escape = "&apos;"; break;
        // This continues the for loop, not the switch, so an ordinary character stays in the
        // current run.
        default: continue;
        }
        m_out.append(run, at);
        m_out += escape;
        run = at + 1;
    }
    m_out.append(run, end);
}

void SettingsXmlWriter::WriteDate(const boost::gregorian::date& date) {
    // A special date, such as not-a-date-time, has no year, month and day to split, so it is
    // written as a word. ReadDate turns that word back.
    if (date.is_special()) {
        Write("date", boost::gregorian::to_iso_string(date));
        return;
    }
    const auto ymd = date.year_month_day();
    char digits[9];
    const unsigned values[] = {ymd.year, ymd.month, ymd.day};
    const int widths[] = {4, 2, 2};
    char* at = digits;
    for (int part = 0; part < 3; ++part) {
        unsigned value = values[part];
        // Fills each field from its last digit back, which pads it with zeros: 7 March 2024
        // becomes "2024", "03" and "07". ReadDate relies on these fixed widths.
        for (int k = widths[part] - 1; k >= 0; --k, value /= 10) at[k] = static_cast<char>('0' + value % 10);
        at += widths[part];
    }
    *at = '\0';
    Write("date", std::string(digits, 8));
}

void SettingsXmlWriter::WriteTimeOfDay(const boost::posix_time::time_duration& duration) {
    const bool special = duration.is_special();
    // Written first because ReadTimeOfDay uses it to decide which elements to expect next.
    Write("is_special", special);
    if (special) {
        Write("sv_time_duration", boost::posix_time::to_simple_string(duration));
        return;
    }
    // These four are written as 64-bit numbers, which fits the class version 1 that ClassVersion
    // gives this type. A change to the set or order of fields must be matched in ReadTimeOfDay.
    Write("time_duration_hours", static_cast<int64_t>(duration.hours()));
    Write("time_duration_minutes", static_cast<int64_t>(duration.minutes()));
    Write("time_duration_seconds", static_cast<int64_t>(duration.seconds()));
    Write("time_duration_fractional_seconds", static_cast<int64_t>(duration.fractional_seconds()));
}

// ---- reader ----

SettingsXmlReader::SettingsXmlReader(std::string_view bytes)
    : m_begin(bytes.data()), m_at(bytes.data()), m_end(bytes.data() + bytes.size()) {
    // The declaration opens the file.
    Expect("<?xml");
    if (!SkipBlanksSeen()) Fail("a malformed XML declaration");
    Expect("version");
    SkipBlanks();
    Expect("=");
    SkipBlanks();
    Expect("\"1.0\"");
    // 0 means neither seen, 1 encoding seen, 2 standalone seen. Either may be left out, but a
    // repeat or the reverse order falls through to the failure below.
    int stage = 0;  // the encoding comes before the standalone switch
    for (;;) {
        // A blank is optional before "?>" but required before another attribute, so it is noted
        // first and judged after the end test.
        const bool blank = SkipBlanksSeen();
        if (Take("?>")) break;
        std::string_view name;
        if (!blank || !TakeName(name)) Fail("a malformed XML declaration");
        SkipBlanks();
        Expect("=");
        SkipBlanks();
        if (m_at == m_end || (*m_at != '"' && *m_at != '\'')) Fail("a malformed XML declaration");
        const char quote = *m_at++;
        const char* value = m_at;
        while (m_at != m_end && *m_at != quote && *m_at != '<' && *m_at != '>' && *m_at != '?') ++m_at;
        if (m_at == m_end || *m_at != quote) Fail("a malformed XML declaration");
        const std::string_view text(value, static_cast<std::size_t>(m_at - value));
        ++m_at;
        if (name == "encoding" && stage < 1) {
            // The bytes are read as UTF-8 whatever the name; Qt's reader, which checked these files
            // before, took these two.
            std::string upper;
            // Folded to upper case so that "utf-8" passes too.
            for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (upper != "UTF-8" && upper != "ISO-8859-1") Fail("an encoding that is not UTF-8");
            stage = 1;
        } else if (name == "standalone" && stage < 2) {
            if (text != "yes" && text != "no") Fail("a malformed XML declaration");
            stage = 2;
        } else {
            Fail("a malformed XML declaration");
        }
    }
    SkipBlanks();
    Expect("<!DOCTYPE");
    // The name is hardly looked at: Qt's reader, which checked these files before, took nearly any
    // text after a first name character.
    if (!SkipBlanksSeen()) Fail("a malformed document type");
    // std::strchr also finds the terminator of its set, so a NUL byte ends the name as well.
    const char* doctype = m_at;
    while (m_at != m_end && !IsBlank(*m_at) && !std::strchr("<>[]/=\"'&?!%;+()|,*#", *m_at)) ++m_at;
    if (m_at == doctype || !(IsNameStart(*doctype) || static_cast<unsigned char>(*doctype) >= 0x80))
        Fail("a malformed document type");
    // The loop above took bytes from 0x80 without decoding them; broken UTF-8 is refused here.
    CheckName(doctype, m_at);
    SkipBlanks();
    // An external identifier may follow; it is not read.
    const int literals = Take("SYSTEM") ? 1 : Take("PUBLIC") ? 2 : 0;
    // SYSTEM is followed by one quoted literal and PUBLIC by two, each after a blank.
    for (int k = 0; k < literals; ++k) {
        if (!SkipBlanksSeen() || m_at == m_end || (*m_at != '"' && *m_at != '\'')) Fail("a malformed document type");
        const char quote = *m_at++;
        const char* literal = m_at;
        while (m_at != m_end && *m_at != quote) ++m_at;
        CheckChars(literal, m_at);
        // If no closing quote was found, the cursor stands at the end of the file and Expect says
        // so.
        Expect(std::string_view(&quote, 1));
    }
    SkipBlanks();
    Expect(">");
    SkipBlanks();
    Expect("<boost_serialization");
    bool signature = false;
    bool version = false;
    // The two attributes may come in either order. A repeat fails because its flag is already set,
    // so after two rounds both have been seen and no further test is needed.
    for (int k = 0; k < 2; ++k) {
        std::string_view name;
        if (!SkipBlanksSeen() || !TakeName(name)) Fail("a malformed archive header");
        SkipBlanks();
        Expect("=");
        SkipBlanks();
        Expect("\"");
        if (name == "signature" && !signature) {
            // A shortened signature such as "serialization" passes as a prefix, but an empty one
            // does not, because TakeName needs a first name character.
            std::string_view value;
            // Boost's reader compared only as much as the file gives.
            if (!TakeName(value) || std::string_view(kSignature).substr(0, value.size()) != value)
                Fail("not a settings archive");
            signature = true;
        } else if (name == "version" && !version) {
            bool negative = false;
            bool overflow = false;
            uint64_t number = 0;
            // TakeInteger would accept a sign, so the first character must be a digit.
            if (m_at == m_end || !IsDigit(*m_at) || !TakeInteger(negative, number, overflow) || overflow ||
                number > std::numeric_limits<unsigned>::max())
                Fail("a malformed archive header");
            // m_libraryVersion later decides whether collections carry an item_version. m_version
            // starts from the same number, so a type whose first tag comes before any version
            // attribute takes it as its class version.
            m_libraryVersion = m_version = static_cast<unsigned>(number);
            version = true;
        } else {
            Fail("a malformed archive header");
        }
        Expect("\"");
    }
    SkipBlanks();
    Expect(">");
}

void SettingsXmlReader::Finish() {
    // The old reader stopped at the end of the root element: whatever well-formed XML follows it
    // inside the archive is passed over.
    Holder archive;
    // Stops in front of the archive's end tag without taking it. SkipContent checks only the
    // elements inside the holder it is given, so the archive's own holder is checked after the
    // call.
    SkipContent(1, archive);
    CheckHolder(archive);
    Expect("</boost_serialization");
    SkipBlanks();
    Expect(">");
    // Comments and processing instructions may follow the document; nothing else.
    for (;;) {
        SkipBlanks();
        // The one way to succeed: the bytes end after blanks, comments or instructions.
        if (m_at == m_end) return;
        if (!SkipCommentOrInstruction()) Fail("content after the archive");
    }
}

// Returns false with the cursor unmoved when neither form starts here, so callers can try
// something else.
bool SettingsXmlReader::SkipCommentOrInstruction() {
    if (Take("<!--")) {
        // Stops at the first "--", not at "-->", so a comment such as "<!-- a -- b -->" fails at
        // the Expect below, as XML requires.
        const char* text = m_at;
        while (Remaining() >= 2 && !(m_at[0] == '-' && m_at[1] == '-')) ++m_at;
        CheckChars(text, m_at);
        Expect("-->");
        return true;
    }
    if (!Take("<?")) return false;
    std::string_view target;
    // Setting bit 0x20 folds the letters to lower case, so the target "xml" is refused in any case
    // and a second XML declaration cannot pass as an instruction.
    if (!TakeAnyName(target) ||
        (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l'))
        Fail("a malformed processing instruction");
    const char* text = m_at;
    while (Remaining() >= 2 && !(m_at[0] == '?' && m_at[1] == '>')) ++m_at;
    // Data must be parted from the target by a blank; "<?a?>" has no data and passes.
    if (text != m_at && !IsBlank(*text)) Fail("a malformed processing instruction");
    CheckChars(text, m_at);
    Expect("?>");
    return true;
}

void SettingsXmlReader::Fail(const char* what) const {
    // Reports where the cursor stands, counted from 0. Code that scans ahead with its own pointer
    // must set m_at to the bad byte before calling this.
    throw std::runtime_error(std::string(what) + " at byte " + std::to_string(m_at - m_begin));
}

void SettingsXmlReader::SkipBlanks() {
    while (m_at != m_end && IsBlank(*m_at)) ++m_at;
}

bool SettingsXmlReader::SkipBlanksSeen() {
    const char* start = m_at;
    SkipBlanks();
    return m_at != start;
}

bool SettingsXmlReader::Take(std::string_view literal) {
    // Literals are a few characters: compared in place, without a library call.
    const std::size_t size = literal.size();
    // The cursor moves only on a full match, so callers may try several literals one after another
    // at the same place.
    if (Remaining() < size) return false;
    for (std::size_t k = 0; k < size; ++k)
        if (m_at[k] != literal[k]) return false;
    m_at += size;
    return true;
}

void SettingsXmlReader::Expect(std::string_view literal) {
    if (Take(literal)) return;
    // A literal cut short, such as "</bo" at the end of the file, is reported as malformed, since
    // the cursor still stands at its start.
    Fail(m_at == m_end ? "the file ends early" : "malformed XML");
}

bool SettingsXmlReader::TakeAnyName(std::string_view& name) {
    // Any byte from 0x80 counts as part of the name; CheckName then makes sure those bytes decode.
    const auto nameByte = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    if (m_at == m_end || !(IsNameStart(*m_at) || nameByte(*m_at))) return false;
    const char* start = m_at++;
    while (m_at != m_end && (IsNameChar(*m_at) || nameByte(*m_at))) ++m_at;
    CheckName(start, m_at);
    name = std::string_view(start, static_cast<std::size_t>(m_at - start));
    return true;
}

bool SettingsXmlReader::TakeName(std::string_view& name) {
    if (m_at == m_end || !IsNameStart(*m_at)) return false;
    const char* start = m_at++;
    while (m_at != m_end && IsNameChar(*m_at)) ++m_at;
    // The name is a view of the input, not a copy. m_rootName and m_attributes keep such views, so
    // the caller's bytes must stay in place while the reader is used.
    name = std::string_view(start, static_cast<std::size_t>(m_at - start));
    return true;
}

// Without digits it returns false and leaves the cursor alone, even after a sign. On overflow it
// still returns true and passes over the digits, so callers must test `overflow` as well.
bool SettingsXmlReader::TakeInteger(bool& negative, uint64_t& magnitude, bool& overflow) {
    negative = false;
    overflow = false;
    magnitude = 0;
    const char* at = m_at;
    if (at != m_end && (*at == '+' || *at == '-')) negative = *at++ == '-';
    const char* digits = at;
    for (; at != m_end && IsDigit(*at); ++at) {
        const unsigned digit = static_cast<unsigned>(*at - '0');
        // Tested before multiplying, so the wrap is noticed. With 1844674407370955161 so far, a
        // next digit 5 gives exactly the 64-bit maximum and passes; a 6 lowers the limit to
        // 1844674407370955160 and sets the flag.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
        magnitude = magnitude * 10 + digit;
    }
    if (at == digits) return false;
    m_at = at;
    return true;
}

void SettingsXmlReader::CheckChars(const char* begin, const char* end) {
    for (const char* at = begin; at != end;) {
        // ASCII is tested directly, as DecodeStrict handles only longer forms. The cursor is moved
        // only on failure, to make the message name the bad byte.
        const auto c = static_cast<unsigned char>(*at);
        if (c < 0x80) {
            if (!IsXmlChar(c)) {
                m_at = at;
                Fail("a character XML does not allow");
            }
            ++at;
            continue;
        }
        uint32_t value = 0;
        const std::size_t length = DecodeStrict(at, end, value);
        // Length 0 means broken bytes; a character such as U+FFFF decodes well but is still not
        // allowed.
        if (length == 0 || !IsXmlChar(value)) {
            m_at = at;
            Fail(length == 0 ? "not UTF-8 text" : "a character XML does not allow");
        }
        at += length;
    }
}

void SettingsXmlReader::StartTag(const char* name) {
    SkipBlanks();
    Expect("<");
    std::string_view found;
    // Boost's reader never looked at the root's name, only that it is closed by the same name.
    if (!TakeName(found) || (m_depth > 0 && !SameName(found, name))) Fail("an unexpected element");
    // The root's name is kept here so that EndTag can compare its end tag with it.
    if (m_depth++ == 0) m_rootName = found;
    // Only the list of names starts afresh for a tag. m_version and m_tracking keep their last
    // values, which a later type's first use may take.
    m_attributes.clear();
    for (;;) {
        const bool blank = SkipBlanksSeen();
        // "/>" is not accepted here, so an empty element must be written with both tags.
        if (Take(">")) return;
        std::string_view attribute;
        if (!blank || !TakeName(attribute)) Fail("a malformed start tag");
        Attribute(attribute);
    }
}

void SettingsXmlReader::Attribute(std::string_view name) {
    if (std::find(m_attributes.begin(), m_attributes.end(), name) != m_attributes.end()) Fail("a repeated attribute");
    m_attributes.push_back(name);
    SkipBlanks();
    Expect("=");
    SkipBlanks();
    Expect("\"");
    bool negative = false;
    bool overflow = false;
    uint64_t number = 0;
    // Refuses a sign by testing for a digit first, then holds the number to the range of unsigned.
    const auto unsignedValue = [&] {
        return m_at != m_end && IsDigit(*m_at) && TakeInteger(negative, number, overflow) && !overflow &&
               number <= std::numeric_limits<unsigned>::max();
    };
    // Boost's grammar takes any name that begins with "class_id" or "object_id" as those.
    if (name.substr(0, 8) == "class_id") {
        // The limits are those of a 32-bit int, so -2147483648 passes and 2147483648 does not. The
        // id is checked but not kept; ids come from the order of first use in m_classes.
        if (!TakeInteger(negative, number, overflow) || overflow || number > (negative ? 2147483648u : 2147483647u))
            Fail("a malformed class id");
    } else if (name.substr(0, 9) == "object_id" || name.substr(0, 16) == "object_reference") {
        // Object ids carry an underscore before the number, as in "_0". The number is checked and
        // dropped.
        Expect("_");
        if (!unsignedValue()) Fail("a malformed object id");
    } else if (name == "class_name") {
        // The name is checked but not used. Stopping at '&' means that a reference in it fails at
        // the closing quote.
        const char* value = m_at;
        while (m_at != m_end && *m_at != '"' && *m_at != '<' && *m_at != '>' && *m_at != '&') ++m_at;
        CheckChars(value, m_at);
    } else if (name == "tracking_level") {
        if (!unsignedValue()) Fail("a malformed class attribute");
        // Kept beyond this tag: ClassVersionRead copies it and m_version when a type is first
        // used, and refuses a tracked type.
        m_tracking = number != 0;
    } else if (name == "version") {
        if (!unsignedValue()) Fail("a malformed class attribute");
        m_version = static_cast<unsigned>(number);
    } else {
        Fail("an unknown attribute");
    }
    Expect("\"");
}

void SettingsXmlReader::SkipAttributeValue() {
    if (m_at == m_end || (*m_at != '"' && *m_at != '\'')) Fail("a malformed attribute");
    // Content that is passed over may use either quote, unlike Attribute, which takes double
    // quotes only.
    const char quote = *m_at++;
    for (;;) {
        if (m_at == m_end) Fail("the file ends early");
        if (*m_at == quote) break;
        if (*m_at == '<') Fail("a malformed attribute");
        if (*m_at == '&') {
            std::string ignored;
            const char* before = m_at;
            // A reference as in text.
            ReadReference(ignored);
            if (m_at == before) Fail("a malformed reference");
            continue;
        }
        const char* at = m_at;
        while (m_at != m_end && *m_at != quote && *m_at != '<' && *m_at != '&') ++m_at;
        CheckChars(at, m_at);
    }
    ++m_at;
}

void SettingsXmlReader::CheckName(const char* begin, const char* end) {
    for (const char* at = begin; at != end;) {
        uint32_t value = 0;
        // DecodeStrict gives 0 for ASCII, so those bytes count as length 1 without it. This checks
        // that the name decodes, not that each character may stand in an XML name.
        const std::size_t length = static_cast<unsigned char>(*at) < 0x80 ? (*at ? 1 : 0) : DecodeStrict(at, end, value);
        if (length == 0) {
            m_at = at;
            Fail("not UTF-8 text");
        }
        at += length;
    }
}

void SettingsXmlReader::CheckHolder(const Holder& holder) {
    // The check that ran before the old reader: no collection may announce more items than it holds.
    if (holder.announced > holder.items) Fail("a collection announces more items than it holds");
}

void SettingsXmlReader::SkipContent(int depth, Holder& holder) {
    // Far deeper than any settings file; keeps a hostile file from growing the stack.
    constexpr int kMaxDepth = 64;
    for (;;) {
        // On return the cursor stands at the holder's "</", so the caller must take the end tag
        // and compare its name.
        if (m_at == m_end) Fail("the file ends early");
        if (*m_at != '<') {
            if (*m_at == '&') {
                std::string ignored;
                // Text is kept only for a "count" element. References are resolved, so "&#51;" in
                // a count reads as 3.
                ReadReference(holder.isCount ? holder.text : ignored);
            } else {
                const char* at = m_at;
                while (m_at != m_end && *m_at != '<' && *m_at != '&') {
                    // The distance from `at` keeps the two look-back reads inside this run of
                    // text.
                    if (*m_at == '>' && m_at - at >= 2 && m_at[-1] == ']' && m_at[-2] == ']') Fail("\"]]>\" in text");
                    ++m_at;
                }
                CheckChars(at, m_at);
                if (holder.isCount) holder.text.append(at, m_at);
            }
            continue;
        }
        if (Remaining() >= 2 && m_at[1] == '/') return;  // the holder's end tag
        if (SkipCommentOrInstruction()) continue;
        if (Take("<![CDATA[")) {
            const char* text = m_at;
            while (Remaining() >= 3 && std::memcmp(m_at, "]]>", 3) != 0) ++m_at;
            CheckChars(text, m_at);
            // CDATA inside a count is part of its number, like plain text.
            if (holder.isCount) holder.text.append(text, m_at);
            Expect("]]>");
        } else {
            Expect("<");
            std::string_view name;
            if (!TakeAnyName(name)) Fail("malformed XML");
            std::vector<std::string_view> seen;
            bool empty = false;
            for (;;) {
                const bool blank = SkipBlanksSeen();
                if (Take(">")) break;
                if (Take("/>")) {
                    empty = true;
                    break;
                }
                std::string_view attribute;
                if (!blank || !TakeAnyName(attribute)) Fail("a malformed start tag");
                if (std::find(seen.begin(), seen.end(), attribute) != seen.end()) Fail("a repeated attribute");
                seen.push_back(attribute);
                SkipBlanks();
                Expect("=");
                SkipBlanks();
                SkipAttributeValue();
            }
            // Counted before the content is read, so an empty "<item/>" counts too.
            if (name == "item") ++holder.items;
            Holder element;
            element.isCount = name == "count";
            if (!empty) {
                // Finish starts at depth 1, so elements with content may nest 63 deep and the next
                // one fails before the recursion.
                if (depth >= kMaxDepth) Fail("elements nested too deeply");
                SkipContent(depth + 1, element);
                Expect("</");
                std::string_view end;
                if (!TakeAnyName(end) || end != name) Fail("a mismatched end tag");
                SkipBlanks();
                Expect(">");
            }
            // The count belongs to the parent holder; a later count replaces an earlier one. An
            // empty count element fails in CountOf.
            if (element.isCount) holder.announced = CountOf(element.text);
            // Checked once the element is complete, so its count may stand before or after its
            // items. announced starts at -1, so an element without a count passes; a count of 3
            // with 2 items fails.
            CheckHolder(element);
        }
    }
}

void SettingsXmlReader::EndTag(const char* name) {
    SkipBlanks();
    Expect("</");
    std::string_view found;
    // m_depth drops only after a name was taken. When it reaches 0 this is the root's end tag,
    // which must repeat the name found in the file, not the one the caller gave.
    if (!TakeName(found) || (--m_depth == 0 ? found != m_rootName : !SameName(found, name)))
        Fail("a mismatched end tag");
    SkipBlanks();
    Expect(">");
}

int64_t SettingsXmlReader::CountOf(std::string_view text) const {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    std::size_t at = 0;
    // The second comparison steps past either sign and is true only for '-'. A lone sign then
    // leaves no digits and fails below.
    const bool negative = !text.empty() && (text[0] == '-' || text[0] == '+') && text[at++] == '-';
    uint64_t value = 0;
    if (at == text.size()) Fail("a collection count is not a number");
    for (; at < text.size(); ++at) {
        // Holds the value to INT64_MAX so that the cast at the end keeps it. "-0" is accepted as
        // 0, while "-1" fails after the loop.
        if (!IsDigit(text[at]) || value > (uint64_t(INT64_MAX) - unsigned(text[at] - '0')) / 10)
            Fail("a collection count is not a number");
        value = value * 10 + unsigned(text[at] - '0');
    }
    if (negative && value) Fail("a collection count is not a number");
    return static_cast<int64_t>(value);
}

void SettingsXmlReader::ReadBool(bool& value) {
    // Read as a long number that must be 0 or 1.
    bool negative = false;
    bool overflow = false;
    uint64_t magnitude = 0;
    // "-0" passes as false. A blank before the digit fails, since nothing skips it, but one after
    // it is skipped by EndTag.
    if (!TakeInteger(negative, magnitude, overflow) || overflow || magnitude > 1 || (negative && magnitude))
        Fail("a switch other than 0 or 1");
    value = magnitude == 1;
}

std::size_t SettingsXmlReader::ReadCount() {
    StartTag("count");
    bool negative = false;
    bool overflow = false;
    uint64_t magnitude = 0;
    // The number is not compared with the items here. A count that is too large fails in ReadBody,
    // when StartTag meets the collection's end tag instead of another item.
    if (!TakeInteger(negative, magnitude, overflow) || overflow || (negative && magnitude))
        Fail("a collection count is not a number");
    EndTag("count");
    return static_cast<std::size_t>(magnitude);
}

void SettingsXmlReader::ReadItemVersion() {
    // The value is checked and dropped; reading it moves the cursor to the first item.
    StartTag("item_version");
    unsigned version = 0;
    ReadNumber(version);
    EndTag("item_version");
}

void SettingsXmlReader::ReadText(std::string& text) {
    text.clear();
    // Copies whole runs rather than single characters. Blanks and line ends are kept as they stand
    // in the file.
    const char* run = m_at;
    for (;;) {
        if (m_at == m_end) Fail("the file ends early");
        const auto c = static_cast<unsigned char>(*m_at);
        // The '<' is left for EndTag, so a comment or child element inside text fails there.
        if (c == '<') break;
        if (c == '&') {
            // The run before the reference is copied first to keep the order, and a new run starts
            // behind it: "a&amp;b" gives "a", "&", "b".
            text.append(run, m_at);
            ReadReference(text);
            run = m_at;
            continue;
        }
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') Fail("a character XML does not allow");
            // "]]>" may not stand in text.
            if (c == '>' && m_at - run >= 2 && m_at[-1] == ']' && m_at[-2] == ']') Fail("\"]]>\" in text");
            ++m_at;
            continue;
        }
        uint32_t value = 0;
        const std::size_t length = DecodeStrict(m_at, m_end, value);
        if (length == 0) Fail("not UTF-8 text");
        if (!IsXmlChar(value)) Fail("a character XML does not allow");
        m_at += length;
    }
    text.append(run, m_at);
}

void SettingsXmlReader::ReadReference(std::string& text) {
    // The entities are tried whole, with their semicolon, so an unknown name reaches the numeric
    // forms and then fails.
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
    for (const auto& [entity, character] : kEntities) {
        if (Take(entity)) {
            text += character;
            return;
        }
    }
    uint32_t value = 0;
    bool digits = false;
    if (Take("&#x")) {
        for (; m_at != m_end && std::isxdigit(static_cast<unsigned char>(*m_at)); ++m_at, digits = true) {
            const char h = *m_at;
            const uint32_t digit = IsDigit(h) ? uint32_t(h - '0') : uint32_t((h | 0x20) - 'a' + 10);
            // Once past 0x10FFFF the value stays put, so a long row of digits cannot wrap round to
            // a valid character. The largest step, 0x10FFFF * 16 + 15, still fits in 32 bits.
            value = value > 0x10FFFF ? value : value * 16 + digit;
        }
    } else if (Take("&#")) {
        for (; m_at != m_end && IsDigit(*m_at); ++m_at, digits = true)
            value = value > 0x10FFFF ? value : value * 10 + uint32_t(*m_at - '0');
    } else {
        Fail("a malformed reference");
    }
    // Refuses "&#;" for having no digits and "&#0;" for naming a character XML does not allow.
    if (!digits || !IsXmlChar(value)) Fail("a malformed character reference");
    Expect(";");
    AppendUtf8(value, text);
}

void SettingsXmlReader::ReadDate(boost::gregorian::date& date) {
    std::string text;
    Read("date", text);
    // Boost reads the first eight characters as year, month and day; the rest is not looked at.
    if (text.size() >= 8 && std::all_of(text.begin(), text.begin() + 8, IsDigit)) {
        // Turns a slice of digits into a number: "20240307" gives 2024, 3 and 7.
        const auto part = [&](std::size_t at, std::size_t length) {
            unsigned value = 0;
            for (std::size_t k = at; k < at + length; ++k) value = value * 10 + unsigned(text[k] - '0');
            return static_cast<unsigned short>(value);
        };
        date = boost::gregorian::date(part(0, 4), part(4, 2), part(6, 2));
        return;
    }
    try {
        // Text that does not parse as numbers makes Boost throw bad_lexical_cast; it is then tried
        // as one of the special names WriteDate writes.
        date = boost::gregorian::from_undelimited_string(text);
    } catch (const boost::bad_lexical_cast&) {
        const boost::gregorian::special_values special = boost::gregorian::special_value_from_string(text);
        if (special == boost::gregorian::not_special) Fail("a malformed date");
        date = boost::gregorian::date(special);
    }
}

void SettingsXmlReader::ReadTimeOfDay(boost::posix_time::time_duration& duration, unsigned version) {
    bool special = false;
    Read("is_special", special);
    if (special) {
        std::string text;
        Read("sv_time_duration", text);
        duration = boost::posix_time::time_duration(boost::gregorian::special_value_from_string(text));
        return;
    }
    int64_t fraction = 0;
    // Version 0 holds hours, minutes and seconds as 32-bit numbers, so larger ones fail as out of
    // range; other versions take 64 bits. The element names and their order are the same in both.
    if (version == 0) {
        int32_t hours = 0, minutes = 0, seconds = 0;
        Read("time_duration_hours", hours);
        Read("time_duration_minutes", minutes);
        Read("time_duration_seconds", seconds);
        Read("time_duration_fractional_seconds", fraction);
        duration = boost::posix_time::time_duration(hours, minutes, seconds, fraction);
    } else {
        int64_t hours = 0, minutes = 0, seconds = 0;
        Read("time_duration_hours", hours);
        Read("time_duration_minutes", minutes);
        Read("time_duration_seconds", seconds);
        Read("time_duration_fractional_seconds", fraction);
        duration = boost::posix_time::time_duration(hours, minutes, seconds, fraction);
    }
}
