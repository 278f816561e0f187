#pragma once
// The starting side of the single-instance hand-off: where this user's running player listens,
// handing a command line over to it, and becoming the listener when none answers.
#include <chrono>
#include <optional>

#include <QString>

class QInstanceChecker;

// "$XDG_RUNTIME_DIR/Lumenview/<exeName>", or "$TMPDIR/Lumenview-<uid>/<exeName>" without a
// runtime folder; the folder is made 0700 and checked (ours, a folder, not a link, 0700). Empty,
// with `problem` saying why, when it fails the check: then there is no single instance.
QString InstanceSocketPath(const QString& exeName, QString& problem);

// Connects to the server at `socketPath` within `wait`; true when it answers and runs as this user.
// With `command`, sends it as one message and waits until it is written.
bool HandOverCommand(const QString& socketPath, const std::optional<QString>& command, std::chrono::milliseconds wait);

enum class InstanceRole {
    HandedOver,  // a running player took the command: this start ends
    Listening,   // `checker` listens now
    Alone,       // another player listens and keeps its commands; or nobody can listen
};

// Under an exclusive lock on "<socket>.lock", so two starts never both listen or both miss each
// other: hands `command` to a live server when given, or else (no live server answering) removes
// a stale socket and lets `checker` listen. Without `command` a live server is only looked at; so
// is it when the command is too long for the running player to take.
InstanceRole ConnectOrListen(QInstanceChecker& checker, const QString& socketPath,
                             const std::optional<QString>& command,
                             std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
