// The desktop registration's mimeapps.list editor: whatever the file holds, a damaged file is left
// alone, an edit keeps every line that was there and in order, gives a file that is still read,
// pins the type, and a second edit changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/desktopregistration.h"

namespace {

void Add(std::vector<std::vector<uint8_t>>& seeds, const std::string& text) { seeds.emplace_back(text.begin(), text.end()); }

const char* const kType = kRecordMimeType;
const char* const kDesktop = kRecordDesktopId;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Every line of `before` is a line of `after`, in the same order.
bool KeepsLines(const std::string& before, const std::string& after) {
    const std::vector<std::string> old = Lines(before), now = Lines(after);
    std::size_t j = 0;
    for (const std::string& line : old) {
        while (j < now.size() && now[j] != line) ++j;
        if (j == now.size()) return false;
        ++j;
    }
    return true;
}

}  // namespace

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    Add(seeds, "[Default Applications]\ntext/plain=org.gnome.gedit.desktop\ninode/directory=nautilus.desktop\n"
               "\n[Added Associations]\nvideo/mp4=vlc.desktop;mpv.desktop;\n");
    Add(seeds, "# kept\r\n[Added Associations]\r\nimage/png=eog.desktop\r\n[Default Applications]\r\n"
               "application/x-lumenview-record=other.desktop");
    Add(seeds, "[Default Applications]\napplication/x-lumenview-record=\n");
    Add(seeds, "[Default Applications]\nno end of line");
    Add(seeds, "stray line\n[Default Applications]\n");
    Add(seeds, "");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    const bool readable = IsReadableMimeApps(original);
    (void)PinsDefaultApplication(original, kType);
    std::string text = original;
    const MimeAppsEdit edit = AddDefaultApplication(text, kType, kDesktop);
    if ((edit == MimeAppsEdit::Damaged) != !readable) std::abort();
    if (edit != MimeAppsEdit::Added) {
        if (text != original) std::abort();
        return 0;
    }
    if (!IsReadableMimeApps(text) || !PinsDefaultApplication(text, kType)) std::abort();
    if (!KeepsLines(original, text)) std::abort();
    std::string again = text;
    if (AddDefaultApplication(again, kType, kDesktop) != MimeAppsEdit::Unchanged || again != text)
        std::abort();
    return 0;
}
