/*
 * Keeps registry-style keys and values in JSON documents, one for each root and view, and parses
 * the document again for a call rather than holding it in memory. Readers load without a lock;
 * writers go through Modify, which holds the root's file lock while it loads, changes and saves,
 * and the save replaces the file whole. Loading splits the content into entries the store can
 * address and entries it only carries along, and saving puts both back in document order. Faults
 * found on the way are queued per thread and told once the call is over.
 */
#include "platform/settings/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/files/atomic_file.h"
#include "platform/process/debug_output.h"
#include "platform/files/folders.h"
#include "platform/files/unique_fd.h"

namespace linuxhost::settings {
namespace {

// Ordered: a hand-edited document keeps the order its author gave it.
using Json = nlohmann::ordered_json;

// Written only into a document that has no "format" member; an existing one is kept whatever it
// holds.
constexpr const char* kFormatTag = "halvik-registry-1";

// Changes ASCII letters only, without the locale, so UTF-8 sequences pass untouched. The length
// never changes, and EnumSubkeys relies on that when it cuts a name by the length of a lower-case
// prefix.
std::string Lower(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && Lower(a) == Lower(b);
}

// Null for a number without a name. Such types do occur, as ValueFromJson accepts type numbers;
// ValueToJson then writes the number again.
const char* TypeName(ValueType type) {
    switch (type) {
        case ValueType::String: return "REG_SZ";
        case ValueType::ExpandString: return "REG_EXPAND_SZ";
        case ValueType::Binary: return "REG_BINARY";
        case ValueType::DWord: return "REG_DWORD";
        case ValueType::MultiString: return "REG_MULTI_SZ";
        case ValueType::QWord: return "REG_QWORD";
        case ValueType::None: return "REG_NONE";
    }
    return nullptr;
}

std::optional<ValueType> TypeFromName(const std::string& name) {
    // The list must hold the types TypeName knows: one missing here would be written by name and
    // then refused when read back.
    for (ValueType t : {ValueType::None, ValueType::String, ValueType::ExpandString, ValueType::Binary, ValueType::DWord,
                        ValueType::MultiString, ValueType::QWord}) {
        if (name == TypeName(t)) return t;
    }
    return std::nullopt;
}

// Decides whether bytes can be stored as JSON text and come back the same. A zero byte rules text
// out, so such a value is stored as hex.
bool IsPlainUtf8(const std::vector<uint8_t>& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t c = bytes[i];
        if (c == 0) return false;
        std::size_t extra = 0;
        // Lead bytes 0xC0 and 0xC1 could only begin overlong forms, those above 0xF4 only code
        // points past the end of Unicode. A stray continuation byte matches no case either.
        if (c < 0x80) extra = 0;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2) extra = 1;
        else if ((c & 0xF0) == 0xE0) extra = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4) extra = 3;
        else return false;
        // i + extra is the index of the last byte of the sequence: E2 82 at the very end has i + 2
        // equal to the size and is refused.
        if (extra != 0 && i + extra >= bytes.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        }
        // Reject overlong three-byte forms and surrogates, which json would refuse or alter.
        if (extra == 2) {
            // ED A0 80 gives 0xD800, the first surrogate, and E0 80 80 gives 0, an overlong form.
            const uint32_t cp = ((c & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        }
        if (extra == 3) {
            // F4 90 80 80 gives 0x110000, one past the last code point, which the test of the lead
            // byte alone lets through.
            const uint32_t cp = ((c & 0x07) << 18) | ((bytes[i + 1] & 0x3F) << 12) | ((bytes[i + 2] & 0x3F) << 6) |
                                (bytes[i + 3] & 0x3F);
            if (cp < 0x10000 || cp > 0x10FFFF) return false;
        }
        i += extra + 1;
    }
    return true;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Takes digits of either case. Empty text gives an empty vector, which is a valid value and not
// the same as nullopt.
std::optional<std::vector<uint8_t>> FromHex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

// --- Reports ---------------------------------------------------------------------------------

std::atomic<ReportHook> g_reportHook{nullptr};

std::mutex& ReportedMutex() {
    static std::mutex mutex;
    return mutex;
}

// Texts already reported: a document is read at every call, a fault in it is told once.
std::set<std::string>& Reported() {
    static std::set<std::string> reported;
    return reported;
}

// Reports made inside a store call wait until the call has let go of the root's lock, so a hook
// that reads settings itself does not wait on it.
thread_local std::vector<std::string>* t_pendingReports = nullptr;

void Emit(const std::string& text) {
    {
        // The lock covers only the look-up and is released before the hook runs, so a hook whose
        // own calls report something does not wait on a mutex its thread already holds.
        std::lock_guard<std::mutex> lock(ReportedMutex());
        if (!Reported().insert(text).second) return;
    }
    if (ReportHook hook = g_reportHook.load()) {
        hook(text.c_str());
    } else {
        DebugOutput(text + "\n");
    }
}

// Inside a ReportScope the text is queued for this thread; outside one it goes out at once.
void Report(const std::string& text) {
    if (t_pendingReports) {
        t_pendingReports->push_back(text);
    } else {
        Emit(text);
    }
}

// Collects the reports of one store call. The calls declare it before anything else, so it is
// destroyed last, when the lock and the document are gone. Scopes nest: an inner one hands its
// texts to the outer one, and only the outermost emits them.
class ReportScope {
public:
    ReportScope() : m_outer(t_pendingReports) { t_pendingReports = &m_pending; }
    ~ReportScope() {
        // Restored before the loop: otherwise Report would append to the very list being walked.
        t_pendingReports = m_outer;
        for (const auto& text : m_pending) Report(text);
    }
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;

private:
    std::vector<std::string>* m_outer;
    std::vector<std::string> m_pending;
};

// `name` is null when the fault concerns the whole key or the value has no usable name. The
// closing words bind the callers: they must keep the raw entry so that Save can write it back.
void ReportEntry(const std::string& path, const std::string& key, const std::string* name, const std::string& why) {
    std::string text = "settings: " + path + ": key '" + key + "'";
    if (name) text += " value '" + *name + "'";
    Report(text + ": " + why + "; kept as written and not used");
}

// --- One document in memory ------------------------------------------------------------------

Json ValueToJson(const NamedValue& nv) {
    Json j;
    j["name"] = nv.name;
    if (const char* name = TypeName(nv.value.type)) {
        j["type"] = name;
    } else {
        j["type"] = static_cast<uint32_t>(nv.value.type);
    }
    const auto& data = nv.value.data;
    // Picks the most readable form that gives the same bytes back. A DWord whose data is not
    // exactly four bytes goes out as hex, since the number form would change its length.
    if ((nv.value.type == ValueType::String || nv.value.type == ValueType::ExpandString) && IsPlainUtf8(data)) {
        j["text"] = std::string(data.begin(), data.end());
    } else if (nv.value.type == ValueType::DWord && data.size() == 4) {
        // The lowest byte comes first on any machine: 01 02 00 00 becomes 1 + 2 * 256 = 513.
        // Value::Number does the reverse.
        j["dword"] = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                     static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    } else {
        j["hex"] = ToHex(data);
    }
    return j;
}

// The limit for type numbers and for "dword", both of which are cast to 32 bits after the test.
constexpr uint64_t kMaxWord = 0xFFFFFFFFu;

// A JSON value as a report quotes it, cut short when long.
std::string Shown(const Json& value) {
    std::string text = value.dump(-1, ' ', true);  // ASCII only, so the cut splits no character
    // A text of 41 characters becomes 37 and three dots, 40 in all.
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

// Reads one value entry; on failure `why` says what is wrong with it. Nothing is narrowed: a
// number out of range for its field makes the entry unreadable.
bool ValueFromJson(const Json& j, NamedValue& out, std::string& why) {
    // The comma sets `why` and returns false in one statement. `out` may be partly filled by then,
    // so a caller must not use it after a failure.
    if (!j.is_object()) return why = "not an object", false;
    const auto name = j.find("name");
    if (name == j.end() || !name->is_string()) return why = "no name", false;
    out.name = name->get<std::string>();

    const auto type = j.find("type");
    if (type == j.end()) return why = "no type", false;
    if (type->is_string()) {
        auto t = TypeFromName(type->get<std::string>());
        if (!t) return why = "unknown type " + Shown(*type), false;
        out.value.type = *t;
    } else if (type->is_number_unsigned() && type->get<uint64_t>() <= kMaxWord) {
        out.value.type = static_cast<ValueType>(type->get<uint64_t>());
    } else if (type->is_number_integer()) {
        // JSON integers include the unsigned ones, so both negative numbers and those above the
        // limit end up here.
        return why = "type number " + Shown(*type) + " out of range (0..4294967295)", false;
    } else {
        return why = "type " + Shown(*type) + " is neither a type name nor a type number", false;
    }

    // Exactly one form must be present: two could disagree, and nothing would say which one
    // counts.
    const int forms = static_cast<int>(j.contains("text")) + static_cast<int>(j.contains("dword")) +
                      static_cast<int>(j.contains("hex"));
    if (forms == 0) return why = "no data (text, dword or hex)", false;
    if (forms > 1) return why = "more than one of text, dword and hex", false;
    if (const auto text = j.find("text"); text != j.end()) {
        if (!text->is_string()) return why = "text is not a string", false;
        const std::string& bytes = text->get_ref<const std::string&>();
        out.value.data.assign(bytes.begin(), bytes.end());
    } else if (const auto word = j.find("dword"); word != j.end()) {
        if (word->is_number_unsigned() && word->get<uint64_t>() <= kMaxWord) {
            // The bytes of the word; the value keeps the type the document names.
            out.value.data = Value::Number(static_cast<uint32_t>(word->get<uint64_t>())).data;
        } else if (word->is_number_integer()) {
            return why = "dword " + Shown(*word) + " out of range (0..4294967295)", false;
        } else if (word->is_number_float()) {
            return why = "dword " + Shown(*word) + " is not a whole number from 0 to 4294967295", false;
        } else {
            return why = "dword " + Shown(*word) + " is not a number", false;
        }
    } else {
        const Json& hex = j.at("hex");
        if (!hex.is_string()) return why = "hex is not a string", false;
        const std::string& digits = hex.get_ref<const std::string&>();
        // Tested ahead of FromHex, which fails the same way for an odd length and for a bad digit;
        // after this only the bad digit is left to report.
        if (digits.size() % 2 != 0) return why = "hex has an odd number of digits", false;
        auto bytes = FromHex(digits);
        if (!bytes) return why = "hex holds a character that is not a hex digit", false;
        out.value.data = std::move(*bytes);
    }
    return true;
}

// One entry of a key's value list. SetValue nulls `raw` when it changes the value, which makes
// RecordToJson build the entry anew. In an unreadable slot `value` may hold a name but incomplete
// data, so `readable` has to be tested first.
struct ValueSlot {
    NamedValue value;
    Json raw;              // the entry as read; written back while the value is unchanged
    bool readable = true;  // false: kept as written, not used
};

// Slots stay in document order, readable and unreadable mixed, so entries that are not touched
// keep their places on saving.
struct KeyRecord {
    std::string name;         // canonical path as first created
    Json raw;                 // the record as read (members besides "values" are kept); null when new
    std::vector<ValueSlot> slots;
    bool readable = true;     // false: a record of the wrong shape, kept as written

    // True when the record holds something the enumeration does not show; DeleteKey then refuses
    // to drop it.
    bool HoldsUnread() const {
        return !readable || std::any_of(slots.begin(), slots.end(), [](const ValueSlot& s) { return !s.readable; });
    }
};

// A member of "keys" in document order: one the store addresses (by `lower`), or one it keeps
// as written without addressing it (`raw`).
struct Member {
    std::string jsonName;
    std::string lower;
    Json raw;
};

// `members` gives the order and `keys` the look-up. A key in the map needs a member with the same
// `lower`, or Save would not write it; a member whose key has been erased is simply left out. The
// map is sorted, which DeleteKey uses to find subkeys.
struct Document {
    Json top = Json::object();              // the document as read; its "keys" are rebuilt on save
    std::vector<Member> members;
    std::map<std::string, KeyRecord> keys;  // by lower-case canonical path
};

const char* ViewFileName(View view) { return view == View::View64 ? "view64.json" : "view32.json"; }

// Creates the missing folders from the top down: for "/a/b" first "/a", then "/a/b". The search
// begins one past the last slash, so a leading slash makes no empty part.
bool MakeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        // EEXIST also comes back when a plain file has the name; the stat at the end catches that
        // for the last part, and the next mkdir fails for an earlier one.
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The user's settings are closed to others, the machine's are readable by everybody. This concerns
// only folders created here, less the umask; existing ones keep their mode.
mode_t FolderMode(Root root) { return root == Root::CurrentUser ? 0700 : 0755; }

// Sorts the "keys" object into records and members. An entry without a usable name, or one that
// repeats an earlier key, becomes a member with an empty `lower` and its JSON as read. Of "App"
// followed by "app" the first is used and the second only carried along.
void LoadKeys(const std::string& path, const Json& keys, Document& doc) {
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        const std::string& jsonName = it.key();
        const std::string canonical = NormalizeKeyPath(jsonName);
        if (canonical.empty()) {
            ReportEntry(path, jsonName, nullptr, "no name");
            doc.members.push_back(Member{jsonName, {}, it.value()});
            continue;
        }
        const std::string lower = Lower(canonical);
        if (auto same = doc.keys.find(lower); same != doc.keys.end()) {
            ReportEntry(path, jsonName, nullptr, "the same key as '" + same->second.name + "' above");
            doc.members.push_back(Member{jsonName, {}, it.value()});
            continue;
        }
        KeyRecord rec{canonical, it.value(), {}, true};
        const Json& record = it.value();
        const auto values = record.is_object() ? record.find("values") : record.end();
        // An object without "values" is a valid key that has no values; only a wrong shape makes
        // the record unreadable.
        if (!record.is_object() || (values != record.end() && !values->is_array())) {
            rec.readable = false;
            ReportEntry(path, jsonName, nullptr, "not a record with a list of values");
        } else if (values != record.end()) {
            for (const Json& v : *values) {
                ValueSlot slot{{}, v, true};
                std::string why;
                if (!ValueFromJson(v, slot.value, why)) {
                    slot.readable = false;
                    const auto name = v.is_object() ? v.find("name") : v.end();
                    const std::string shown = name != v.end() && name->is_string() ? name->get<std::string>() : "";
                    ReportEntry(path, rec.name, name != v.end() && name->is_string() ? &shown : nullptr, why);
                }
                // Unreadable entries are added too, so they are written back between their old
                // neighbours.
                rec.slots.push_back(std::move(slot));
            }
        }
        doc.keys.emplace(lower, std::move(rec));
        // The member keeps the document's own spelling of the path, while the record holds the
        // normalised one.
        doc.members.push_back(Member{jsonName, lower, {}});
    }
}

// Entries are copied, compared and written back recursively, so depth is bounded before parsing.
constexpr int kMaxNesting = 100;

// Counts brackets without recursion, so it can judge text that would be too deep for recursive
// code. {"a":[{}]} gives 3. Malformed text gives some number as well; refusing it is left to the
// parser.
int NestingDepth(const std::string& text) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so an escaped quote does not end the string and
            // brackets in texts are not counted.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// Loads one document. A missing file is an empty document; anything but a regular file, or one
// larger than the limit, is refused (a link to /dev/zero or a fifo must not hang or exhaust us).
int Load(Root root, View view, Document& doc) {
    // Emptied first, so a missing file or an early failure leaves nothing of the caller's earlier
    // content.
    doc = Document{};
    const std::string path = DocumentPath(root, view);
    // Without O_NONBLOCK, opening a fifo that has no writer would wait before fstat could refuse
    // it.
    UniqueFd fd = OpenFile(path, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return kOk;
        return errno == EACCES ? kAccessDenied : kStoreFailed;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return kStoreFailed;
    if (!S_ISREG(st.st_mode)) {
        Report("settings: " + path + ": not a regular file; not read, not written");
        return kBadStore;
    }
    const std::string tooLarge = "settings: " + path + ": larger than " + std::to_string(kMaxDocumentBytes >> 20) +
                                 " MiB; not read, not written";
    // Tested before the reserve below, which takes the size as given.
    if (static_cast<uint64_t>(st.st_size) > kMaxDocumentBytes) {
        Report(tooLarge);
        return kBadStore;
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return kStoreFailed;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxDocumentBytes) {  // grew while we read
            Report(tooLarge);
            return kBadStore;
        }
    }
    // A file of no length counts as an empty document, just like a missing one.
    if (text.empty()) return kOk;
    if (NestingDepth(text) > kMaxNesting) {
        Report("settings: " + path + ": nested deeper than " + std::to_string(kMaxNesting) + " levels; not read, not written");
        return kBadStore;
    }
    // The last argument turns exceptions off: bad text gives a discarded value, tested next.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("keys") || !j["keys"].is_object()) {
        Report("settings: " + path + ": not a settings document; not read, not written");
        return kBadStore;
    }
    // Must come before the move, as it reads from `j` and copies what it keeps.
    LoadKeys(path, j["keys"], doc);
    doc.top = std::move(j);
    doc.top["keys"] = Json::object();  // keeps its place among the members
    return kOk;
}

Json RecordToJson(const KeyRecord& rec) {
    if (!rec.readable) return rec.raw;
    // Starting from the record as read keeps members the store does not know. A new key has a null
    // `raw` and starts from an empty object.
    Json out = rec.raw.is_object() ? rec.raw : Json::object();
    // The list is left out only when the record was read without one and still has no values, so
    // saving does not add an empty list to a key nobody changed.
    if (out.contains("values") || !rec.slots.empty() || !rec.raw.is_object()) {
        Json values = Json::array();
        for (const ValueSlot& slot : rec.slots) {
            // An entry read from the document is never null; a null one here was written since.
            values.push_back(!slot.readable || !slot.raw.is_null() ? slot.raw : ValueToJson(slot.value));
        }
        out["values"] = std::move(values);
    }
    return out;
}

int Save(Root root, View view, const Document& doc) {
    Json keys = Json::object();
    // A member with an empty `lower` goes out as it was read. One whose key is no longer in the
    // map was deleted during this call and is passed over.
    for (const Member& m : doc.members) {
        if (m.lower.empty()) {
            keys[m.jsonName] = m.raw;
        } else if (auto it = doc.keys.find(m.lower); it != doc.keys.end()) {
            keys[m.jsonName] = RecordToJson(it->second);
        }
    }
    Json j = Json::object();
    if (!doc.top.contains("format")) j["format"] = kFormatTag;
    // "keys" gets a null placeholder here and its content below, so it stays where the document
    // had it among the other members.
    for (auto it = doc.top.begin(); it != doc.top.end(); ++it) j[it.key()] = it.key() == "keys" ? Json() : it.value();
    j["keys"] = std::move(keys);
    std::string text;
    try {
        text = j.dump(2) + "\n";
    } catch (const Json::exception&) {
        return kInvalidParameter;  // a name that is not UTF-8 cannot be stored
    }

    // The same replacement as every other file we write: a private temporary, fsync, rename,
    // fsync of the folder. The writer clears its own file's abandoned temporaries; the other
    // view's are cleared here, under the root's lock as well.
    for (View other : {View::View64, View::View32}) {
        if (other != view) linuxhost::RemoveStaleTemporaries(DocumentPath(root, other));
    }
    linuxhost::AtomicFileWriter writer(DocumentPath(root, view));
    writer.SetNewFileMode(root == Root::CurrentUser ? 0600 : 0644);
    if (writer.Open() && writer.Write(text.data(), text.size()) && writer.Commit()) return kOk;
    const int error = writer.Error();
    // Refused rights and a read-only file system count as access denied; other failures, a full
    // disk for one, as a failed store.
    return error == EACCES || error == EROFS || error == EPERM ? kAccessDenied : kStoreFailed;
}

// Takes the root's write lock (created with its folder when missing).
int LockRoot(Root root, UniqueFd& lock) {
    const std::string folder = RootFolder(root);
    if (!MakeFolders(folder, FolderMode(root))) return kAccessDenied;
    // The lock sits on a file of its own because the document is replaced by a rename: a lock on
    // the document would stay with the old file. Both views of a root share it.
    lock = OpenFile(folder + "/.lock", O_RDWR | O_CREAT, root == Root::CurrentUser ? 0600 : 0644);
    if (!lock) return kAccessDenied;
    // Waits as long as another holder keeps the lock; a signal only restarts the wait. Closing the
    // descriptor releases it.
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return kStoreFailed;
    }
    return kOk;
}

