/*
 * Accepts local connections, checks that the peer runs as the same user and gathers its bytes
 * until one whole command can be emitted. Accept sets up each connection with its own buffer,
 * finished flag and timer, shared by the lambdas that handle its signals. New bytes and the
 * disconnect both lead to consume, which asks ReadHandOverMessage what has arrived; a command, a
 * bad message or the time limit ends in close, after which the flag keeps later calls of consume
 * from doing anything.
 */
#include "shell/instancechecker.h"

#include <memory>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "log/halviklogger.h"
#include "platform/process/peer_credentials.h"
#include "shell/handovermessage.h"

QInstanceChecker::QInstanceChecker(QObject* parent, std::chrono::milliseconds readLimit)
    : QObject(parent), m_server(new QLocalServer(this)), m_readLimit(readLimit) {
    connect(m_server, &QLocalServer::newConnection, this, &QInstanceChecker::onConnected);
}

QInstanceChecker::~QInstanceChecker() = default;

bool QInstanceChecker::Listen(const QString& socketPath) {
    // Only this user may connect; the folder is private too, the peer check below decides.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    return m_server->listen(socketPath);
}

bool QInstanceChecker::IsListening() const { return m_server->isListening(); }

QString QInstanceChecker::SocketPath() const {
    return m_server->isListening() ? m_server->fullServerName() : QString();
}

void QInstanceChecker::Warn(const QString& text) const {
    if (m_warn) {
        m_warn(text);
    } else {
        HALVIK_LOG_WARNING("%s", text.toLocal8Bit().constData());
    }
}

// Takes sockets until the queue gives null, so a signal that comes with several waiting leaves
// none behind.
void QInstanceChecker::onConnected() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) Accept(socket);
}

void QInstanceChecker::Accept(QLocalSocket* socket) {
    uint32_t uid = 0;
    int error = 0;
    if (!linuxhost::PeerUserId(static_cast<int>(socket->socketDescriptor()), uid, error) ||
        uid != linuxhost::CurrentUserId()) {
        // A failed lookup is shown as "?", since `uid` holds no usable answer then.
        Warn(QStringLiteral("[SHELL] hand-off from uid %1 refused")
                 .arg(error ? QStringLiteral("?") : QString::number(uid)));
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Qt keeps no more than one whole message of what the other side sends.
    socket->setReadBufferSize(static_cast<qint64>(kHandOverMaxBytes) + 4);
    // The connection's bytes so far; the socket owns the timer and the handlers die with it.
    auto received = std::make_shared<QByteArray>();
    auto finished = std::make_shared<bool>(false);
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    // The handlers are cut off before abort, which could otherwise emit disconnected and enter
    // consume again. deleteLater is needed because close runs inside the socket's own signals.
    const auto close = [socket, timer, finished] {
        *finished = true;
        timer->stop();
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    };
    const auto drop = [this, close](const QString& why) {
        Warn(QStringLiteral("[SHELL] hand-off dropped: %1").arg(why));
        close();
    };
    connect(timer, &QTimer::timeout, socket,
            [drop, this] { drop(QStringLiteral("no whole command within %1 ms").arg(m_readLimit.count())); });
    const auto consume = [this, socket, received, finished, drop, close] {
        if (*finished) return;
        received->append(socket->readAll());
        QString text;
        switch (ReadHandOverMessage(*received, text)) {
            case HandOverRead::NeedMore:
                return;
            case HandOverRead::Complete:
                // Closed before the signal goes out, so a slot that runs an event loop cannot get
                // the time-out or more bytes from this connection.
                close();
                if (text.isEmpty()) {
                    Warn(QStringLiteral("[SHELL] hand-off dropped: an empty command"));
                    return;
                }
                emit OnCommand(text);
                return;
            case HandOverRead::Null:
                drop(QStringLiteral("a null command"));
                return;
            case HandOverRead::TooLong:
                drop(QStringLiteral("a command above %1 bytes").arg(kHandOverMaxBytes));
                return;
            case HandOverRead::Malformed:
                drop(QStringLiteral("a malformed command"));
                return;
        }
    };
    connect(socket, &QLocalSocket::readyRead, this, consume);
    // The last bytes can arrive together with the disconnect, so they are consumed before the
    // connection is judged incomplete.
    connect(socket, &QLocalSocket::disconnected, this, [consume, received, finished, drop, close] {
        consume();
        if (*finished) return;
        // A probe that only looks whether we are there sends nothing at all.
        if (received->isEmpty()) {
            close();
        } else {
            drop(QStringLiteral("the connection ended inside a command"));
        }
    });
    // Started once and not restarted by new bytes, so a slow sender has this one limit for the
    // whole command.
    timer->start(static_cast<int>(m_readLimit.count()));
    // Bytes may have come with the connection itself.
    if (socket->bytesAvailable() > 0) consume();
}
