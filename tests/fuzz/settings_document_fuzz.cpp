// Reader of the settings store's JSON documents: any bytes in the document file must give
// defaults or values, never a crash; and a write into a sound document must keep every member
// of it that the write did not touch, readable or not, as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/settings/settings_store.h"

namespace st = linuxhost::settings;

namespace {

// Gives the settings store a temporary folder of its own, writes the input there as the current
// user's document, then lists and queries keys through the store. After that it creates a key and
// compares the document before and after. A refused write must leave the bytes as they were; an
// accepted one must keep the other members and the existing keys. The folder lasts for the whole
// process and is removed at exit.
struct Sandbox {
    std::string folder;
    Sandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvik-fuzz-registry-XXXXXX").string();
        if (::mkdtemp(pattern.data())) folder = pattern;
        ::setenv("HALVIK_REGISTRY_DIR", folder.c_str(), 1);
        std::filesystem::create_directories(folder + "/current_user");
    }
    ~Sandbox() {
        // With an error code remove_all reports failure without throwing, which would end the
        // process in a destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Sandbox& GetSandbox() {
    static Sandbox sandbox;
    return sandbox;
}

void Add(std::vector<std::vector<uint8_t>>& seeds, const std::string& text) { seeds.emplace_back(text.begin(), text.end()); }

// Binary mode, because the result is compared byte for byte with the input.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "settings_document_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    Add(seeds, R"({"format":"halvik-registry-1","keys":{"SOFTWARE\\Halvik":{"values":[]},)"
               R"("SOFTWARE\\Halvik\\Sentara":{"values":[{"name":"A","type":"REG_SZ","text":"4"},)"
               R"({"name":"B","type":"REG_DWORD","dword":5},{"name":"C","type":"REG_BINARY","hex":"00ff"},)"
               R"({"name":"D","type":7,"hex":"6100"}]}}})");
    Add(seeds, R"({"keys":{"\\\\":{"values":[{"name":"x","type":"REG_SZ","hex":"0"}]}}})");
    // Entries the store cannot read, which every write must keep as they are.
    Add(seeds, R"({"comment":"hand-edited","keys":{"SOFTWARE":{"note":1},"SOFTWARE\\Other":[1,2],)"
               R"("software\\halvik":{"values":[{"name":"W","type":"REG_DWORD","dword":4294967296},)"
               R"({"name":"T","type":"REG_FANCY","text":"x"},{"name":"H","type":3,"hex":"abc"},7,null]},"SOFTWARE\\\\Null":null}})");
    Add(seeds, "{}");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Must come first: building the sandbox sets HALVIK_REGISTRY_DIR and creates the folder the
    // document is written into.
    Sandbox& sandbox = GetSandbox();
    const std::string path = st::DocumentPath(st::Root::CurrentUser, st::View::View64);
    // The temporary stream closes at the end of this statement, before the store opens the file.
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
    // These names come from the input itself, so odd key names go back into the store as paths.
    for (const auto& key : keys) {
        std::vector<std::string> sub;
        st::EnumSubkeys(st::Root::CurrentUser, st::View::View64, key, sub);
    }
    // A write over a damaged document must leave it alone; over a sound one it must keep the rest.
    const std::string before(reinterpret_cast<const char*>(data), size);
    const int rc = st::CreateKey(st::Root::CurrentUser, st::View::View64, "SOFTWARE\\Fuzz\\Sub");
    using Json = nlohmann::ordered_json;
    // With false as the last argument a parse error gives a discarded value instead of an
    // exception. The ordered type keeps members in document order, so a reordering inside a kept
    // value also counts as a change.
    const Json original = Json::parse(before, nullptr, false);
    // The order matters: "keys" may be indexed only once the document is known to be an object
    // that contains it.
    const bool sound = !original.is_discarded() && original.is_object() && original.contains("keys") &&
                       original["keys"].is_object();
    if (rc != st::kOk) {
        Check(ReadAll(path) == before, "a refused write changed the document");
        return 0;
    }
    // A blank document may be written over, as it holds nothing to lose. "{}" is neither blank nor
    // sound, so for it only a refusal passes.
    Check(sound || before.find_first_not_of(" \t\r\n") == std::string::npos, "wrote over a document it could not read");
    if (!sound) return 0;
    const Json written = Json::parse(ReadAll(path), nullptr, false);
    Check(!written.is_discarded() && written.is_object() && written.contains("keys"), "wrote an unreadable document");
    for (auto it = original.begin(); it != original.end(); ++it) {
        // "keys" is left out because the write adds to it; its old entries are compared one by one
        // below.
        if (it.key() != "keys") Check(written.contains(it.key()) && written[it.key()] == it.value(), "lost a member");
    }
    // Walks the original's keys only, so the entries added for the new key are allowed.
    for (auto it = original["keys"].begin(); it != original["keys"].end(); ++it) {
        const Json& kept = written["keys"];
        Check(kept.contains(it.key()) && kept[it.key()] == it.value(), "changed a key it did not write");
    }
    return 0;
}