// Read-modify-write of one document under the root's lock. `change` returns a result code and
// sets `dirty` when the document must be stored.
int Modify(Root root, View view, const std::function<int(Document&, bool& dirty)>& change) {
    // Held until the function returns, saving included. If it ended after the load, a change
    // another process made in between would be overwritten.
    UniqueFd lock;
    if (int rc = LockRoot(root, lock); rc != kOk) return rc;
    Document doc;
    // A damaged document is left alone rather than overwritten: nothing is lost.
    if (int rc = Load(root, view, doc); rc != kOk) return rc;
    bool dirty = false;
    const int rc = change(doc, dirty);
    // A change that fails halfway is dropped with the document in memory, so no part of it reaches
    // the file. Without `dirty` the file is not rewritten at all.
    if (rc != kOk || !dirty) return rc;
    return Save(root, view, doc);
}

// Any record under the path, readable or not.
KeyRecord* FindRecord(Document& doc, const std::string& canonical) {
    auto it = doc.keys.find(Lower(canonical));
    return it == doc.keys.end() ? nullptr : &it->second;
}

// A key the store can read.
KeyRecord* FindKey(Document& doc, const std::string& canonical) {
    KeyRecord* rec = FindRecord(doc, canonical);
    return rec && rec->readable ? rec : nullptr;
}

