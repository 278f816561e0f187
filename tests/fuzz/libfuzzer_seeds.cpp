// Linked into every libFuzzer program: a target whose seeds are made at run time (FuzzSeeds,
// as the plain driver uses them) writes them into the folder FUZZ_SEED_DIR names before
// libFuzzer reads its corpus folders, so a run that lists that folder starts from them.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

__attribute__((weak)) void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* folder = std::getenv("FUZZ_SEED_DIR");
    if (!FuzzSeeds || !folder || !*folder)
        return 0;
    std::vector<std::vector<uint8_t>> seeds;
    FuzzSeeds(seeds);
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(std::string(folder) + "/made-" + std::to_string(i), std::ios::binary);
        out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    }
    return 0;
}
