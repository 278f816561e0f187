/*
 * Layers typed settings access so that callers see one key while values may come from two registry
 * locations. A Registry opens real keys; PriorityConfig joins two such locations and hands out
 * keys that hold only a path and shared data, opening the real keys during each call.
 * PolymorphicAgregator wraps a backend's keys in the virtual key interfaces, and the two config
 * classes at the end tie such views to one path. Missing values travel as empty optionals through
 * the lower layers, and the default is applied last.
 */
#pragma once
// Typed settings over registry key paths: a generic backend interface with key views, the
// registry backend, a priority backend (the first location that answers wins), and the two
// value classes the rest of the player uses.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "misc/files/reginiinternal.h"

namespace properties {

using ValueMap = std::map<std::string, std::string>;

// The reading side of a key. A missing value is not an error: the number and text getters return
// the caller's default.
class ReadOnlyKey {
public:
    // Views are handed out as pointers to this interface, so destruction must be virtual.
    virtual ~ReadOnlyKey() = default;
    virtual int32_t GetInt(const std::string& name, int32_t defaultValue) = 0;
    virtual std::string GetString(const std::string& name, const std::string& defaultValue) = 0;
    // An empty optional means no value, which differs from a stored block of zero bytes.
    virtual std::optional<std::vector<uint8_t>> GetBinary(const std::string& name) = 0;
    virtual bool ReadBinary(const std::string& name, void* buffer, uint32_t size) = 0;
    virtual double GetDouble(const std::string& name, double defaultValue) = 0;
    // The counterpart of SetDWord, not of SetInt: the registry keys below fetch it with ReadDWord,
    // while GetInt parses text.
    virtual uint32_t GetUInt(const std::string& name, uint32_t defaultValue) = 0;
    virtual bool IsOpen() = 0;
    virtual bool HasValue(const std::string& name) = 0;
    virtual std::optional<ValueMap> GetValues() = 0;
};

// Includes the reading side, so a write view can be passed wherever a ReadOnlyKey is expected.
class WriteKey : public ReadOnlyKey {
public:
    // Stored as decimal text by the registry backend, as GetInt expects.
    virtual bool SetInt(const std::string& name, int32_t value) = 0;
    virtual bool SetString(const std::string& name, const std::string& value) = 0;
    virtual bool SetDouble(const std::string& name, double value) = 0;
    virtual bool SetBinary(const std::string& name, const void* data, uint32_t length) = 0;
    virtual bool SetDWord(const std::string& name, uint32_t value) = 0;
    virtual bool DeleteValue(const std::string& name) = 0;
};

// StoreBinary's producer and serializer.
class IBinarySerializer {
public:
    virtual ~IBinarySerializer() = default;
    // Appends or assigns the bytes to store; StoreBinary passes an empty vector and writes
    // whatever it holds afterwards.
    virtual void Serialize(const std::string& valueName, std::vector<uint8_t>& out) = 0;
};
class IBinaryProducer {
public:
    virtual ~IBinaryProducer() = default;
    // May return null, in which case StoreBinary writes nothing.
    virtual std::shared_ptr<IBinarySerializer> CreateSerializer(const std::string& keyPath) = 0;
};

// The entry point by key path, independent of the backend type. The returned keys are shared
// objects of their own.
class Config {
public:
    virtual ~Config() = default;
    virtual std::shared_ptr<WriteKey> OpenKey(const std::string& path) = 0;
    virtual std::shared_ptr<ReadOnlyKey> OpenReadOnlyKey(const std::string& path) = 0;
    virtual bool DeleteKey(const std::string& path) = 0;
    virtual bool CreateKey(const std::string& path, const std::string& text) = 0;
    virtual std::string GetText() = 0;
    virtual void StoreBinary(const std::string& path, const std::string& name,
                             const std::shared_ptr<IBinaryProducer>& producer) = 0;
};

// True when the path lies under SOFTWARE\Halvik\Sentara\Video\Monitor (any letter case).
bool IsMonitorKeyPath(const std::string& path);

namespace internal {

// Shared text-to-number rules of every backend.
int32_t TextToInt(const std::optional<std::string>& text, int32_t defaultValue);
// Empty text yields the default only when the optional itself is empty; other text is parsed.
double TextToDouble(const std::optional<std::string>& text, double defaultValue);
// Writes a '.' decimal point in every locale, so that TextToDouble can read the text back.
std::string DoubleToText(double value);

// An open key for reading. The Try methods keep a missing value apart from a stored one, which the
// priority lookup needs to decide whether to ask the second location; the Get methods add the
// default on top.
class RegistryReadOnlyKey {
public:
    RegistryReadOnlyKey() = default;
    explicit RegistryReadOnlyKey(Platform::RegIniInternal&& key) : m_key(std::move(key)) {}