// A new key goes before the first member that sorts after it, so a sorted document stays sorted.
void AddKey(Document& doc, const std::string& canonical) {
    // The caller has made sure the key is absent; a second call would add a second member for one
    // record. In a document holding a and c, a new b goes before c; when nothing sorts after it,
    // it goes last.
    const std::string lower = Lower(canonical);
    doc.keys.emplace(lower, KeyRecord{canonical, Json(), {}, true});
    auto at = std::find_if(doc.members.begin(), doc.members.end(),
                           [&](const Member& m) { return Lower(m.jsonName) > lower; });
    doc.members.insert(at, Member{canonical, lower, {}});
}

// Ignores ASCII case and returns the first readable match, so a later entry of the same name stays
// hidden while the first exists. The pointer is good only until the slots change.
ValueSlot* FindValue(KeyRecord& key, const std::string& name) {
    for (auto& slot : key.slots) {
        if (slot.readable && EqualNoCase(slot.value.name, name)) return &slot;
    }
    return nullptr;
}

}  // namespace

// The bytes of the text alone, without a closing zero.
Value Value::Text(const std::string& text) { return Value{ValueType::String, std::vector<uint8_t>(text.begin(), text.end())}; }

// Lowest byte first whatever the machine's order: 513 gives 01 02 00 00.
Value Value::Number(uint32_t number) {
    return Value{ValueType::DWord,
                 {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number >> 16),
                  static_cast<uint8_t>(number >> 24)}};
}

