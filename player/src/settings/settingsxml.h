#pragma once
// The settings file's own writer and reader. The file keeps the form of Boost's XML archive (class
// attributes on a type's first use, count and item_version of collections, tab indents, escaped
// text), but Boost's wide archive spends its time on one virtual call per character; these work on
// UTF-8 bytes in one pass. The reader checks the document as it goes: a collection's count makes
// room only as far as a real settings file needs, and a damaged file throws a std::runtime_error,
// nothing worse.
//
// A class is written through its SettingsClass specialisation, which gives its version and its
// `Serialize(archive, object, version)`; members go through `archive & boost::serialization::make_nvp`.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/nvp.hpp>

// Specialised for every class the file holds.
template <class T>
struct SettingsClass;

namespace settingsxml {

// The archive version the file's header names.
inline constexpr unsigned kLibraryVersion = 18;

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

// Numbers, switches and text are written bare; everything else is a class of the archive.
template <class T>
inline constexpr bool kPrimitive = std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string>;

// A vector of numbers takes a class id but writes no class attributes.
template <class T>
constexpr bool HasClassInfo() {
    if constexpr (IsVector<T>::value) return !std::is_arithmetic_v<typename T::value_type>;
    return true;
}

template <class T>
constexpr unsigned ClassVersion() {
    if constexpr (kPrimitive<T>) return 0;
    else if constexpr (std::is_same_v<T, boost::posix_time::time_duration>) return 1;
    else if constexpr (IsVector<T>::value || IsMap<T>::value || IsPair<T>::value ||
                       std::is_same_v<T, boost::posix_time::ptime> || std::is_same_v<T, boost::gregorian::date>)
        return 0;
    else return SettingsClass<T>::kVersion;
}

// One address per type, told apart without RTTI.
template <class T>
struct TypeKey {
    static constexpr char key = 0;
};

// Class ids in the order of first use, as the archive numbers them.
class ClassTable {
public:
    // The id of the type, and whether this is its first use.
    std::pair<std::size_t, bool> Use(const void* key);
    // The version and tracking the file gave the type on its first use.
    struct Info {
        unsigned version = 0;
        bool tracked = false;
    };
    Info& InfoOf(std::size_t id) { return m_info[id]; }

private:
    std::vector<const void*> m_keys;
    std::vector<Info> m_info;
};

}  // namespace settingsxml

class SettingsXmlWriter {
public:
    using is_saving = std::true_type;
    using is_loading = std::false_type;

    // Starts the document in `out` (cleared).
    explicit SettingsXmlWriter(std::string& out);
    // Ends the document.
    void Finish();

    template <class T>
    SettingsXmlWriter& operator&(const boost::serialization::nvp<T>& item) {
        Write(item.name(), item.value());
        return *this;
    }
    template <class T>
    SettingsXmlWriter& operator<<(const boost::serialization::nvp<T>& item) {
        return *this & item;
    }

private:
    template <class T>
    void Write(const char* name, const T& value);
    template <class T>
    void WriteBody(const T& value);
    void WriteNumber(int64_t value);
    void WriteUnsigned(uint64_t value);
    void WriteText(std::string_view text);
    void WriteDate(const boost::gregorian::date& date);
    void WriteTimeOfDay(const boost::posix_time::time_duration& duration);
    void Start(const char* name);
    void End(const char* name);
    void EndPreamble();
    template <class T>
    void ClassAttributes();

    std::string& m_out;
    settingsxml::ClassTable m_classes;
    int m_depth = 0;
    bool m_pending = false;
    bool m_indentNext = false;
};

class SettingsXmlReader {
public:
    using is_saving = std::false_type;
    using is_loading = std::true_type;

    // Reads the document's header; throws std::runtime_error when it is not this archive's.
    explicit SettingsXmlReader(std::string_view bytes);
    // Reads what follows the root element: only the archive's end, blanks and comments.
    void Finish();

