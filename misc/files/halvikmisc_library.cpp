#include "misc/files/halvikmisc_library.h"

#include <boost/filesystem/operations.hpp>

#include "platform/folders.h"
#include "platform/text_convert.h"

namespace halvikmisc {

namespace {

boost::filesystem::path FromWide(const std::wstring& folder) {
    std::string narrow = linuxhost::WideToUtf8(folder);
    for (char& c : narrow)
        if (c == '\\') c = '/';
    return narrow;
}

// Where a relative module name is looked for, in order.
std::vector<boost::filesystem::path> Candidates(const boost::filesystem::path& path,
                                                const std::vector<std::wstring>& folders) {
    if (path.is_absolute()) return {path};
    std::vector<boost::filesystem::path> candidates{boost::filesystem::path(linuxhost::ProgramFolder()) / path};
    for (const auto& folder : folders)
        if (!folder.empty()) candidates.push_back(FromWide(folder) / path);
    candidates.push_back(boost::filesystem::current_path() / path);
    return candidates;
}

}  // namespace

Library::~Library() {
    if (m_module.is_loaded()) m_module.unload();
    m_lastError.clear();
}

bool Library::Load(const std::string& path, const std::vector<std::wstring>& folders) {
    try {
        m_lastError.clear();
        const auto candidates = Candidates(boost::filesystem::path(path), folders);
        boost::filesystem::path chosen = candidates.back();
        for (const auto& candidate : candidates) {
            boost::system::error_code ignored;
            if (boost::filesystem::is_regular_file(candidate, ignored)) {
                chosen = candidate;
                break;
            }
        }
        m_module.load(chosen, boost::dll::load_mode::default_mode, m_lastError);
        return m_module.is_loaded() && !m_lastError;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace halvikmisc