// A null pointer gives an empty value, whatever the length says.
Value Value::Bytes(const void* data, std::size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    return Value{ValueType::Binary, std::vector<uint8_t>(p, p + (p ? length : 0))};
}

// Null returns the reports to DebugOutput. The pointer is atomic, so the hook may be set while
// other threads report.
void SetReportHook(ReportHook hook) { g_reportHook.store(hook); }

// The environment is looked up at each call, so a change takes effect at the next one. An empty
// variable counts as unset.
std::string RootFolder(Root root) {
    if (const char* dir = std::getenv("HALVIK_REGISTRY_DIR"); dir && *dir) {
        return std::string(dir) + (root == Root::LocalMachine ? "/local_machine" : "/current_user");
    }
    if (root == Root::LocalMachine) return "/etc/halvik/registry";
    return ConfigFolder() + "/Halvik/registry";
}

std::string DocumentPath(Root root, View view) { return RootFolder(root) + "/" + ViewFileName(view); }

std::string NormalizeKeyPath(const std::string& path) {
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            if (!out.empty()) out.push_back('\\');
            out.append(path, start, end - start);
        }
        // At the last part `end` is the size, so `start` passes it and the loop ends.
        start = end + 1;
    }
    return out;
}

int OpenKey(Root root, View view, const std::string& path) {
    ReportScope reports;
    const std::string canonical = NormalizeKeyPath(path);
    if (canonical.empty()) return kOk;  // the root itself always opens
    Document doc;
    // For readers a document that cannot be used looks like one without the key, so their defaults
    // apply; writers get kBadStore instead.
    if (int rc = Load(root, view, doc); rc != kOk) return rc == kBadStore ? kNotFound : rc;
    return FindKey(doc, canonical) ? kOk : kNotFound;
}

