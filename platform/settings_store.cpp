/*
 * Keeps registry keys and values in JSON documents, one per root and view, and gives them to
 * callers as plain functions that hold no state between calls. Reads go through Load, which parses
 * the document into a map without taking a lock. Writes go through Modify, which holds the root's
 * lock while it loads, applies a change and lets Save put a new file in place by rename. That
 * rename is what lets readers do without the lock. Paths pass through NormalizeKeyPath and then
 * Lower before lookup, so both must stay in step with how Load builds the map.
 */
#include "platform/settings_store.h"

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

#include <nlohmann/json.hpp>

#include "platform/debug_output.h"
#include "platform/folders.h"
#include "platform/unique_fd.h"

namespace linuxhost::settings {
namespace {

using Json = nlohmann::json;

// Save writes this tag into the document; Load accepts a document by the shape of "keys" and does
// not look at the tag.
constexpr const char* kFormatTag = "halvik-registry-1";

// Folds ASCII letters only, independent of locale, so the byte length never changes and UTF-8
// sequences pass through intact. EqualNoCase and EnumSubkeys rely on the equal length. Accented
// letters that differ in case remain different names.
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

// The values stay in a vector, not a map, because their order is part of what EnumValues returns;
// lookups scan it linearly.
struct KeyRecord {
    std::string name;  // canonical path as first created
    std::vector<NamedValue> values;
};

// The key tree is flat: a parent and its subkeys are linked only by the path prefix. The sorted
// order of the map matters, since DeleteKey uses it to find subkeys.
struct Document {
    std::map<std::string, KeyRecord> keys;  // by lower-case canonical path
};

// Returns null for a number outside the enumeration, which a Value can carry because ValueFromJson
// casts numeric types unchecked. ValueToJson then writes the number itself, so type 8 is read as 8
// and stored as 8 again.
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

// Inverse of TypeName, with an exact, case-sensitive match. A new type needs a case in TypeName
// before it joins this list, because comparing a string with a null pointer is undefined.
std::optional<ValueType> TypeFromName(const std::string& name) {
    for (ValueType t : {ValueType::None, ValueType::String, ValueType::ExpandString, ValueType::Binary, ValueType::DWord,
                        ValueType::MultiString, ValueType::QWord}) {
        if (name == TypeName(t)) return t;
    }
    return std::nullopt;
}

// Decides whether string data can be stored as readable JSON text and come back byte for byte;
// otherwise ValueToJson uses hex. Empty data passes. A zero byte fails, so the bytes 41 00 are
// stored as hex "4100".
bool IsPlainUtf8(const std::vector<uint8_t>& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t c = bytes[i];
        if (c == 0) return false;
        std::size_t extra = 0;
        // Finds how many continuation bytes follow the lead byte. C0 and C1 are excluded because
        // they could only start overlong forms of ASCII, and leads above F4 because they lie
        // beyond the last code point.
        if (c < 0x80) extra = 0;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2) extra = 1;
        else if ((c & 0xF0) == 0xE0) extra = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4) extra = 3;
        else return false;
        // The sequence must end inside the data; this check has to come before the reads of
        // bytes[i + k] below.
        if (extra != 0 && i + extra >= bytes.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        }
        // Reject overlong three-byte forms and surrogates, which json would refuse or alter.
        if (extra == 2) {
            // For example, E2 82 AC gives 2 << 12 | 2 << 6 | 2C = 20AC, which is accepted, while
            // E0 80 80 gives 0 and is refused as overlong.
            const uint32_t cp = ((c & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        }
        if (extra == 3) {
            // Four bytes must encode 10000 to 10FFFF hex. F4 90 80 80 passes the lead byte test
            // but gives 110000, so the upper limit is still needed here.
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

// Accepts both letter cases, since people may type the digits, although ToHex writes lower case.
// "0aFF" gives the bytes 0A FF; an odd length or any other character rejects the whole text, and
// empty text gives empty data.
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

// Picks the most readable form that loses no bytes: text for clean strings, a number for a
// four-byte REG_DWORD, hex for the rest. A REG_DWORD of another length therefore goes to hex and
// keeps its length.
Json ValueToJson(const NamedValue& nv) {
    Json j;
    j["name"] = nv.name;
    if (const char* name = TypeName(nv.value.type)) {
        j["type"] = name;
    } else {
        j["type"] = static_cast<uint32_t>(nv.value.type);
    }
    const auto& data = nv.value.data;
    if ((nv.value.type == ValueType::String || nv.value.type == ValueType::ExpandString) && IsPlainUtf8(data)) {
        j["text"] = std::string(data.begin(), data.end());
    } else if (nv.value.type == ValueType::DWord && data.size() == 4) {
        // Little-endian, the reverse of Value::Number: the bytes 02 01 00 00 become 2 + 256 = 258.
        // The casts come before the shifts so that the top byte is not shifted into the sign bit
        // of an int.
        j["dword"] = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                     static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    } else {
        j["hex"] = ToHex(data);
    }
    return j;
}

// Returns false when the entry has no usable name, type or data; `out` may then be partly filled
// and must not be used. If several data fields are present, "text" wins over "dword", and "dword"
// over "hex". The data field need not match the type, so a REG_SZ may come from hex.
bool ValueFromJson(const Json& j, NamedValue& out) {
    if (!j.is_object() || !j.contains("name") || !j["name"].is_string() || !j.contains("type")) return false;
    out.name = j["name"].get<std::string>();
    const Json& type = j["type"];
    if (type.is_string()) {
        auto t = TypeFromName(type.get<std::string>());
        if (!t) return false;
        out.value.type = *t;
    } else if (type.is_number_unsigned()) {
        out.value.type = static_cast<ValueType>(type.get<uint32_t>());
    } else {
        return false;
    }
    if (j.contains("text") && j["text"].is_string()) {
        const std::string text = j["text"].get<std::string>();
        out.value.data.assign(text.begin(), text.end());
    } else if (j.contains("dword") && j["dword"].is_number_unsigned()) {
        // The bytes of the word; the value keeps the type the document names.
        out.value.data = Value::Number(j["dword"].get<uint32_t>()).data;
    } else if (j.contains("hex") && j["hex"].is_string()) {
        auto bytes = FromHex(j["hex"].get<std::string>());
        if (!bytes) return false;
        out.value.data = std::move(*bytes);
    } else {
        return false;
    }
    return true;
}

const char* ViewFileName(View view) { return view == View::View64 ? "view64.json" : "view32.json"; }

// Creates each missing level in turn: "/a/b" makes "/a", then "/a/b". Searching from pos + 1 steps
// over the leading slash.
bool MakeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also what mkdir reports when a plain file has the name, so only this check proves
    // that the path ends in a folder.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The current user's folders are open to their owner only; the machine's can be read by everyone,
// before the umask applies.
mode_t FolderMode(Root root) { return root == Root::CurrentUser ? 0700 : 0755; }

// Loads one document. A missing file is an empty document.
int Load(Root root, View view, Document& doc) {
    doc.keys.clear();
    const std::string path = DocumentPath(root, view);
    UniqueFd fd = OpenFile(path, O_RDONLY);
    if (!fd) {
        // ENOTDIR means that a parent in the path is not a folder, so the document cannot exist
        // and counts as missing too.
        if (errno == ENOENT || errno == ENOTDIR) return kOk;
        return errno == EACCES ? kAccessDenied : kStoreFailed;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return kStoreFailed;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // A file of zero length counts as an empty document, not a damaged one; without this the
    // parser would reject it.
    if (text.empty()) return kOk;
    // With exceptions turned off, a syntax error yields a discarded value, which the next test
    // turns into kBadStore.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("keys") || !j["keys"].is_object()) {
        DebugOutput("[settings] damaged settings document: " + path + "\n");
        return kBadStore;
    }
    for (auto it = j["keys"].begin(); it != j["keys"].end(); ++it) {
        KeyRecord rec;
        // Normalizing here lets a hand-written path with doubled or trailing backslashes be found
        // under the same canonical form that callers' paths are brought to.
        rec.name = NormalizeKeyPath(it.key());
        if (rec.name.empty()) continue;
        if (it.value().is_object() && it.value().contains("values") && it.value()["values"].is_array()) {
            for (const Json& v : it.value()["values"]) {
                NamedValue nv;
                if (ValueFromJson(v, nv)) rec.values.push_back(std::move(nv));
            }
        }
        doc.keys[Lower(rec.name)] = std::move(rec);
    }
    return kOk;
}

// Repeats after short writes and interrupts until the whole text is out. Returns 0 or an errno,
// not one of the store's result codes.
int WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Writes the whole document to a temporary file beside the real one, then renames it over the old
// one. Callers must hold the root's lock, as Modify does; otherwise two writers could each replace
// the other's changes.
int Save(Root root, View view, const Document& doc) {
    Json keys = Json::object();
    for (const auto& [lower, rec] : doc.keys) {
        Json values = Json::array();
        for (const auto& nv : rec.values) values.push_back(ValueToJson(nv));
        // Stored under the name as first created, not the lower-case map key, so the original
        // spelling survives a rewrite.
        keys[rec.name] = Json{{"values", std::move(values)}};
    }
    Json j{{"format", kFormatTag}, {"keys", std::move(keys)}};
    const std::string text = j.dump(2) + "\n";

    static std::atomic<unsigned> counter{0};
    const std::string path = DocumentPath(root, view);
    // The process id and counter keep names apart between processes and threads. Being in the same
    // folder keeps the rename within one file system, where it is atomic.
    const std::string temp =
        path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    {
        UniqueFd fd = OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, root == Root::CurrentUser ? 0600 : 0644);
        if (!fd) return errno == EACCES || errno == EROFS || errno == EPERM ? kAccessDenied : kStoreFailed;
        // The data must reach the disk before the rename; otherwise a crash could leave the
        // document's name on a file whose contents were never written.
        if (WriteAll(fd.Get(), text) != 0 || ::fsync(fd.Get()) != 0) {
            ::unlink(temp.c_str());
            return kStoreFailed;
        }
    }
    // Replaces the document in one step, so a reader without the lock sees either the old text or
    // the new one, never a half-written mixture.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return kStoreFailed;
    }
    return kOk;
}

// Takes the root's write lock (created with its folder when missing).
int LockRoot(Root root, UniqueFd& lock) {
    const std::string folder = RootFolder(root);
    if (!MakeFolders(folder, FolderMode(root))) return kAccessDenied;
    lock = OpenFile(folder + "/.lock", O_RDWR | O_CREAT, root == Root::CurrentUser ? 0600 : 0644);
    if (!lock) return kAccessDenied;
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return kStoreFailed;
    }
    return kOk;
}

// Read-modify-write of one document under the root's lock. `change` returns a result code and
// sets `dirty` when the document must be stored.
int Modify(Root root, View view, const std::function<int(Document&, bool& dirty)>& change) {
    UniqueFd lock;
    if (int rc = LockRoot(root, lock); rc != kOk) return rc;
    Document doc;
    // A damaged document is left alone rather than overwritten: nothing is lost.
    if (int rc = Load(root, view, doc); rc != kOk) return rc;
    bool dirty = false;
    const int rc = change(doc, dirty);
    if (rc != kOk || !dirty) return rc;
    return Save(root, view, doc);
}

// Expects a path already normalized; only letter case is handled here. The pointer leads into
// `doc` and is valid only while that record stays in the map.
KeyRecord* FindKey(Document& doc, const std::string& canonical) {
    auto it = doc.keys.find(Lower(canonical));
    return it == doc.keys.end() ? nullptr : &it->second;
}

NamedValue* FindValue(KeyRecord& key, const std::string& name) {
    for (auto& nv : key.values) {
        if (EqualNoCase(nv.name, name)) return &nv;
    }
    return nullptr;
}

}  // namespace