    std::optional<std::string> TryGetString(const std::string& name) const { return m_key.ReadText(name, 0); }
    std::optional<std::string> TryGetDoubleText(const std::string& name) const { return m_key.ReadText(name, 16); }
    std::optional<std::vector<uint8_t>> TryGetBinary(const std::string& name) const { return m_key.ReadBinary(name); }
    std::optional<uint32_t> TryGetUInt(const std::string& name) const { return m_key.ReadDWord(name); }

    // The default covers a missing value only; text that is no number gives 0.
    int32_t GetInt(const std::string& name, int32_t def) { return TextToInt(TryGetString(name), def); }
    std::string GetString(const std::string& name, const std::string& def) { return TryGetString(name).value_or(def); }
    std::optional<std::vector<uint8_t>> GetBinary(const std::string& name) { return TryGetBinary(name); }
    bool ReadBinary(const std::string& name, void* buffer, uint32_t size) { return m_key.ReadBinaryInto(name, buffer, size); }
    double GetDouble(const std::string& name, double def) { return TextToDouble(TryGetDoubleText(name), def); }
    uint32_t GetUInt(const std::string& name, uint32_t def) { return TryGetUInt(name).value_or(def); }
    bool IsOpen() { return m_key.IsOpen(); }
    bool HasValue(const std::string& name) { return m_key.HasValue(name); }
    std::optional<ValueMap> GetValues() { return m_key.EnumerateValues(); }

protected:
    Platform::RegIniInternal m_key;
};

// Opened for writing with the create flag; reads go through a borrowed copy of the handle.
class RegistryKey {
public:
    // Takes the opened key over from the caller, who should not use the moved-from object again.
    explicit RegistryKey(Platform::RegIniInternal&& key);

    int32_t GetInt(const std::string& name, int32_t def) { return Reader().GetInt(name, def); }
    std::string GetString(const std::string& name, const std::string& def) { return Reader().GetString(name, def); }
    std::optional<std::vector<uint8_t>> GetBinary(const std::string& name) { return Reader().GetBinary(name); }
    bool ReadBinary(const std::string& name, void* buffer, uint32_t size) { return Reader().ReadBinary(name, buffer, size); }
    double GetDouble(const std::string& name, double def) { return Reader().GetDouble(name, def); }
    uint32_t GetUInt(const std::string& name, uint32_t def) { return Reader().GetUInt(name, def); }
    bool IsOpen() { return m_key.IsOpen(); }
    bool HasValue(const std::string& name) { return Reader().HasValue(name); }
    std::optional<ValueMap> GetValues() { return Reader().GetValues(); }

    bool SetInt(const std::string& name, int32_t value);
    bool SetString(const std::string& name, const std::string& value);
    bool SetDouble(const std::string& name, double value);
    bool SetBinary(const std::string& name, const void* data, uint32_t length);
    bool SetDWord(const std::string& name, uint32_t value);
    bool DeleteValue(const std::string& name);

private:
    // Made afresh for each read and gone at the end of the calling expression, so the borrowed
    // handle does not outlast m_key.
    RegistryReadOnlyKey Reader() const { return RegistryReadOnlyKey(m_key.Borrow()); }
    Platform::RegIniInternal m_key;
};

// One registry location: view flags and root (Null: local machine, then the current user).
class Registry {
public:
    using ReadOnlyKeyType = RegistryReadOnlyKey;
    using KeyType = RegistryKey;

