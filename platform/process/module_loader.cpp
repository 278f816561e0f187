#include "platform/process/module_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process/elf_image.h"
#include "platform/files/unique_fd.h"

namespace linuxhost {
namespace {

#ifdef HALVIK_FUZZ_BUILD
// libFuzzer keeps reading the coverage counters of every instrumented library it has seen:
// one unmapped by the last dlclose would crash it, so fuzz builds keep libraries mapped.
constexpr int kKeepMapped = RTLD_NODELETE;
#else
constexpr int kKeepMapped = 0;
#endif

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The loader only says why in words; these are glibc's.
ModuleLoadFailure FailureOfLoaderText(const std::string& text) {
    // The library itself was opened before: a file it cannot open is one it depends on.
    if (Contains(text, "cannot open shared object file")) return ModuleLoadFailure::MissingDependency;
    if (Contains(text, "undefined symbol")) return ModuleLoadFailure::MissingSymbol;
    if (Contains(text, "invalid ELF header") || Contains(text, "file too short") || Contains(text, "wrong ELF class") ||
        Contains(text, "ELF file") || Contains(text, "executable") || Contains(text, "ET_DYN")) {
        return ModuleLoadFailure::NotALibrary;
    }
    return ModuleLoadFailure::Other;
}

// Looks at the file before the loader does, so a missing or foreign file is told apart from a
// library whose dependencies fail.
ModuleLoadFailure CheckFile(const std::string& path, std::string& message) {
    UniqueFd fd = OpenFile(path, O_RDONLY);
    if (!fd) {
        const int error = errno;
        message = path + ": " + std::strerror(error);
        if (error == ENOENT || error == ENOTDIR) return ModuleLoadFailure::MissingFile;
        if (error == EACCES || error == EPERM) return ModuleLoadFailure::AccessDenied;
        return ModuleLoadFailure::Other;
    }
    unsigned char magic[4] = {};
    ssize_t got;
    do {
        got = ::read(fd.Get(), magic, sizeof magic);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof magic) || std::memcmp(magic, "\x7f" "ELF", sizeof magic) != 0) {
        message = path + ": not an ELF file";
        return ModuleLoadFailure::NotALibrary;
    }
    return ModuleLoadFailure::None;
}

}  // namespace

LoadedModule::~LoadedModule() { Reset(); }

LoadedModule& LoadedModule::operator=(LoadedModule&& other) noexcept {
    if (this != &other) {
        Reset();
        m_handle = other.m_handle;
        other.m_handle = nullptr;
    }
    return *this;
}

void LoadedModule::Reset() {
    if (m_handle) ::dlclose(m_handle);
    m_handle = nullptr;
}

LoadedModule LoadedModule::Open(const std::string& path, int bindFlags, ModuleLoadFailure& failure,
                                std::string& message) {
    message.clear();
    failure = CheckFile(path, message);
    if (failure != ModuleLoadFailure::None) return LoadedModule();
    // The loader trusts the headers: a cut-short file would fault inside dlopen.
    std::string reason;
    if (!ElfImageFitsFile(path, reason)) {
        message = path + ": " + reason;
        failure = ModuleLoadFailure::NotALibrary;
        return LoadedModule();
    }
    // A name without a folder would send the loader through the system's library folders.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    ::dlerror();
    void* handle = ::dlopen(where.c_str(), bindFlags | RTLD_LOCAL | kKeepMapped);
    if (handle) return LoadedModule(handle);
    const char* text = ::dlerror();
    message = text ? text : path + ": cannot be loaded";
    failure = FailureOfLoaderText(message);
    return LoadedModule();
}

LoadedModule LoadedModule::Load(const std::string& path, ModuleLoadFailure& failure, std::string& message) {
    return Open(path, RTLD_LAZY, failure, message);
}

LoadedModule LoadedModule::LoadPlugin(const std::string& path, ModuleLoadFailure& failure, std::string& message) {
    return Open(path, RTLD_NOW, failure, message);
}

void* LoadedModule::Symbol(const char* name) const {
    if (!m_handle || !name) return nullptr;
    return ::dlsym(m_handle, name);
}

}  // namespace linuxhost