// Nothing stays open afterwards: this only answers whether the key exists and the document could
// be written now, and a later write can still fail.
int OpenKeyForWrite(Root root, View view, const std::string& path) {
    if (int rc = OpenKey(root, view, path); rc != kOk) return rc;
    return CanWrite(root, view) ? kOk : kAccessDenied;
}

// Also creates the missing parents, because the other calls see only keys that have a record of
// their own. A key that already exists is a success and causes no write.
int CreateKey(Root root, View view, const std::string& path) {
    ReportScope reports;
    const std::string canonical = NormalizeKeyPath(path);
    return Modify(root, view, [&](Document& doc, bool& dirty) {
        if (canonical.empty()) return kOk;
        std::size_t pos = 0;
        // For A\B\C the prefixes are A, A\B and A\B\C. At the last one find gives npos, substr
        // takes the whole path and the loop ends.
        while (true) {
            pos = canonical.find('\\', pos);
            const std::string prefix = canonical.substr(0, pos);
            if (const KeyRecord* rec = FindRecord(doc, prefix)) {
                if (!rec->readable) return kBadStore;  // never written over
            } else {
                AddKey(doc, prefix);
                dirty = true;
            }
            if (pos == std::string::npos) break;
            ++pos;
        }
        return kOk;
    });
}

