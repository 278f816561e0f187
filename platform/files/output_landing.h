#pragma once
// New output files land under a hidden temporary name in their destination folder and are put
// in place only when complete, so no reader ever sees a partial file under the final name, and
// an existing file is never replaced.
#include <filesystem>
#include <optional>

namespace linuxhost {

class LandingFile {
public:
    // Creates "<folder>/.<final name>.<random suffix>.part" with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC.
    // Returns nullopt and sets err (errno) on failure.
    static std::optional<LandingFile> Create(const std::filesystem::path& finalPath, int& err);

    LandingFile(LandingFile&& other) noexcept;
    LandingFile& operator=(LandingFile&& other) noexcept;
    LandingFile(const LandingFile&) = delete;
    LandingFile& operator=(const LandingFile&) = delete;
    ~LandingFile();  // removes the temporary unless published

    int Fd() const { return m_fd; }
    const std::filesystem::path& TempPath() const { return m_tempPath; }
    // For writers that reopen the temporary path themselves.
    void CloseFd();

    // fsyncs the data, renames into place without replacing anything; when the name is taken and
    // nextFree is set, tries "<stem> 1<ext>", "<stem> 2<ext>", ...; then fsyncs the folder.
    // False with err set (EEXIST when taken and !nextFree); the temporary then stays until
    // destruction. `written` receives the name the file now has.
    bool Publish(std::filesystem::path& written, int& err, bool nextFree);

    // The name "<stem> n<ext>" beside `path` (n > 0), as next-free naming makes it.
    static std::filesystem::path NumberedName(const std::filesystem::path& path, unsigned n);

private:
    LandingFile() = default;
    void Discard() noexcept;

    std::filesystem::path m_finalPath;
    std::filesystem::path m_tempPath;
    int m_fd = -1;
    bool m_published = false;
};

// 16 hex digits of 64 unpredictable bits for a temporary name, so nobody can plant something
// there beforehand.
std::string UnguessableSuffix();

// fsync of a folder, so a rename or removal inside it survives a power cut. False with err set.
bool SyncFolder(const std::filesystem::path& folder, int& err);

}  // namespace linuxhost