Value Value::Text(const std::string& text) { return Value{ValueType::String, std::vector<uint8_t>(text.begin(), text.end())}; }

// Lowest byte first whatever the host's byte order: 258 gives 02 01 00 00.
Value Value::Number(uint32_t number) {
    return Value{ValueType::DWord,
                 {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number >> 16),
                  static_cast<uint8_t>(number >> 24)}};
}

// A null pointer gives an empty value whatever `length` says.
Value Value::Bytes(const void* data, std::size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    return Value{ValueType::Binary, std::vector<uint8_t>(p, p + (p ? length : 0))};
}

// The environment is read at every call, so a change to the variable takes effect at once. An
// empty variable counts as unset.
std::string RootFolder(Root root) {
    if (const char* dir = std::getenv("HALVIK_REGISTRY_DIR"); dir && *dir) {
        return std::string(dir) + (root == Root::LocalMachine ? "/local_machine" : "/current_user");
    }
    if (root == Root::LocalMachine) return "/etc/halvik/registry";
    return ConfigFolder() + "/Halvik/registry";
}

std::string DocumentPath(Root root, View view) { return RootFolder(root) + "/" + ViewFileName(view); }

// Only backslashes separate; a forward slash stays part of a name, and letter case is kept.
// "\A\\B\" becomes "A\B", because empty pieces between separators are skipped. A path of nothing
// but backslashes becomes empty, which stands for the root.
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
        start = end + 1;
    }
    return out;
}

