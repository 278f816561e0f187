/*
 * Reads and writes the values of one key in a settings store, following registry rules for roots,
 * views and status codes. An open call tries the roots in order and records the one that answered,
 * with view and path, in the handle; later queries and writes go to that place without falling
 * back again. A zero status marks the object as open, and the value methods depend on it. Path,
 * access mask, root and create flag outlive a close, because re-creation before a write reads
 * them.
 */
#include "misc/files/reginiinternal.h"

#include <cstring>

namespace Platform {
namespace {

namespace st = linuxhost::settings;

constexpr int32_t kFileNotFound = 2;
constexpr int32_t kMoreData = 234;

// The 32-bit flag wins when both view flags are set; a mask with neither selects the 64-bit view.
st::View ViewOf(uint32_t mask) { return (mask & KEY_WOW64_32KEY) ? st::View::View32 : st::View::View64; }

// Adds the 64-bit flag only when no view was chosen: 0x20019 becomes 0x20119, while 0x20219 stays
// as it is.
uint32_t WithView(uint32_t mask) {
    if (!(mask & (KEY_WOW64_64KEY | KEY_WOW64_32KEY))) mask |= KEY_WOW64_64KEY;
    return mask;
}

// Names that agree in their first `limit` bytes end up addressing the same value.
std::string Cut(const std::string& name, std::size_t limit) {
    return name.size() > limit ? name.substr(0, limit) : name;
}

// Runs `call` under the root (local machine for Null); with a Null root, under the current user
// when that fails. `used` tells which root gave the status.
template <class Call>
int32_t UnderRoots(RootKey root, st::Root& used, Call call) {
    used = root == RootKey::CurrentUser ? st::Root::CurrentUser : st::Root::LocalMachine;
    int32_t status = call(used);
    // Any failure triggers the second attempt, not just a missing key, and its status replaces the
    // first. An explicit root gets one attempt.
    if (status != 0 && root == RootKey::Null) {
        used = st::Root::CurrentUser;
        status = call(used);
    }
    return status;
}

}  // namespace

RegIniInternal::~RegIniInternal() { Close(); }

RegIniInternal::RegIniInternal(RegIniInternal&& other) noexcept
    : m_bCreate(other.m_bCreate),
      m_nStatus(other.m_nStatus),
      m_hKey(std::move(other.m_hKey)),
      m_sPath(std::move(other.m_sPath)),
      m_nAccess(other.m_nAccess),
      m_hRoot(other.m_hRoot),
      m_bBorrowed(other.m_bBorrowed) {
    // A moved-from optional still holds a value and the copied status may be 0, so without this
    // the source would still count as open.
    other.Reset();
}

RegIniInternal& RegIniInternal::operator=(RegIniInternal&& other) noexcept {
    // On self-assignment, Close and Reset would wipe the very state being moved.
    if (this != &other) {
        Close();
        m_bCreate = other.m_bCreate;
        m_nStatus = other.m_nStatus;
        m_hKey = std::move(other.m_hKey);
        m_sPath = std::move(other.m_sPath);
        m_nAccess = other.m_nAccess;
        m_hRoot = other.m_hRoot;
        m_bBorrowed = other.m_bBorrowed;
        other.Reset();
    }
    return *this;
}

void RegIniInternal::Reset() noexcept {
    m_bCreate = false;
    m_nStatus = ERROR_INVALID_HANDLE;
    m_hKey.reset();
    m_sPath.clear();
    m_nAccess = 0;
    m_hRoot = RootKey::Null;
    m_bBorrowed = false;
}

// Keeps path, access and root, since Recreate closes first and then needs them.
void RegIniInternal::Close() {
    // The store keeps no open state; closing forgets the handle unless it is borrowed.
    if (m_nStatus == 0 && !m_bBorrowed) m_hKey.reset();
    if (!m_bBorrowed) m_nStatus = ERROR_INVALID_HANDLE;
}

// The handle is copied by value, so closing the original leaves the copy usable. The create flag
// is copied too: a write through such a copy runs Recreate, which ends its borrowed state.
RegIniInternal RegIniInternal::Borrow() const {
    RegIniInternal copy;
    copy.m_bCreate = m_bCreate;
    copy.m_nStatus = m_nStatus;
    copy.m_hKey = m_hKey;
    copy.m_sPath = m_sPath;
    copy.m_nAccess = m_nAccess;
    copy.m_hRoot = m_hRoot;
    copy.m_bBorrowed = true;
    return copy;
}

int32_t RegIniInternal::Open(uint32_t flags, const std::string& path) {
    Close();
    m_bBorrowed = false;
    m_bCreate = false;
    m_sPath = path;
    m_nAccess = WithView(flags | KEY_READ);
    const st::View view = ViewOf(m_nAccess);
    st::Root root;
    m_nStatus = UnderRoots(RootKey::Null, root, [&](st::Root r) { return st::OpenKey(r, view, path); });
    // Stores the root that answered. On failure the status alone marks the object closed.
    if (m_nStatus == 0) m_hKey = RegKeyHandle{root, view, path};
    return m_nStatus;
}

// Root, path and mask are saved before the attempt because Recreate works from them, here or at a
// later write.
int32_t RegIniInternal::OpenForWrite(uint32_t flags, const std::string& path, bool create, RootKey root) {
    Close();
    m_bBorrowed = false;
    m_bCreate = create;
    m_sPath = path;
    m_hRoot = root;
    uint32_t mask = flags | KEY_ALL_ACCESS;
    m_nAccess = WithView(mask);
    const st::View view = ViewOf(m_nAccess);
    st::Root opened;
    m_nStatus = UnderRoots(root, opened, [&](st::Root r) { return st::OpenKeyForWrite(r, view, path); });
    if (m_nStatus == 0) {
        m_hKey = RegKeyHandle{opened, view, path};
    } else if (create) {
        // The creation status replaces that of the failed open.
        Recreate();
    }
    return m_nStatus;
}

int32_t RegIniInternal::Recreate() {
    Close();
    m_bBorrowed = false;
    const st::View view = ViewOf(m_nAccess | KEY_ALL_ACCESS);
    st::Root created;
    // Starts again from the requested root, so with Null the handle may end up under a different
    // root than the earlier open found.
    m_nStatus = UnderRoots(m_hRoot, created, [&](st::Root r) { return st::CreateKey(r, view, m_sPath); });
    if (m_nStatus == 0) m_hKey = RegKeyHandle{created, view, m_sPath};
    return m_nStatus;
}

int32_t RegIniInternal::QueryValue(const char* name, uint8_t* data, uint32_t* size, uint32_t* type) const {
    if (!IsOpen() || !m_hKey) return ERROR_INVALID_HANDLE;
    st::Value value;
    const int rc = st::QueryValue(m_hKey->root, m_hKey->view, m_hKey->path, name ? name : "", value);
    if (rc != 0) return rc;
    // Set before the size checks, so the caller learns the type even when the buffer is too small.
    if (type) *type = static_cast<uint32_t>(value.type);
    const auto length = static_cast<uint32_t>(value.data.size());
    // Data without a size has no known capacity and is refused; with both null the call only tests
    // existence.
    if (!size) return data ? 87 : 0;
    if (!data) {
        *size = length;
        return 0;
    }
    // `size` carries the capacity in and the length out: capacity 4 for a 10-byte value returns
    // 234, sets 10 and copies nothing.
    if (*size < length) {
        *size = length;
        return kMoreData;
    }
    if (length) std::memcpy(data, value.data.data(), length);
    *size = length;
    return 0;
}

// A nonzero hint is a hard capacity: a longer value yields nullopt. With hint 0 the size is asked
// first, and an empty value then also yields nullopt.
std::optional<std::string> RegIniInternal::ReadText(const std::string& name, uint32_t sizeHint) const {
    if (!IsOpen()) return std::nullopt;
    const std::string shortName = Cut(name, 259);
    uint32_t size = sizeHint;
    if (size == 0) {
        uint32_t needed = 0;
        const int32_t rc = QueryValue(shortName.c_str(), nullptr, &needed);
        if (rc == kFileNotFound) return std::nullopt;
        if (!(rc == kMoreData || (rc == 0 && needed != 0))) return std::nullopt;
        size = needed;
    }
    // The extra zero byte, not counted in `got`, terminates text stored without one.
    std::vector<uint8_t> buffer(static_cast<std::size_t>(size) + 1, 0);
    uint32_t got = size;
    if (QueryValue(shortName.c_str(), buffer.data(), &got) != 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

std::optional<std::vector<uint8_t>> RegIniInternal::ReadBinary(const std::string& name) const {
    const std::string shortName = Cut(name, 29);
    uint32_t size = 0;
    if (QueryValue(shortName.c_str(), nullptr, &size) != 0) return std::nullopt;
    std::vector<uint8_t> bytes(size);
    uint32_t got = size;
    // The value may change between the two calls: growth fails the query, shrinkage shows in
    // `got`.
    if (QueryValue(shortName.c_str(), bytes.data(), &got) != 0 || got != size) return std::nullopt;
    return bytes;
}

// Needs an exact length. A shorter value returns false but has already overwritten the start of
// the buffer.
bool RegIniInternal::ReadBinaryInto(const std::string& name, void* buffer, uint32_t size) const {
    if (!buffer) return false;
    const std::string shortName = Cut(name, 29);
    uint32_t got = size;
    return QueryValue(shortName.c_str(), static_cast<uint8_t*>(buffer), &got) == 0 && got == size;
}

// Assembles little-endian bytes: 01 02 00 00 gives 513. Shorter values are zero-extended, longer
// ones fail, and the stored type is not checked.
std::optional<uint32_t> RegIniInternal::ReadDWord(const std::string& name) const {
    uint8_t bytes[4] = {};
    uint32_t size = sizeof bytes;
    if (QueryValue(name.c_str(), bytes, &size) != 0) return std::nullopt;
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool RegIniInternal::HasValue(const std::string& name) const {
    uint32_t size = 0;
    return IsOpen() && QueryValue(name.c_str(), nullptr, &size) == 0;
}

std::map<std::string, std::string> RegIniInternal::EnumerateValues() const {
    std::map<std::string, std::string> values;
    if (!IsOpen() || !m_hKey) return values;
    std::vector<st::NamedValue> entries;
    if (st::EnumValues(m_hKey->root, m_hKey->view, m_hKey->path, entries) != 0) return values;
    for (const auto& entry : entries) {
        // Names over 255 characters or data over 1024 bytes do not fit the buffers: skipped.
        if (entry.name.size() > 255 || entry.value.data.size() > 1024) continue;
        const auto& data = entry.value.data;
        std::string text(data.begin(), data.end());
        // Text ends at the first zero byte, whatever the value's type.
        const std::size_t zero = text.find('\0');
        if (zero != std::string::npos) text.erase(zero);
        values[entry.name] = std::move(text);
    }
    return values;
}

bool RegIniInternal::WriteValue(const std::string& name, uint32_t type, const void* data, uint32_t length) {
    // Runs before the open check, so a closed object with the create flag can still write.
    if (m_bCreate) Recreate();
    if (!IsOpen() || !m_hKey) return false;
    st::Value value;
    value.type = static_cast<st::ValueType>(type);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes && length) value.data.assign(bytes, bytes + length);
    return st::SetValue(m_hKey->root, m_hKey->view, m_hKey->path, name, value) == 0;
}

bool RegIniInternal::DeleteValue(const std::string& name) {
    if (!IsOpen() || !m_hKey) return false;
    return st::DeleteValue(m_hKey->root, m_hKey->view, m_hKey->path, name) == 0;
}

// Stops at the first success: a key deleted under local machine leaves its current-user
// counterpart in place.
bool RegDeleteKeyBothRoots(const std::string& path) {
    st::Root used;
    return UnderRoots(RootKey::Null, used, [&](st::Root r) { return st::DeleteKey(r, st::View::View64, path); }) == 0;
}

bool RegCreateKeyBothRoots(const std::string& path) {
    st::Root used;
    return UnderRoots(RootKey::Null, used, [&](st::Root r) { return st::CreateKey(r, st::View::View64, path); }) == 0;
}

}  // namespace Platform