    template <class T>
    SettingsXmlReader& operator&(const boost::serialization::nvp<T>& item) {
        Read(item.name(), item.value());
        return *this;
    }
    template <class T>
    SettingsXmlReader& operator>>(const boost::serialization::nvp<T>& item) {
        return *this & item;
    }

private:
    template <class T>
    void Read(const char* name, T& value);
    template <class T>
    void ReadBody(T& value, unsigned version);
    template <class T>
    unsigned ClassVersionRead();
    template <class T>
    void ReadNumber(T& value);
    void ReadBool(bool& value);
    std::size_t ReadCount();
    void ReadItemVersion();
    // Text up to the next '<', references resolved.
    void ReadText(std::string& text);
    // One entity or character reference, appended to `text`.
    void ReadReference(std::string& text);
    void ReadDate(boost::gregorian::date& date);
    void ReadTimeOfDay(boost::posix_time::time_duration& duration, unsigned version);

    void StartTag(const char* name);
    void EndTag(const char* name);
    void SkipBlanks();
    bool SkipBlanksSeen();
    bool TakeName(std::string_view& name);
    // A name as XML allows it, beyond ASCII too (in content that is passed over).
    bool TakeAnyName(std::string_view& name);
    void Expect(std::string_view literal);
    bool Take(std::string_view literal);
    void Attribute(std::string_view name);
    // An element passed over: its "count" child and its "item" children.
    struct Holder {
        bool isCount = false;
        std::string text;  // of a "count" element
        int64_t announced = -1;
        int64_t items = 0;
    };
    // Well-formed XML of any kind up to the end tag of the element that holds it.
    void SkipContent(int depth, Holder& holder);
    void CheckHolder(const Holder& holder);
    int64_t CountOf(std::string_view text) const;
    void CheckName(const char* begin, const char* end);
    void SkipAttributeValue();
    bool SkipCommentOrInstruction();
    // Digits and a sign as the stream reader took them; false when there are none.
    bool TakeInteger(bool& negative, uint64_t& magnitude, bool& overflow);
    void CheckChars(const char* begin, const char* end);
    [[noreturn]] void Fail(const char* what) const;
    std::size_t Remaining() const { return static_cast<std::size_t>(m_end - m_at); }

    const char* m_begin;
    const char* m_at;
    const char* m_end;
    settingsxml::ClassTable m_classes;
    unsigned m_libraryVersion = 0;
    int m_depth = 0;
    std::string_view m_rootName;
    // The attribute names of the start tag being read, to refuse repeats.
    std::vector<std::string_view> m_attributes;
    // The last version and tracking attributes seen: a type's first use takes them, as Boost's
    // reader did.
    unsigned m_version = 0;
    bool m_tracking = false;
};

// ---- templates ----

template <class T>
void SettingsXmlWriter::ClassAttributes() {
    const auto [id, first] = m_classes.Use(&settingsxml::TypeKey<T>::key);
    if (!first || !settingsxml::HasClassInfo<T>()) return;
    m_out += " class_id=\"";
    WriteUnsigned(id);
    m_out += "\" tracking_level=\"0\" version=\"";
    WriteUnsigned(settingsxml::ClassVersion<T>());
    m_out += '"';
}

template <class T>
void SettingsXmlWriter::Write(const char* name, const T& value) {
    Start(name);
    if constexpr (settingsxml::kPrimitive<T>) {
        EndPreamble();
        if constexpr (std::is_same_v<T, std::string>) WriteText(value);
        else if constexpr (std::is_same_v<T, bool>) m_out += value ? '1' : '0';
        else if constexpr (std::is_enum_v<T>) WriteNumber(static_cast<int64_t>(value));
        else if constexpr (std::is_signed_v<T>) WriteNumber(value);
        else WriteUnsigned(value);
    } else {
        ClassAttributes<T>();
        WriteBody(value);
    }
    End(name);
}

template <class T>
void SettingsXmlWriter::WriteBody(const T& value) {
    using namespace settingsxml;
    if constexpr (IsVector<T>::value || IsMap<T>::value) {
        Write("count", static_cast<uint64_t>(value.size()));
        Write("item_version", ClassVersion<typename T::value_type>());
        for (const auto& item : value) Write("item", item);
    } else if constexpr (IsPair<T>::value) {
        Write("first", value.first);
        Write("second", value.second);
    } else if constexpr (std::is_same_v<T, boost::posix_time::ptime>) {
        Write("ptime_date", value.date());
        if (!value.is_special()) Write("ptime_time_duration", value.time_of_day());
    } else if constexpr (std::is_same_v<T, boost::gregorian::date>) {
        WriteDate(value);
    } else if constexpr (std::is_same_v<T, boost::posix_time::time_duration>) {
        WriteTimeOfDay(value);
    } else {
        // The classes' own functions take the object as they read it too.
        SettingsClass<T>::Serialize(*this, const_cast<T&>(value), ClassVersion<T>());
    }
}

