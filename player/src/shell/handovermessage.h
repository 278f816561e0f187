#pragma once
// The one message a second start sends to the running player: a QString as QDataStream writes it
// in the Qt 5.0 format (a big-endian 32-bit byte count, 0xFFFFFFFF for a null string, then the
// UTF-16 code units big-endian).
#include <QByteArray>
#include <QString>

// A longer command is refused before it is read.
inline constexpr quint32 kHandOverMaxBytes = 64 * 1024;

enum class HandOverRead {
    NeedMore,   // not all of it has come yet
    Complete,   // `text` holds it
    Null,       // a null string
    TooLong,    // announced above kHandOverMaxBytes
    Malformed,  // an odd byte count
};

// Looks at the bytes received so far on one connection. Bytes behind the message are ignored.
HandOverRead ReadHandOverMessage(const QByteArray& bytes, QString& text);

// The message for `text`.
QByteArray WriteHandOverMessage(const QString& text);
