// The product file beside the program: whatever it holds, the culture read from it is text or
// nothing, and the language folder made from it stays inside "Languages64".
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "localizer/localizerpathresolver.h"

namespace fs = std::filesystem;

namespace {

// Writes the input as product.json into a temporary folder, reads the culture back and builds two
// language folders from it: one for an empty culture, one for the culture found. The run aborts
// unless the second is the first or its direct child, the culture is free of NUL, and the product
// file is found in that same folder. One folder serves every run of the process.
void Add(std::vector<std::vector<uint8_t>>& seeds, const std::string& text) { seeds.emplace_back(text.begin(), text.end()); }

const fs::path& Folder() {
    static const fs::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/product-json-fuzz-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the real folder name.
        if (!mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

}  // namespace

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    Add(seeds, R"({"appSettings": {"Culture": "ru", "Other": 1}, "name": "Lumenview"})");
    Add(seeds, R"({"appSettings": {"Culture": ""}})");
    Add(seeds, R"({"appSettings": {"Culture": 7}})");
    Add(seeds, R"({"appSettings": ["Culture", "ru"]})");
    Add(seeds, R"({"appSettings": {"Culture": "../../outside"}})");
    Add(seeds, "\xEF\xBB\xBF{\"appSettings\": {\"Culture\": \"de-DE\"}}");
    Add(seeds, "{\"appSettings\": {\"Culture\": \"r\\u0000u\"}}");
    Add(seeds, "[1, 2");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = Folder();
    {
        // The inner block closes the stream, so the bytes are on file before the culture is read.
        std::ofstream file(folder / "product.json", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string culture = ReadProductCulture(folder);
    const fs::path languages = MakeLanguageFolder(folder, {});
    const fs::path chosen = MakeLanguageFolder(folder, culture);
    // The folder is always one below "Languages64", or that folder itself.
    const fs::path normal = chosen.lexically_normal();
    // "ru" gives Languages64/ru, whose parent matches; "../../outside" taken literally would
    // normalise to a path that fails both tests.
    if (normal != languages && normal.parent_path() != languages) std::abort();
    if (culture.find('\0') != std::string::npos) std::abort();
    if (FindProductJsonFolder(folder) != folder) std::abort();
    return 0;
}