// Deletes one key with its values, never a tree, and refuses the root.
int DeleteKey(Root root, View view, const std::string& path) {
    ReportScope reports;
    const std::string canonical = NormalizeKeyPath(path);
    if (canonical.empty()) return kAccessDenied;
    return Modify(root, view, [&](Document& doc, bool& dirty) {
        const std::string lower = Lower(canonical);
        auto it = doc.keys.find(lower);
        if (it == doc.keys.end()) return kNotFound;
        // Deleting it would drop entries nobody could see.
        if (it->second.HoldsUnread()) return kBadStore;
        // Siblings such as "a b" sort between "a" and "a\\b", so look the subkeys up directly.
        const std::string childPrefix = lower + "\\";
        // The first key not below the prefix: if there are subkeys, one of them stands here, since
        // names sharing a prefix lie together in the map.
        auto child = doc.keys.lower_bound(childPrefix);
        if (child != doc.keys.end() && child->first.compare(0, childPrefix.size(), childPrefix) == 0) {
            return kAccessDenied;  // as the registry: a key with subkeys is not deleted
        }
        // The member stays in the list; Save leaves it out once the record is gone.
        doc.keys.erase(it);
        dirty = true;
        return kOk;
    });
}

// `out` is written only on kOk, so a default the caller put there survives a failure.
int QueryValue(Root root, View view, const std::string& path, const std::string& name, Value& out) {
    ReportScope reports;
    Document doc;
    if (int rc = Load(root, view, doc); rc != kOk) return rc == kBadStore ? kNotFound : rc;
    KeyRecord* key = FindKey(doc, NormalizeKeyPath(path));
    if (!key) return kNotFound;
    ValueSlot* slot = FindValue(*key, name);
    if (!slot) return kNotFound;
    out = slot->value.value;
    return kOk;
}