    Registry() = default;
    Registry(uint32_t flags, Platform::RootKey root) : m_nFlags(flags), m_hRoot(root) {}

    // A Registry is only a description of a location, so opening is const and each call returns a
    // new, independent key.
    RegistryKey OpenKey(const std::string& path) const;
    RegistryReadOnlyKey OpenReadOnlyKey(const std::string& path) const;
    bool DeleteKey(const std::string& path) const;
    bool CreateKey(const std::string& path, const std::string& text) const;
    std::string GetText() const { return {}; }

    uint32_t Flags() const { return m_nFlags; }
    Platform::RootKey Root() const { return m_hRoot; }

private:
    uint32_t m_nFlags = 0;
    Platform::RootKey m_hRoot = Platform::RootKey::Null;
};

// Turns a backend type into a Config; its key views wrap the backend's keys.
template <class Backend>
class PolymorphicAgregator : public Config {
public:
    // The read slots of both key views, forwarded to the backend's key.
    template <class Interface, class Key>
    class ReadRelease : public Interface {
    public:
        // The key is moved in, and the view owns it from then on.
        explicit ReadRelease(Key key) : m_key(std::move(key)) {}
        int32_t GetInt(const std::string& n, int32_t d) override { return m_key.GetInt(n, d); }
        std::string GetString(const std::string& n, const std::string& d) override { return m_key.GetString(n, d); }
        std::optional<std::vector<uint8_t>> GetBinary(const std::string& n) override { return m_key.GetBinary(n); }
        bool ReadBinary(const std::string& n, void* b, uint32_t s) override { return m_key.ReadBinary(n, b, s); }
        double GetDouble(const std::string& n, double d) override { return m_key.GetDouble(n, d); }
        uint32_t GetUInt(const std::string& n, uint32_t d) override { return m_key.GetUInt(n, d); }
        bool IsOpen() override { return m_key.IsOpen(); }
        bool HasValue(const std::string& n) override { return m_key.HasValue(n); }
        std::optional<ValueMap> GetValues() override { return m_key.GetValues(); }

    protected:
        Key m_key;
    };

    // Fixes the interface to ReadOnlyKey and inherits the constructor; the forwarding is all in
    // the base.
    template <class Key>
    class ReadOnlyKeyRelease : public ReadRelease<ReadOnlyKey, Key> {
    public:
        using ReadRelease<ReadOnlyKey, Key>::ReadRelease;
    };

    // Adds the write slots to the shared read slots. The key type must offer both sets of methods.
    template <class Key>
    class WriteKeyRelease : public ReadRelease<WriteKey, Key> {
    public:
        using ReadRelease<WriteKey, Key>::ReadRelease;
        // The this-> is required: m_key lives in a base that depends on a template parameter,
        // where a plain name is not looked up.
        bool SetInt(const std::string& n, int32_t v) override { return this->m_key.SetInt(n, v); }
        bool SetString(const std::string& n, const std::string& v) override { return this->m_key.SetString(n, v); }
        bool SetDouble(const std::string& n, double v) override { return this->m_key.SetDouble(n, v); }
        bool SetBinary(const std::string& n, const void* d, uint32_t l) override { return this->m_key.SetBinary(n, d, l); }
        bool SetDWord(const std::string& n, uint32_t v) override { return this->m_key.SetDWord(n, v); }
        bool DeleteValue(const std::string& n) override { return this->m_key.DeleteValue(n); }
    };

    using ReadOnlyView = ReadOnlyKeyRelease<typename Backend::ReadOnlyKeyType>;
    using WriteView = WriteKeyRelease<typename Backend::KeyType>;

    explicit PolymorphicAgregator(Backend backend) : m_backend(std::move(backend)) {}

