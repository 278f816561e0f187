/*
 * Finds a shared library among several folders, loads it and keeps the reason when loading fails.
 * Load() drops the previous module, builds the candidate list, picks the first regular file and
 * tries it with the platform loader before handing it to Boost.DLL. Loader failures are translated
 * to Windows error numbers, so callers can compare codes as they would there.
 */
#include "misc/files/halvikmisc_library.h"

#include <boost/filesystem/operations.hpp>

#include "misc/base/halvik_exceptions.h"
#include "platform/files/folders.h"
#include "platform/process/module_loader.h"
#include "platform/text/text_convert.h"

namespace halvikmisc {

namespace {

// Turns "plugins\audio" into "plugins/audio", so folders written with Windows separators work
// here.
boost::filesystem::path FromWide(const std::wstring& folder) {
    std::string narrow = linuxhost::WideToUtf8(folder);
    for (char& c : narrow)
        if (c == '\\') c = '/';
    return narrow;
}

// Where a relative module name is looked for, in order.
std::vector<boost::filesystem::path> Candidates(const boost::filesystem::path& path,
                                                const std::vector<std::wstring>& folders) {
    // An absolute path is the sole candidate and the folder list is ignored.
    if (path.is_absolute()) return {path};
    std::vector<boost::filesystem::path> candidates{boost::filesystem::path(linuxhost::ProgramFolder()) / path};
    for (const auto& folder : folders)
        if (!folder.empty()) candidates.push_back(FromWide(folder) / path);
    // The current folder comes last and is always added, so the list is never empty and Load() may
    // take its last element.
    candidates.push_back(boost::filesystem::current_path() / path);
    return candidates;
}

// The number LoadLibrary gives for the same reason.
int WindowsCodeOf(linuxhost::ModuleLoadFailure failure) {
    using linuxhost::ModuleLoadFailure;
    switch (failure) {
        case ModuleLoadFailure::None: return 0;
        case ModuleLoadFailure::MissingFile:
        case ModuleLoadFailure::MissingDependency: return 126;  // ERROR_MOD_NOT_FOUND
        case ModuleLoadFailure::NotALibrary: return 193;        // ERROR_BAD_EXE_FORMAT
        case ModuleLoadFailure::MissingSymbol: return 127;      // ERROR_PROC_NOT_FOUND
        case ModuleLoadFailure::AccessDenied: return 5;         // ERROR_ACCESS_DENIED
        case ModuleLoadFailure::Other: break;
    }
    // Reached for Other and for values outside the enumeration.
    return 31;  // ERROR_GEN_FAILURE
}

}  // namespace

Library::~Library() {
    if (m_module.is_loaded()) m_module.unload();
    m_lastError.clear();
    m_loaderMessage.clear();
}

bool Library::Load(const std::string& path, const std::vector<std::wstring>& folders) {
    try {
        m_lastError.clear();
        m_loaderMessage.clear();
        if (m_module.is_loaded()) m_module.unload();
        const auto candidates = Candidates(boost::filesystem::path(path), folders);
        // Used when no candidate is a regular file: the loader then tries this path and supplies
        // the error for the missing file.
        boost::filesystem::path chosen = candidates.back();
        for (const auto& candidate : candidates) {
            boost::system::error_code ignored;
            // A candidate that cannot be examined counts as not found, and the search goes on.
            if (boost::filesystem::is_regular_file(candidate, ignored)) {
                chosen = candidate;
                break;
            }
        }
        // Our own reference first: Boost.DLL reports every failure as a bad descriptor, the
        // loader says what went wrong. Boost.DLL then shares the library this reference holds.
        linuxhost::ModuleLoadFailure failure = linuxhost::ModuleLoadFailure::None;
        // This reference lasts until the function returns, so the library stays loaded while
        // Boost.DLL takes its own; afterwards m_module alone keeps it for this object.
        const linuxhost::LoadedModule held = linuxhost::LoadedModule::Load(chosen.string(), failure, m_loaderMessage);
        if (!held.IsLoaded()) {
            m_lastError.assign(WindowsCodeOf(failure), Platform::IO::WindowsCategory());
            return false;
        }
        m_module.load(chosen, boost::dll::load_mode::default_mode, m_lastError);
        return m_module.is_loaded() && !m_lastError;
    } catch (const std::exception&) {
        // Exceptions from path handling or allocation are reported as a failed load as well.
        return false;
    }
}

}  // namespace halvikmisc
