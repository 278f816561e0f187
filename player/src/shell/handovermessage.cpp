/*
 * Turns a hand-off command into its wire bytes and back; the reader works on whatever part has
 * arrived, so it can be called again with the longer buffer until it gives something other than
 * NeedMore.
 */
#include "shell/handovermessage.h"

#include <QDataStream>
#include <QIODevice>

namespace {

constexpr quint32 kNullLength = 0xFFFFFFFFu;

}  // namespace

HandOverRead ReadHandOverMessage(const QByteArray& bytes, QString& text) {
    text.clear();
    if (bytes.size() < 4) return HandOverRead::NeedMore;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const quint32 length = (quint32{data[0]} << 24) | (quint32{data[1]} << 16) | (quint32{data[2]} << 8) | data[3];
    if (length == kNullLength) return HandOverRead::Null;
    if (length > kHandOverMaxBytes) return HandOverRead::TooLong;
    if (length % 2 != 0) return HandOverRead::Malformed;
    // Cannot wrap, since at least 4 bytes are present here; "ab" announces 4 bytes and is complete
    // at 8.
    if (static_cast<quint32>(bytes.size()) - 4 < length) return HandOverRead::NeedMore;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_0);
    in >> text;
    return in.status() == QDataStream::Ok ? HandOverRead::Complete : HandOverRead::Malformed;
}

QByteArray WriteHandOverMessage(const QString& text) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_0);
    out << text;
    return bytes;
}
