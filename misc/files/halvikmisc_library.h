#pragma once
// One dynamically loaded module, loaded by path and bound by symbol name through Boost.DLL.
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/dll/shared_library.hpp>
#include <boost/system/error_code.hpp>

namespace halvikmisc {

class Library {
public:
    Library() = default;
    virtual ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // An absolute path is loaded as it is. A relative path is looked up first in the program's
    // folder, then in each of `folders`, then relative to the current directory. The process
    // environment is never changed. No suffix is added to a name without extension.
    // True when the module is loaded and no error was recorded.
    bool Load(const std::string& path, const std::vector<std::wstring>& folders);

    // The loaded module, for Boost.DLL's has/get by name.
    boost::dll::shared_library& Module() { return m_module; }

    // Binds the function exported under `name` to `slot` (a function pointer); false, with `slot`
    // left as it was, when the module is not loaded or has no such export.
    template <class Function>
    bool Bind(Function& slot, const char* name) {
        try {
            if (!m_module.is_loaded() || !m_module.has(name)) return false;
            slot = &m_module.get<std::remove_pointer_t<Function>>(name);
            return slot != nullptr;
        } catch (const std::exception&) {
            return false;
        }
    }
    const boost::system::error_code& LastError() const { return m_lastError; }
    // The loader's own words for the last failure (which file, which dependency); empty when clear.
    const std::string& LoaderMessage() const { return m_loaderMessage; }

private:
    boost::dll::shared_library m_module;
    boost::system::error_code m_lastError;
    std::string m_loaderMessage;
};

}  // namespace halvikmisc