int OpenKey(Root root, View view, const std::string& path) {
    const std::string canonical = NormalizeKeyPath(path);
    if (canonical.empty()) return kOk;  // the root itself always opens
    Document doc;
    // To the reading functions a damaged document looks like one without the key, while changes
    // through Modify return kBadStore.
    if (int rc = Load(root, view, doc); rc != kOk) return rc == kBadStore ? kNotFound : rc;
    return FindKey(doc, canonical) ? kOk : kNotFound;
}

// Existence is tested first, so a missing key gives kNotFound even when the root is read-only.
int OpenKeyForWrite(Root root, View view, const std::string& path) {
    if (int rc = OpenKey(root, view, path); rc != kOk) return rc;
    return CanWrite(root, view) ? kOk : kAccessDenied;
}

// Walks the path from the top: for "A\B\C" it checks "A", "A\B" and then the full path, adding the
// records that are missing. Existing records keep their spelling and values, and if nothing was
// added the file is not rewritten. An empty path succeeds, but only after the lock and load did.
int CreateKey(Root root, View view, const std::string& path) {
    const std::string canonical = NormalizeKeyPath(path);
    return Modify(root, view, [&](Document& doc, bool& dirty) {
        if (canonical.empty()) return kOk;
        std::size_t pos = 0;
        while (true) {
            pos = canonical.find('\\', pos);
            const std::string prefix = canonical.substr(0, pos);
            if (!FindKey(doc, prefix)) {
                doc.keys[Lower(prefix)] = KeyRecord{prefix, {}};
                dirty = true;
            }
            if (pos == std::string::npos) break;
            ++pos;
        }
        return kOk;
    });
}

