#pragma once
// The listening end of the single-instance hand-off: the running player's local server. Each
// connection brings one command line from a later start of the same user.
#include <chrono>
#include <functional>

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class QInstanceChecker : public QObject {
    Q_OBJECT

public:
    // A connection that has not delivered its command within `readLimit` is dropped.
    explicit QInstanceChecker(QObject* parent = nullptr,
                              std::chrono::milliseconds readLimit = std::chrono::milliseconds(2000));
    ~QInstanceChecker() override;

    // Listens on the socket at `socketPath` (a full path); false when it cannot.
    bool Listen(const QString& socketPath);
    bool IsListening() const;
    // The full path listened on, empty when not listening.
    QString SocketPath() const;

    // Where the warnings about dropped connections go; the main log unless set (tests).
    void SetWarningSink(std::function<void(const QString&)> sink) { m_warn = std::move(sink); }

signals:
    // A command from another start of this user's; never empty.
    void OnCommand(QString command);

private slots:
    void onConnected();

private:
    void Accept(QLocalSocket* socket);
    void Warn(const QString& text) const;

    QLocalServer* m_server;  // a child
    std::chrono::milliseconds m_readLimit;
    std::function<void(const QString&)> m_warn;
};
