#pragma once
// Typed key store with the registry's semantics: two roots, two views, key paths and value
// names compared without regard to letter case, values that keep their type and bytes.
// One JSON document per root and view; every call reads the document afresh, so a value
// written by another process is seen by the next read. People edit these documents by hand:
// whatever the store cannot read is reported, left out of reads, and written back unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace linuxhost::settings {

enum class Root { LocalMachine, CurrentUser };
enum class View { View64, View32 };

// The registry's type numbers, so callers can hand them on unchanged.
enum class ValueType : uint32_t { None = 0, String = 1, ExpandString = 2, Binary = 3, DWord = 4, MultiString = 7, QWord = 11 };

struct Value {
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;

    static Value Text(const std::string& text);                 // REG_SZ, bytes without terminating zero
    static Value Number(uint32_t number);                       // REG_DWORD, 4 bytes little-endian
    static Value Bytes(const void* data, std::size_t length);   // REG_BINARY
};

struct NamedValue {
    std::string name;   // as first written
    Value value;
};

// Result codes are Windows error numbers: 0 success, 2 not found, 5 access denied,
// 234 more data, 259 no more items, 87 invalid parameter, 1009/1016 store damaged or failed.
constexpr int kOk = 0;
constexpr int kNotFound = 2;
constexpr int kAccessDenied = 5;
constexpr int kInvalidParameter = 87;
constexpr int kMoreData = 234;
constexpr int kNoMoreItems = 259;
constexpr int kBadStore = 1009;
constexpr int kStoreFailed = 1016;

// A document larger than this is refused rather than read.
constexpr std::uint64_t kMaxDocumentBytes = 64ull << 20;

// Where the store reports what it does not use: an entry of a document it cannot read (kept in
// the document as written, through every later write) and a document it refuses to read. Each
// distinct report is made once per process, outside the store's locks. The default, and null,
// is the debugger output; the log installs itself here when it starts.
using ReportHook = void (*)(const char* text);
void SetReportHook(ReportHook hook);

// Folder that holds the documents of one root (with HALVIK_REGISTRY_DIR: <dir>/local_machine
// and <dir>/current_user; otherwise /etc/halvik/registry and $XDG_CONFIG_HOME/Halvik/registry).
std::string RootFolder(Root root);
// Path of the document of one root and view ("view64.json" / "view32.json" in the root folder).
std::string DocumentPath(Root root, View view);

// Key path in canonical form: backslash separated, no empty components.
std::string NormalizeKeyPath(const std::string& path);

// 0 when the key exists; 2 when not.
int OpenKey(Root root, View view, const std::string& path);
// 0 when the key exists and this process can write the root; 2 when missing, 5 when read-only.
int OpenKeyForWrite(Root root, View view, const std::string& path);
// Creates the key and every missing parent (0 also when it already existed); 5 when the root cannot be written.
// A key whose record cannot be read is never written over: writes into it return 1009.
int CreateKey(Root root, View view, const std::string& path);
// Deletes a key that has no subkeys; 5 when it has subkeys or the root cannot be written, 2 when missing,
// 1009 when it holds entries the store cannot read.
int DeleteKey(Root root, View view, const std::string& path);

int QueryValue(Root root, View view, const std::string& path, const std::string& name, Value& out);
// The key must exist (2 otherwise).
int SetValue(Root root, View view, const std::string& path, const std::string& name, const Value& value);
int DeleteValue(Root root, View view, const std::string& path, const std::string& name);

// Values in the order they were first written; 2 when the key is missing.
int EnumValues(Root root, View view, const std::string& path, std::vector<NamedValue>& out);
// Direct subkey names; 2 when the key is missing. An empty path lists the top keys.
int EnumSubkeys(Root root, View view, const std::string& path, std::vector<std::string>& out);

// Creates the key path and writes the value under local-machine; when that root cannot be
// written, under the current user's, as a non-admin Windows user would. `landed` tells where.
int SetValueWithFallback(View view, const std::string& path, const std::string& name, const Value& value,
                         Root* landed = nullptr);

// True when the root's folder can take a document (created when missing).
bool CanWrite(Root root, View view);

}  // namespace linuxhost::settings
