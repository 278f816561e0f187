/*
 * Collects the widget entries that Registration objects append during static initialization and
 * hands them out read-only. The table is a function's local static, so it exists whichever source
 * file registers first.
 */
#include "tools/ui-gallery/gallery.h"

namespace gallery {

namespace {

std::vector<Entry>& Table() {
    static std::vector<Entry> table;
    return table;
}

}  // namespace

std::string ShowOptions::Value(const std::string& name) const {
    // Stops one short of the end, so a name given last, without a value, yields an empty string.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return {};
}

Registration::Registration(std::vector<Entry> entries) {
    for (Entry& e : entries) Table().push_back(std::move(e));
}

const std::vector<Entry>& Entries() { return Table(); }

const std::vector<std::string>& Locales() {
    static const std::vector<std::string> locales = {"C", "en_US", "de_DE", "ko_KR"};
    return locales;
}

}  // namespace gallery