    std::shared_ptr<WriteKey> OpenKey(const std::string& path) override {
        // The view holds its own key object, so with the priority backend it can outlive this
        // Config.
        return std::make_shared<WriteView>(m_backend.OpenKey(path));
    }
    std::shared_ptr<ReadOnlyKey> OpenReadOnlyKey(const std::string& path) override {
        return std::make_shared<ReadOnlyView>(m_backend.OpenReadOnlyKey(path));
    }
    bool DeleteKey(const std::string& path) override { return m_backend.DeleteKey(path); }
    bool CreateKey(const std::string& path, const std::string& text) override { return m_backend.CreateKey(path, text); }
    std::string GetText() override { return m_backend.GetText(); }
    void StoreBinary(const std::string& path, const std::string& name,
                     const std::shared_ptr<IBinaryProducer>& producer) override {
        // Without a producer or a serializer the method returns before a key is opened.
        if (!producer) return;
        auto serializer = producer->CreateSerializer(path);
        if (!serializer) return;
        std::vector<uint8_t> bytes;
        // The bytes are made before the key is opened, so a serializer that throws leaves the
        // registry untouched.
        serializer->Serialize(name, bytes);
        auto key = m_backend.OpenKey(path);
        // An empty result is still written, as a value of length 0. The method returns nothing, so
        // the caller does not learn whether the write succeeded.
        key.SetBinary(name, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    // A reference into this object, valid only as long as it lives; the config classes use it to
    // bind their paths.
    const Backend& GetBackend() const { return m_backend; }

private:
    Backend m_backend;
};

}  // namespace internal

// Shared data of a priority backend: the primary and the fallback location; never changes.
template <class Primary, class Fallback>
struct PriorityDataGeneral {
    // Asked first when reading, and the target of the setters and of CreateKey.
    Primary primary;
    // Asked when the primary has no answer; it is never the target of a setter.
    Fallback fallback;
};

// A key as a path, not as an open handle. Real keys are opened inside each call, so a key created
// or deleted after construction is noticed by the next call. The read keys of both locations must
// offer the Try methods used below.
template <class Primary, class Fallback>
class PriorityReadOnlyKey {
public:
    using Data = PriorityDataGeneral<Primary, Fallback>;
    // Opens nothing; a path that does not exist shows only in the later calls.
    PriorityReadOnlyKey(std::shared_ptr<const Data> data, std::string path)
        : m_data(std::move(data)), m_path(std::move(path)) {}

    int32_t GetInt(const std::string& name, int32_t def) {
        // The location is chosen before the text is parsed. If the primary holds "abc" and the
        // fallback "5", the result is 0, not 5.
        return internal::TextToInt(First([&](auto& k) { return k.TryGetString(name); }), def);
    }
    std::string GetString(const std::string& name, const std::string& def) {
        // An empty string stored in the primary is an answer too and hides the fallback's text.
        return First([&](auto& k) { return k.TryGetString(name); }).value_or(def);
    }
    std::optional<std::vector<uint8_t>> GetBinary(const std::string& name) {
        return First([&](auto& k) { return k.TryGetBinary(name); });
    }
    bool ReadBinary(const std::string& name, void* buffer, uint32_t size) {
        auto key = m_data->primary.OpenReadOnlyKey(m_path);
        return key.ReadBinary(name, buffer, size);
    }
    double GetDouble(const std::string& name, double def) {
        return internal::TextToDouble(First([&](auto& k) { return k.TryGetDoubleText(name); }), def);
    }
    uint32_t GetUInt(const std::string& name, uint32_t def) {
        // With no value in the primary and 7 in the fallback the result is 7; a stored 0 in the
        // primary gives 0.
        return First([&](auto& k) { return k.TryGetUInt(name); }).value_or(def);
    }
    bool IsOpen() {
        // The temporary key is closed at the end of this statement, before the fallback is opened.
        if (m_data->primary.OpenReadOnlyKey(m_path).IsOpen()) return true;
        return m_data->fallback.OpenReadOnlyKey(m_path).IsOpen();
    }
    bool HasValue(const std::string& name) {
        auto primary = m_data->primary.OpenReadOnlyKey(m_path);
        // The test is on the value, not on the key: a primary key that opens but lacks the name
        // still leads to the fallback.
        if (primary.IsOpen() && primary.HasValue(name)) return true;
        auto fallback = m_data->fallback.OpenReadOnlyKey(m_path);
        return fallback.IsOpen() && fallback.HasValue(name);
    }
    std::optional<ValueMap> GetValues() {
        auto primary = m_data->primary.OpenReadOnlyKey(m_path);
        // The choice is made for the key as a whole and the two locations are not merged. A
        // primary key with one value hides ten in the fallback, although HasValue and GetInt would
        // find those by name.
        if (primary.IsOpen()) return primary.GetValues();
        auto fallback = m_data->fallback.OpenReadOnlyKey(m_path);
        if (fallback.IsOpen()) return fallback.GetValues();
        return std::nullopt;
    }

