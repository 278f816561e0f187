#pragma once
// Loading shared libraries by path, with the loader's own reason when one does not load.
#include <string>

namespace linuxhost {

enum class ModuleLoadFailure {
    None,
    MissingFile,        // nothing at the path
    AccessDenied,       // the file cannot be read
    NotALibrary,        // not an ELF file, or one of the wrong kind (a program, another machine)
    MissingDependency,  // a library it needs is nowhere to be found
    MissingSymbol,      // a symbol it needs is in none of the loaded libraries
    Other,
};

// One reference on a loaded library (dlopen, lazy binding, local symbols); the last one unloads it.
class LoadedModule {
public:
    LoadedModule() = default;
    ~LoadedModule();
    LoadedModule(LoadedModule&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
    LoadedModule& operator=(LoadedModule&& other) noexcept;
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool IsLoaded() const { return m_handle != nullptr; }

    // Loads the library at `path`; on failure tells why and gives the loader's text (which
    // names the file or the dependency at fault). A file whose ELF headers and segments do not
    // fit its size is refused before the loader maps it.
    static LoadedModule Load(const std::string& path, ModuleLoadFailure& failure, std::string& message);

    // As Load, for plug-ins: every symbol is bound at once, so an incomplete library is refused
    // here rather than failing at its first call.
    static LoadedModule LoadPlugin(const std::string& path, ModuleLoadFailure& failure, std::string& message);

    // The address of the export `name`; null when there is none or nothing is loaded.
    void* Symbol(const char* name) const;

private:
    explicit LoadedModule(void* handle) : m_handle(handle) {}
    static LoadedModule Open(const std::string& path, int bindFlags, ModuleLoadFailure& failure, std::string& message);
    void Reset();

    void* m_handle = nullptr;
};

}  // namespace linuxhost
