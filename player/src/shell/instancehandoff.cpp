/*
 * Settles which role a start takes among this user's players. InstanceSocketPath gives the
 * address, and ConnectOrListen, under a lock file next to it, first tries HandOverCommand and
 * turns to the checker's Listen when that returns false. HandOverCommand spends one deadline over
 * connecting, writing and disconnecting, and checks the server's uid before it sends anything. The
 * message format and its size limit are shared with the receiving checker, so both ends must
 * change together.
 */
#include "shell/instancehandoff.h"

#include <fcntl.h>

#include <QLocalServer>
#include <QLocalSocket>

#include "log/halviklogger.h"
#include "platform/files/advisory_lock.h"
#include "platform/files/folders.h"
#include "platform/files/unique_fd.h"
#include "platform/process/peer_credentials.h"
#include "shell/handovermessage.h"
#include "shell/instancechecker.h"

namespace {

// A start that waits for another's connect-or-listen: that one takes at most its connect wait.
constexpr std::chrono::milliseconds kLockWait(10000);

// Clamped at 0 because Qt's waits take a negative time as no limit: 2000 ms with 1500 used gives
// 500, and with 2100 used gives 0 rather than -100.
int Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

QString InstanceSocketPath(const QString& exeName, QString& problem) {
    problem.clear();
    const std::string runtime = linuxhost::RuntimeFolder();
    const std::string folder =
        runtime.empty() ? linuxhost::TempFolder() + "/Lumenview-" + std::to_string(linuxhost::CurrentUserId())
                        : runtime + "/Lumenview";
    std::string why;
    if (!linuxhost::MakePrivateFolder(folder, why)) {
        problem = QString::fromStdString(why);
        return {};
    }
    return QString::fromStdString(folder) + QLatin1Char('/') + exeName;
}

bool HandOverCommand(const QString& socketPath, const std::optional<QString>& command, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    QLocalSocket socket;
    socket.connectToServer(socketPath, QIODevice::WriteOnly);
    if (!socket.waitForConnected(Remaining(deadline))) return false;
    uint32_t uid = 0;
    int error = 0;
    if (!linuxhost::PeerUserId(static_cast<int>(socket.socketDescriptor()), uid, error) ||
        uid != linuxhost::CurrentUserId()) {
        HALVIK_LOG_WARNING("[SHELL] the server at %s runs as uid %u: not ours", socketPath.toLocal8Bit().constData(),
                           uid);
        socket.abort();
        return false;
    }
    if (command) {
        const QByteArray message = WriteHandOverMessage(*command);
        if (socket.write(message) != message.size()) return false;
        // One wait may write only part of the message, so it repeats with what is left of the
        // deadline.
        while (socket.bytesToWrite() > 0)
            if (!socket.waitForBytesWritten(Remaining(deadline))) return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(Remaining(deadline));
    return true;
}

InstanceRole ConnectOrListen(QInstanceChecker& checker, const QString& socketPath,
                             const std::optional<QString>& command, std::chrono::milliseconds wait) {
    const std::string lockPath = socketPath.toStdString() + ".lock";
    // `lock` lives until return, so it covers the connect, the removal and the listen alike.
    linuxhost::UniqueFd lock = linuxhost::OpenFile(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    int error = 0;
    if (!lock || !linuxhost::LockWithin(lock.Get(), true, kLockWait, error))
        HALVIK_LOG_WARNING("[SHELL] no lock on %s; going on without it", lockPath.c_str());
    std::optional<QString> sent = command;
    // The size counts the 4 length bytes and two for each UTF-16 unit, so 32768 units (65540
    // bytes) still pass and 32769 do not.
    if (sent && static_cast<quint32>(WriteHandOverMessage(*sent).size()) > kHandOverMaxBytes + 4) {
        // The running player would drop it: keep it here, and never take that player's socket away.
        HALVIK_LOG_WARNING("[SHELL] the command line is above %u bytes: not handed over", kHandOverMaxBytes);
        sent.reset();
    }
    // Looks at `sent`, not `command`: a command held back as too long gives Alone, not HandedOver,
    // which would tell this start to end.
    if (HandOverCommand(socketPath, sent, wait)) return sent ? InstanceRole::HandedOver : InstanceRole::Alone;
    // Nobody answers: what is there was left by a player that ended without closing it.
    QLocalServer::removeServer(socketPath);
    if (!checker.Listen(socketPath)) {
        HALVIK_LOG_WARNING("[SHELL] cannot listen on %s", socketPath.toLocal8Bit().constData());
        return InstanceRole::Alone;
    }
    return InstanceRole::Listening;
}
