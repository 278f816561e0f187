#pragma once
// Points the settings store at a fresh temporary folder for the life of the object
// (HALVIK_REGISTRY_DIR), and restores the previous setting afterwards. Every test that reads or
// writes settings uses one (or the folder its ctest launcher gives it, tests/support/run_isolated.sh).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

class TempRegistry {
public:
    TempRegistry() {
        if (const char* old = std::getenv("HALVIK_REGISTRY_DIR")) m_previous = old;
        std::string pattern = (std::filesystem::temp_directory_path() / "halvik-registry-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            // An empty setting would send the test to the machine's own settings.
            std::fprintf(stderr, "TempRegistry: cannot make %s\n", pattern.c_str());
            std::abort();
        }
        m_folder = pattern;
        ::setenv("HALVIK_REGISTRY_DIR", m_folder.c_str(), 1);
    }
    ~TempRegistry() {
        if (m_previous) ::setenv("HALVIK_REGISTRY_DIR", m_previous->c_str(), 1);
        else ::unsetenv("HALVIK_REGISTRY_DIR");
        std::error_code ec;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& Folder() const { return m_folder; }
    std::string LocalMachineFolder() const { return m_folder + "/local_machine"; }
    std::string CurrentUserFolder() const { return m_folder + "/current_user"; }

    // Makes a root unwritable even for root: its folder becomes a plain file.
    void BlockLocalMachine() const { Block(LocalMachineFolder()); }
    void BlockCurrentUser() const { Block(CurrentUserFolder()); }

private:
    static void Block(const std::string& folder) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::FILE* f = std::fopen(folder.c_str(), "w");
        if (f) std::fclose(f);
    }

    std::string m_folder;
    std::optional<std::string> m_previous;
};