    const std::string& Path() const { return m_path; }

protected:
    // The primary location's result, else the fallback's; each key is closed before returning.
    template <class Read>
    auto First(Read read) -> decltype(read(std::declval<typename Primary::ReadOnlyKeyType&>())) {
        {
            // The surrounding block ends this key's life before the fallback is opened, so the two
            // are not held open together.
            auto key = m_data->primary.OpenReadOnlyKey(m_path);
            // This tests whether the optional holds something, not what it holds, so zero and
            // empty values count as answers.
            if (auto result = read(key)) return result;
        }
        auto key = m_data->fallback.OpenReadOnlyKey(m_path);
        // The last word: an empty optional from here means that neither location has the value.
        return read(key);
    }

    // Shared and const, so copies of a key are cheap and remain valid after the config that made
    // them is gone.
    std::shared_ptr<const Data> m_data;
    std::string m_path;
};

// Adds writing to the two-location reading. Setters open the primary key for that one call; only
// deletion may go on to the fallback.
template <class Primary, class Fallback>
class PriorityKey : public PriorityReadOnlyKey<Primary, Fallback> {
public:
    using Base = PriorityReadOnlyKey<Primary, Fallback>;
    using Base::Base;

    // A value written here hides one of the same name in the fallback, since reads ask the primary
    // first.
    bool SetInt(const std::string& name, int32_t value) { return Primary_().SetInt(name, value); }
    bool SetString(const std::string& name, const std::string& value) { return Primary_().SetString(name, value); }
    bool SetDouble(const std::string& name, double value) { return Primary_().SetDouble(name, value); }
    bool SetBinary(const std::string& name, const void* data, uint32_t length) {
        return Primary_().SetBinary(name, data, length);
    }
    bool SetDWord(const std::string& name, uint32_t value) { return Primary_().SetDWord(name, value); }
    bool DeleteValue(const std::string& name) {
        // One call removes the value from one location. If both hold it, the primary's goes first
        // and reads then find the fallback's; a second call removes that one.
        if (Primary_().DeleteValue(name)) return true;
        return this->m_data->fallback.OpenKey(this->m_path).DeleteValue(name);
    }

private:
    // Returns a fresh key that lives until the end of the caller's statement. The underscore keeps
    // the name apart from the template parameter Primary.
    typename Primary::KeyType Primary_() { return this->m_data->primary.OpenKey(this->m_path); }
};

// Backend over a primary and a fallback location: the first location that answers wins.
template <class Primary, class Fallback>
class PriorityConfig {
public:
    using Data = PriorityDataGeneral<Primary, Fallback>;
    using ReadOnlyKeyType = PriorityReadOnlyKey<Primary, Fallback>;
    using KeyType = PriorityKey<Primary, Fallback>;

    // The pair is built once, and every key made from this config points to the same copy.
    PriorityConfig(Primary primary, Fallback fallback)
        : m_data(std::make_shared<const Data>(Data{std::move(primary), std::move(fallback)})) {}