// The root itself cannot be deleted. The subkey check and the removal happen in one Modify call,
// so no other writer can add a subkey in between.
int DeleteKey(Root root, View view, const std::string& path) {
    const std::string canonical = NormalizeKeyPath(path);
    if (canonical.empty()) return kAccessDenied;
    return Modify(root, view, [&](Document& doc, bool& dirty) {
        const std::string lower = Lower(canonical);
        auto it = doc.keys.find(lower);
        if (it == doc.keys.end()) return kNotFound;
        // Siblings such as "a b" sort between "a" and "a\\b", so look the subkeys up directly.
        const std::string childPrefix = lower + "\\";
        // Paths with a common prefix lie next to each other in the sorted map, so if any subkey
        // exists, the first entry at or after the prefix is one.
        auto child = doc.keys.lower_bound(childPrefix);
        if (child != doc.keys.end() && child->first.compare(0, childPrefix.size(), childPrefix) == 0) {
            return kAccessDenied;  // as the registry: a key with subkeys is not deleted
        }
        doc.keys.erase(it);
        dirty = true;
        return kOk;
    });
}

// `out` is written only on success; on any error the caller's value stays as it was.
int QueryValue(Root root, View view, const std::string& path, const std::string& name, Value& out) {
    Document doc;
    if (int rc = Load(root, view, doc); rc != kOk) return rc == kBadStore ? kNotFound : rc;
    KeyRecord* key = FindKey(doc, NormalizeKeyPath(path));
    if (!key) return kNotFound;
    NamedValue* nv = FindValue(*key, name);
    if (!nv) return kNotFound;
    out = nv->value;
    return kOk;
}

