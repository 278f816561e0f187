// The message a second start hands to the running player: any bytes, whole or arriving in
// pieces, give one verdict; a complete message is exactly the bytes its text writes, and nothing
// above the cap is ever read whole.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include "shell/handovermessage.h"

namespace {
void Add(std::vector<std::vector<uint8_t>>& seeds, const QByteArray& bytes) {
    seeds.emplace_back(reinterpret_cast<const uint8_t*>(bytes.constData()),
                       reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size());
}
}  // namespace

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    Add(seeds, WriteHandOverMessage(QStringLiteral("shutdown")));
    Add(seeds, WriteHandOverMessage(QString::fromUtf8("/opt/Lumenview --source \"/v/\xc3\xbc.avi\"")) + "tail");
    Add(seeds, QByteArray("\xff\xff\xff\xff", 4));
    Add(seeds, QByteArray("\x00\x01\x00\x02", 4));
    Add(seeds, QByteArray("\x00\x00\x00\x03\x00\x61\x00", 7));
    Add(seeds, QByteArray("\x00\x00\x00\x02\xd8\x00", 6));  // a lone surrogate
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString text;
    const HandOverRead verdict = ReadHandOverMessage(bytes, text);
    if (verdict == HandOverRead::Complete) {
        const QByteArray written = WriteHandOverMessage(text);
        if (!bytes.startsWith(written)) std::abort();
        if (static_cast<quint32>(written.size()) > kHandOverMaxBytes + 4) std::abort();
    } else if (!text.isEmpty()) {
        std::abort();
    }
    // The same bytes in pieces: nothing but "more" before the verdict.
    HandOverRead first = HandOverRead::NeedMore;
    for (int cut = 0; cut <= bytes.size() && first == HandOverRead::NeedMore; cut += 1 + cut / 3) {
        QString partial;
        first = ReadHandOverMessage(bytes.left(cut), partial);
    }
    if (first == HandOverRead::NeedMore) {
        QString partial;
        first = ReadHandOverMessage(bytes, partial);
    }
    if (first != verdict) std::abort();
    return 0;
}
