// Plain driver for a fuzz target where no libFuzzer exists: runs the target's own
// seeds and every file of the corpus folders given, then seeded random mutations of
// them until FUZZ_SECONDS (default 3) have passed or FUZZ_RUNS inputs were tried.
// FUZZ_SEED picks the mutation sequence, so a failure can be replayed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A target may add seeds of its own (made at run time, so they follow the format).
__attribute__((weak)) void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds);

namespace {

using Bytes = std::vector<uint8_t>;

void Run(const Bytes& input)
{
    // An exact-size copy, so that any read past the input is caught by the sanitizer.
    auto copy = std::make_unique<uint8_t[]>(input.empty() ? 1 : input.size());
    std::copy(input.begin(), input.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), input.size());
}

Bytes Mutate(const Bytes& seed, std::mt19937& rng)
{
    Bytes b = seed;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 6) {
        case 0:
        case 1:  // flip a bit
            if (!b.empty())
                b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 2:  // set a byte
            if (!b.empty())
                b[rng() % b.size()] = static_cast<uint8_t>(rng());
            break;
        case 3:  // cut the tail
            if (!b.empty())
                b.resize(rng() % b.size());
            break;
        case 4:  // insert bytes
        {
            const size_t at = b.empty() ? 0 : rng() % b.size();
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), 1 + rng() % 4, static_cast<uint8_t>(rng()));
            break;
        }
        default:  // overwrite a 32-bit word with a boundary value
            if (b.size() >= 4) {
                static const uint32_t values[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x01000001, 0x00FFFFFF};
                const uint32_t v = values[rng() % std::size(values)];
                const size_t at = (rng() % (b.size() / 4)) * 4;
                for (int i = 0; i < 4; ++i)
                    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
            }
            break;
        }
    }
    return b;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<Bytes> seeds;
    if (FuzzSeeds)
        FuzzSeeds(seeds);
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (!std::filesystem::is_directory(argv[i], ec))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            std::ifstream in(entry.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    if (seeds.empty())
        seeds.emplace_back();
    for (const auto& s : seeds)
        Run(s);

    const char* secondsText = std::getenv("FUZZ_SECONDS");
    const char* runsText = std::getenv("FUZZ_RUNS");
    const char* seedText = std::getenv("FUZZ_SEED");
    const double seconds = secondsText ? std::atof(secondsText) : 3.0;
    const long maxRuns = runsText ? std::atol(runsText) : 1000000;
    std::mt19937 rng(seedText ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 20261217u);
    const auto start = std::chrono::steady_clock::now();
    long runs = 0;
    while (runs < maxRuns &&
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        Run(Mutate(seeds[rng() % seeds.size()], rng));
        ++runs;
    }
    std::printf("%zu seeds, %ld mutated inputs\n", seeds.size(), runs);
    return 0;
}