int SetValue(Root root, View view, const std::string& path, const std::string& name, const Value& value) {
    const std::string canonical = NormalizeKeyPath(path);
    return Modify(root, view, [&](Document& doc, bool& dirty) {
        KeyRecord* key = canonical.empty() ? nullptr : FindKey(doc, canonical);
        // The root has no record to hold values, so an empty path is refused rather than reported
        // as missing.
        if (!key) return canonical.empty() ? kAccessDenied : kNotFound;
        if (NamedValue* nv = FindValue(*key, name)) {
            // Only the value is replaced: the entry keeps its place and the name's first spelling,
            // even if this call spells it with other letter case.
            nv->value = value;
        } else {
            key->values.push_back(NamedValue{name, value});
        }
        dirty = true;
        return kOk;
    });
}

int DeleteValue(Root root, View view, const std::string& path, const std::string& name) {
    const std::string canonical = NormalizeKeyPath(path);
    return Modify(root, view, [&](Document& doc, bool& dirty) {
        // An empty path finds no record, as Load stores none under an empty name, so the result
        // here is kNotFound.
        KeyRecord* key = FindKey(doc, canonical);
        if (!key) return kNotFound;
        auto it = std::find_if(key->values.begin(), key->values.end(),
                               [&](const NamedValue& nv) { return EqualNoCase(nv.name, name); });
        if (it == key->values.end()) return kNotFound;
        key->values.erase(it);
        dirty = true;
        return kOk;
    });
}

int EnumValues(Root root, View view, const std::string& path, std::vector<NamedValue>& out) {
    out.clear();
    Document doc;
    if (int rc = Load(root, view, doc); rc != kOk) return rc == kBadStore ? kNotFound : rc;
    KeyRecord* key = FindKey(doc, NormalizeKeyPath(path));
    if (!key) return kNotFound;
    out = key->values;
    return kOk;
}

// Compares every stored path with the parent's prefix and keeps those with exactly one more
// component. For parent "a", "a\b" yields "b", "a\b\c" is skipped, and "a b" does not match
// because the prefix ends in a backslash. The names come out in the order of their lower-case
// paths.
int EnumSubkeys(Root root, View view, const std::string& path, std::vector<std::string>& out) {
    out.clear();
    const std::string canonical = NormalizeKeyPath(path);
    Document doc;
    if (int rc = Load(root, view, doc); rc != kOk) return rc == kBadStore ? kNotFound : rc;
    if (!canonical.empty() && !FindKey(doc, canonical)) return kNotFound;
    const std::string prefix = canonical.empty() ? std::string() : Lower(canonical) + "\\";
    for (const auto& [lower, rec] : doc.keys) {
        if (lower.compare(0, prefix.size(), prefix) != 0) continue;
        // The prefix length was measured on the lower-case path but also fits the original name,
        // because Lower keeps the byte count.
        const std::string rest = rec.name.substr(prefix.size());
        if (!rest.empty() && rest.find('\\') == std::string::npos) out.push_back(rest);
    }
    return kOk;
}

// Tries the machine root, then the user root, and stops at the first where both steps succeed. If
// neither works, the code returned is the user root's and `landed` is not set; an empty path ends
// this way with kAccessDenied, since SetValue refuses it in both.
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

// Has a side effect: missing folders of the root are created by the test.
bool CanWrite(Root root, View view) {
    const std::string folder = RootFolder(root);
    if (!MakeFolders(folder, FolderMode(root))) return false;
    if (::access(folder.c_str(), W_OK) != 0) return false;
    const std::string doc = DocumentPath(root, view);
    // A missing document is no obstacle, since Save creates it in the folder; an existing one must
    // itself be writable, so the two views of a root can give different answers.
    return ::access(doc.c_str(), F_OK) != 0 || ::access(doc.c_str(), W_OK) == 0;
}

}  // namespace linuxhost::settings
