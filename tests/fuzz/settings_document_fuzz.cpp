// Reader of the settings store's JSON documents: any bytes in the document file must give
// defaults or values, never a crash.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/settings_store.h"

namespace st = linuxhost::settings;

namespace {

struct Sandbox {
    std::string folder;
    Sandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvik-fuzz-registry-XXXXXX").string();
        if (::mkdtemp(pattern.data())) folder = pattern;
        ::setenv("HALVIK_REGISTRY_DIR", folder.c_str(), 1);
        std::filesystem::create_directories(folder + "/current_user");
    }
    ~Sandbox() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Sandbox& GetSandbox() {
    static Sandbox sandbox;
    return sandbox;
}

void Add(std::vector<std::vector<uint8_t>>& seeds, const std::string& text) { seeds.emplace_back(text.begin(), text.end()); }

}  // namespace

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    Add(seeds, R"({"format":"halvik-registry-1","keys":{"SOFTWARE\\Halvik":{"values":[]},)"
               R"("SOFTWARE\\Halvik\\Sentara":{"values":[{"name":"A","type":"REG_SZ","text":"4"},)"
               R"({"name":"B","type":"REG_DWORD","dword":5},{"name":"C","type":"REG_BINARY","hex":"00ff"},)"
               R"({"name":"D","type":7,"hex":"6100"}]}}})");
    Add(seeds, R"({"keys":{"\\\\":{"values":[{"name":"x","type":"REG_SZ","hex":"0"}]}}})");
    Add(seeds, "{}");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Sandbox& sandbox = GetSandbox();
    const std::string path = st::DocumentPath(st::Root::CurrentUser, st::View::View64);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    (void)sandbox;
    std::vector<std::string> keys;
    st::EnumSubkeys(st::Root::CurrentUser, st::View::View64, "", keys);
    for (const std::string& top : {std::string("SOFTWARE\\Halvik\\Sentara"), std::string("\\")}) {
        std::vector<st::NamedValue> values;
        st::EnumValues(st::Root::CurrentUser, st::View::View64, top, values);
        st::Value v;
        st::QueryValue(st::Root::CurrentUser, st::View::View64, top, "A", v);
    }
    for (const auto& key : keys) {
        std::vector<std::string> sub;
        st::EnumSubkeys(st::Root::CurrentUser, st::View::View64, key, sub);
    }
    // A write over a damaged document must leave it alone; over a sound one it must succeed.
    st::CreateKey(st::Root::CurrentUser, st::View::View64, "SOFTWARE\\Fuzz");
    return 0;
}