template <class T>
unsigned SettingsXmlReader::ClassVersionRead() {
    const auto [id, first] = m_classes.Use(&settingsxml::TypeKey<T>::key);
    settingsxml::ClassTable::Info& info = m_classes.InfoOf(id);
    if (first && settingsxml::HasClassInfo<T>()) {
        info.version = m_version;
        info.tracked = m_tracking;
    } else if (first) {
        info.version = settingsxml::ClassVersion<T>();
    }
    // This program never shares an object in the file; a tracked one is not its file.
    if (info.tracked) Fail("a tracked object");
    return info.version;
}

template <class T>
void SettingsXmlReader::Read(const char* name, T& value) {
    StartTag(name);
    if constexpr (settingsxml::kPrimitive<T>) {
        if constexpr (std::is_same_v<T, std::string>) {
            ReadText(value);
        } else if constexpr (std::is_same_v<T, bool>) {
            ReadBool(value);
        } else if constexpr (std::is_enum_v<T>) {
            int32_t number = 0;  // enumerations go through int
            ReadNumber(number);
            value = static_cast<T>(number);
        } else {
            ReadNumber(value);
        }
    } else {
        ReadBody(value, ClassVersionRead<T>());
    }
    EndTag(name);
}

template <class T>
void SettingsXmlReader::ReadBody(T& value, unsigned version) {
    using namespace settingsxml;
    if constexpr (IsVector<T>::value) {
        std::size_t count = ReadCount();
        if (m_libraryVersion > 3) ReadItemVersion();
        value.clear();
        // Room by the count only up to a size any settings file needs: a damaged count must not
        // allocate what its items never fill.
        value.reserve(std::min<std::size_t>({count, Remaining() / 16, 4096}));
        while (count-- > 0) {
            value.emplace_back();
            Read("item", value.back());
        }
    } else if constexpr (IsMap<T>::value) {
        std::size_t count = ReadCount();
        if (m_libraryVersion > 3) ReadItemVersion();
        value.clear();
        while (count-- > 0) {
            std::pair<typename T::key_type, typename T::mapped_type> item{};
            Read("item", item);
            value.insert(std::move(item));  // a repeated key keeps its first value
        }
    } else if constexpr (IsPair<T>::value) {
        Read("first", value.first);
        Read("second", value.second);
    } else if constexpr (std::is_same_v<T, boost::posix_time::ptime>) {
        boost::gregorian::date date(boost::gregorian::not_a_date_time);
        Read("ptime_date", date);
        if (!date.is_special()) {
            boost::posix_time::time_duration duration;
            Read("ptime_time_duration", duration);
            value = boost::posix_time::ptime(date, duration);
        } else {
            value = boost::posix_time::ptime(date.as_special());
        }
    } else if constexpr (std::is_same_v<T, boost::gregorian::date>) {
        ReadDate(value);
    } else if constexpr (std::is_same_v<T, boost::posix_time::time_duration>) {
        ReadTimeOfDay(value, version);
    } else {
        SettingsClass<T>::Serialize(*this, value, version);
    }
}

template <class T>
void SettingsXmlReader::ReadNumber(T& value) {
    bool negative = false;
    bool overflow = false;
    uint64_t magnitude = 0;
    if (!TakeInteger(negative, magnitude, overflow) || overflow) Fail("a number expected");
    if constexpr (std::is_signed_v<T>) {
        using Limits = std::numeric_limits<T>;
        const uint64_t limit = negative ? uint64_t(Limits::max()) + 1 : uint64_t(Limits::max());
        if (magnitude > limit) Fail("a number out of range");
        value = negative ? static_cast<T>(-static_cast<int64_t>(magnitude - 1) - 1) : static_cast<T>(magnitude);
        if (negative && magnitude == 0) value = 0;
    } else {
        // The stream reader takes a minus sign on an unsigned number and wraps the value.
        if (magnitude > std::numeric_limits<T>::max()) Fail("a number out of range");
        value = negative ? static_cast<T>(0 - static_cast<T>(magnitude)) : static_cast<T>(magnitude);
    }
}