// Does not create the key: without a record the answer is kNotFound, so CreateKey has to come
// first.
int SetValue(Root root, View view, const std::string& path, const std::string& name, const Value& value) {
    ReportScope reports;
    const std::string canonical = NormalizeKeyPath(path);
    return Modify(root, view, [&](Document& doc, bool& dirty) {
        // The root has no record of its own and so can hold no values.
        KeyRecord* key = canonical.empty() ? nullptr : FindRecord(doc, canonical);
        if (!key) return canonical.empty() ? kAccessDenied : kNotFound;
        if (!key->readable) return kBadStore;
        // An entry of the same name the store cannot read stays beside the new one.
        if (ValueSlot* slot = FindValue(*key, name)) {
            // The same type and bytes: nothing to store, and the entry keeps its written form.
            if (slot->value.value.type == value.type && slot->value.value.data == value.data) return kOk;
            slot->value.value = value;
            // Without this RecordToJson would write the old entry back. The name keeps the
            // spelling it was first stored with.
            slot->raw = nullptr;
        } else {
            key->slots.push_back(ValueSlot{NamedValue{name, value}, Json(), true});
        }
        dirty = true;
        return kOk;
    });
}

int DeleteValue(Root root, View view, const std::string& path, const std::string& name) {
    ReportScope reports;
    const std::string canonical = NormalizeKeyPath(path);
    return Modify(root, view, [&](Document& doc, bool& dirty) {
        // No record ever has an empty path, so asking for the root ends in kNotFound.
        KeyRecord* key = FindRecord(doc, canonical);
        if (!key) return kNotFound;
        if (!key->readable) return kBadStore;
        // Entries that cannot be read are passed over, so one with the same name stays in the
        // document.
        auto it = std::find_if(key->slots.begin(), key->slots.end(), [&](const ValueSlot& slot) {
            return slot.readable && EqualNoCase(slot.value.name, name);
        });
        if (it == key->slots.end()) return kNotFound;
        key->slots.erase(it);
        dirty = true;
        return kOk;
    });
}