    // Opens no real key despite its name; the registry is first touched when a method of the
    // result is called.
    KeyType OpenKey(const std::string& path) const { return KeyType(m_data, path); }
    ReadOnlyKeyType OpenReadOnlyKey(const std::string& path) const { return BindPath(path); }
    // The same result as OpenReadOnlyKey, under a name that says the path is only stored.
    ReadOnlyKeyType BindPath(const std::string& path) const { return ReadOnlyKeyType(m_data, path); }
    bool DeleteKey(const std::string& path) const {
        // The fallback is tried only when the primary reports false, so one successful call
        // deletes in one location's terms and stops.
        return m_data->primary.DeleteKey(path) || m_data->fallback.DeleteKey(path);
    }
    bool CreateKey(const std::string& path, const std::string& text) const {
        // Creation goes to the primary alone, where the setters will write.
        return m_data->primary.CreateKey(path, text);
    }
    std::string GetText() const { return {}; }

private:
    // Copying the config copies this pointer, not the two locations.
    std::shared_ptr<const Data> m_data;
};

using RegistryPriorityConfig = PriorityConfig<internal::Registry, internal::Registry>;
using RegistryConfig = internal::PolymorphicAgregator<RegistryPriorityConfig>;

// Reads one key path: 64-bit view first, then the 32-bit view; within a view the local-machine
// key when it opens, else the current user's. Holds no handle between calls.
class ReadOnlyConfig {
public:
    using ReadView = RegistryConfig::ReadOnlyKeyRelease<RegistryPriorityConfig::ReadOnlyKeyType>;

    explicit ReadOnlyConfig(const std::string& path);
    // A null pointer becomes an empty path, because building a std::string from null is undefined.
    explicit ReadOnlyConfig(const char* path) : ReadOnlyConfig(std::string(path ? path : "")) {}

    int32_t GetInt(const std::string& name, int32_t defaultValue) { return m_key.GetInt(name, defaultValue); }
    std::string GetString(const std::string& name, const std::string& defaultValue) { return m_key.GetString(name, defaultValue); }
    uint32_t GetUInt(const std::string& name, uint32_t defaultValue) { return m_key.GetUInt(name, defaultValue); }
    double GetDouble(const std::string& name, double defaultValue) { return m_key.GetDouble(name, defaultValue); }
    std::optional<std::vector<uint8_t>> GetBinary(const std::string& name) { return m_key.GetBinary(name); }
    bool ReadBinary(const std::string& name, void* buffer, uint32_t size) { return m_key.ReadBinary(name, buffer, size); }
    bool IsOpen() { return m_key.IsOpen(); }
    bool HasValue(const std::string& name) { return m_key.HasValue(name); }
    std::optional<ValueMap> GetValues() { return m_key.GetValues(); }

protected:
    // Must stay declared before m_key, which is built from this object's backend.
    RegistryConfig m_config;

public:
    ReadView m_key;  // the read key view, for callers that want the ReadOnlyKey interface
};

// Reads, writes and creates one key path. createMode 0: a read that misses creates the key
// path unless it lies under the monitor subtree; 1: always; other: never.
class ReadWriteConfig : public ReadOnlyConfig {
public:
    using WriteView = RegistryConfig::WriteKeyRelease<RegistryPriorityConfig::KeyType>;

    // The default mode lets a missed read create the path, so merely asking for a setting can
    // change the registry.
    ReadWriteConfig(const std::string& path, int32_t createMode = 0);
    ReadWriteConfig(const char* path, int32_t createMode = 0)
        : ReadWriteConfig(std::string(path ? path : ""), createMode) {}

    // Only looks and does not create the path, whatever the mode.
    bool HasValue(const std::string& name) { return m_key.HasValue(name); }
    // Hides the base method rather than overriding it. A call through a ReadOnlyConfig reference
    // does not create the path on a miss, nor do the inherited GetDouble and GetBinary.
    int32_t GetInt(const std::string& name, int32_t defaultValue);
    uint32_t GetUInt(const std::string& name, uint32_t defaultValue);
    std::string GetString(const std::string& name, const std::string& defaultValue);
    // Creates the path first in each call, so the object keeps working if the key was deleted in
    // between.
    bool SetInt(const std::string& name, int32_t value);
    bool SetString(const std::string& name, const std::string& value);
    // The step the getters take after a miss; it can also be called directly to apply the mode
    // without reading.
    void EnsureKey();
    bool CreateKey();

    // Calls made directly on this view skip CreateKey and rely on the create flag used when the
    // key is opened for writing. It is initialized before m_sPath, so it is built from the
    // constructor's argument.
    WriteView m_writeKey;  // the write key view (SetDouble, SetBinary, SetDWord, DeleteValue)

private:
    int32_t createMode;
    // Kept because creating the path and the monitor test both need it after construction.
    std::string m_sPath;
};

}  // namespace properties
