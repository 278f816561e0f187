// The text archive frames carry for their titles: sections, tags and track rectangles.
#include <cstdint>
#include <string>
#include <vector>

#include "render/titletext.h"

namespace {
// Feeds the input as text to three parsers: the title sections with their two callbacks, the value
// of one tag, and the track rectangles. Results are dropped, so only a crash or an escaping
// exception fails the run.
void Add(std::vector<std::vector<uint8_t>>& seeds, const std::string& text) { seeds.emplace_back(text.begin(), text.end()); }
}  // namespace

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    // The literals are split because a hex escape takes every hex digit after it: "\x01" joined to
    // "7" would be one character.
    Add(seeds, "\x01" "7\x02" "Door open\x03" "7\x04\x01" "8\x02" "Plate AB123\x03" "8\x04");
    Add(seeds, "\x01" "1\x02" "unclosed");
    Add(seeds, "unattended:mdparam0<10;20;30;40>color0<4294901760>mdparam1<1;x;2>color1<-1>");
    Add(seeds, "persistent:mdparam0<;;;>color0<+7>");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t taken = 0;
    (void)render::ParseTitleText(
        text, [](const std::string& identifier) { return "Title " + identifier.substr(0, 16); },
        [&](const std::string& section, const std::string&) {
            taken += section.size();
            return !section.empty();
        });
    (void)render::ExtractTagValue(text, "mdparam0<");
    (void)render::ParseTracks(text, true);
    return 0;
}
