/*
 * Checks the raw bytes of a settings document and stops at the first fault with a text in error.
 * The tests on size, emptiness and encoding come first; then one pass over the XML keeps a stack
 * with one Element per open tag. Each entry gathers its item children and announced count, which
 * are compared when the tag closes.
 */
#include "settings/settingsfilecheck.h"

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QXmlStreamReader>

namespace {

// Far deeper than any settings file; keeps a hostile file from growing the check's stack.
constexpr std::size_t kMaxDepth = 64;

struct Element {
    bool isCount = false;
    QString countText;
    int64_t announced = -1;  // the value of a "count" child
    int64_t items = 0;       // "item" children
};

}  // namespace

bool IsStrictUtf8(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        uint32_t value = 0;
        uint32_t minimum = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2, value = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, value = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, value = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (n - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            value = (value << 6) | (p[i + k] & 0x3F);
        }
        // Refuses overlong forms, values past the end of Unicode, and surrogates. C3 A9 gives
        // 0xE9, above its minimum 0x80, and passes; C0 AF gives 0x2F and fails.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool CheckSettingsDocument(const std::string& bytes, std::size_t maxSize, std::string& error) {
    if (bytes.size() > maxSize) {
        error = "larger than " + std::to_string(maxSize) + " bytes";
        return false;
    }
    if (bytes.empty()) {
        error = "empty file";
        return false;
    }
    if (!IsStrictUtf8(bytes)) {
        error = "not UTF-8 text";
        return false;
    }
    QXmlStreamReader reader(QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size())));
    std::vector<Element> open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (open.size() >= kMaxDepth) {
                error = "elements nested too deeply";
                return false;
            }
            Element element;
            // The root has no parent, so it is not treated as a count even when named "count".
            // That guarantees an open parent when a count closes and stores its value there.
            if (!open.empty()) {
                if (reader.name() == QLatin1String("item")) ++open.back().items;
                element.isCount = reader.name() == QLatin1String("count");
            }
            open.push_back(element);
            break;
        }
        case QXmlStreamReader::Characters:
            // Text may arrive in several pieces, so it is appended here and read as a number only
            // at the closing tag.
            if (!open.empty() && open.back().isCount) open.back().countText += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            const Element element = open.back();
            open.pop_back();
            if (element.isCount) {
                bool number = false;
                const qlonglong value = element.countText.trimmed().toLongLong(&number);
                if (!number || value < 0) {
                    error = "a collection count is not a number";
                    return false;
                }
                open.back().announced = value;
            }
            // Announcing fewer items than are present passes, as does -1 for no count: 2 announced
            // with 3 held is accepted, 5 with 3 is refused.
            if (element.announced > element.items) {
                error = "a collection announces " + std::to_string(element.announced) + " items and holds " +
                        std::to_string(element.items);
                return false;
            }
            break;
        }
        default: break;
        }
    }
    // Malformed XML also ends the loop, since atEnd is true after an error, so the two endings are
    // told apart here.
    if (reader.hasError()) {
        error = "not well-formed XML: " + reader.errorString().toStdString() + " at line " +
                std::to_string(reader.lineNumber());
        return false;
    }
    return true;
}