// Gives the readable values in document order. `out` is emptied first, so a failure leaves it
// empty.
int EnumValues(Root root, View view, const std::string& path, std::vector<NamedValue>& out) {
    ReportScope reports;
    out.clear();
    Document doc;
    if (int rc = Load(root, view, doc); rc != kOk) return rc == kBadStore ? kNotFound : rc;
    KeyRecord* key = FindKey(doc, NormalizeKeyPath(path));
    if (!key) return kNotFound;
    for (const ValueSlot& slot : key->slots) {
        if (slot.readable) out.push_back(slot.value);
    }
    return kOk;
}

// Lists direct subkeys only, spelled as in their records and ordered by lower-case path.
int EnumSubkeys(Root root, View view, const std::string& path, std::vector<std::string>& out) {
    ReportScope reports;
    out.clear();
    const std::string canonical = NormalizeKeyPath(path);
    Document doc;
    if (int rc = Load(root, view, doc); rc != kOk) return rc == kBadStore ? kNotFound : rc;
    if (!canonical.empty() && !FindKey(doc, canonical)) return kNotFound;
    const std::string prefix = canonical.empty() ? std::string() : Lower(canonical) + "\\";
    for (const auto& [lower, rec] : doc.keys) {
        if (!rec.readable || lower.compare(0, prefix.size(), prefix) != 0) continue;
        // For A the key A\B leaves B and is listed; A\B\C leaves B\C, which still holds a
        // backslash, and is not. For the root the prefix is empty and the whole name is tested.
        const std::string rest = rec.name.substr(prefix.size());
        if (!rest.empty() && rest.find('\\') == std::string::npos) out.push_back(rest);
    }
    return kOk;
}

// Tries the machine's root, then the user's. Any failure moves on to the next root, not just
// refused access, and if both fail the user root's code is returned. `landed` is set only on
// success.
int SetValueWithFallback(View view, const std::string& path, const std::string& name, const Value& value,
                         Root* landed) {
    int rc = kAccessDenied;
    for (Root root : {Root::LocalMachine, Root::CurrentUser}) {
        rc = CreateKey(root, view, path);
        if (rc == kOk) rc = SetValue(root, view, path, name, value);
        if (rc == kOk) {
            if (landed) *landed = root;
            return kOk;
        }
    }
    return rc;
}

// Creates the root's folder when it is missing, as a write would, so even this question can leave
// a folder behind.
bool CanWrite(Root root, View view) {
    const std::string folder = RootFolder(root);
    if (!MakeFolders(folder, FolderMode(root))) return false;
    // Saving puts a temporary beside the document and renames it, so the folder itself must be
    // writable.
    if (::access(folder.c_str(), W_OK) != 0) return false;
    const std::string doc = DocumentPath(root, view);
    // A document that does not exist yet is no obstacle. An existing one must be writable,
    // although the rename would not ask for that.
    return ::access(doc.c_str(), F_OK) != 0 || ::access(doc.c_str(), W_OK) == 0;
}

}  // namespace linuxhost::settings
