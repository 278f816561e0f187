// The hand-off between starts of the player: the server takes one command per connection from
// this user only, drops what is empty, too long, slow or malformed with a warning and goes on
// serving the others; the starting side hands over or becomes the listener.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <gtest/gtest.h>

#include "shell/handovermessage.h"
#include "shell/instancechecker.h"
#include "shell/instancehandoff.h"

namespace {

using namespace std::chrono_literals;

// Runs the hand-off server and its clients in one process over real local sockets. The fixture
// makes a private runtime folder, derives the socket path from it and collects the checker's
// commands and warnings in two vectors; a test then listens, sends bytes through a raw client or
// the start-up call, and turns the event loop until one of the vectors fills. The server needs
// that loop to answer, so waits go through SpinUntil and not through a sleep. The last three tests
// run Python scripts under another uid and are skipped where that is impossible.
QCoreApplication& App() {
    static int argc = 1;
    // QCoreApplication keeps references to argc and argv and makes no copies, so the count, the
    // name and the array must live as long as it does.
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    // Made on the first call and shared by the tests after it, as Qt allows one application object
    // per process. It is not deleted, so its destructor cannot run among those of other statics at
    // exit.
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Turns the event loop until `done` holds or a generous time has passed (never a tight limit).
bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    QElapsedTimer clock;
    clock.start();
    // The condition is asked before the clock, so one that already holds succeeds without turning
    // the loop. With a condition that stays false this is a pause of `limit` in which the server
    // keeps working; tests use it that way and ignore the result.
    while (!done()) {
        if (clock.elapsed() > limit.count()) return false;
        // The 20 ms only cap one batch: with nothing pending the call returns at once. The loop
        // therefore polls, and also notices changes that raise no Qt event, such as a file made by
        // a child process.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Takes ints because values such as 0xff do not fit a signed char inside braces. Zero bytes are
// kept, where a C string literal would end at the first one.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}

// "shutdown": 32-bit big-endian byte count 16, then the letters in UTF-16BE.
const QByteArray kShutdown = Bytes(
    {0x00, 0x00, 0x00, 0x10, 0x00, 's', 0x00, 'h', 0x00, 'u', 0x00, 't', 0x00, 'd', 0x00, 'o', 0x00, 'w', 0x00, 'n'});

// Commands and warnings land in members through lambdas that capture the fixture, so the checker
// has to go before those vectors do; TearDown sees to that.
class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        char pattern[] = "/tmp/handoff-XXXXXX";
        // The template needs its six X characters, which mkdtemp replaces in place; hence a
        // writable array. The new folder has mode 0700.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        ::setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
        QString problem;
        // Comes after the environment variable is set, since the path is built from it. The call
        // also creates the folder that holds the socket, and an empty result means refusal, with
        // the reason in `problem`.
        m_path = InstanceSocketPath(QStringLiteral("Lumenview"), problem);
        ASSERT_FALSE(m_path.isEmpty()) << problem.toStdString();
        m_checker = std::make_unique<QInstanceChecker>(nullptr, m_readLimit);
        // Hooked up before any test listens, so that no early warning or command is missed.
        m_checker->SetWarningSink([this](const QString& text) { m_warnings.push_back(text.toStdString()); });
        QObject::connect(m_checker.get(), &QInstanceChecker::OnCommand,
                         [this](const QString& command) { m_commands.push_back(command); });
    }
    void TearDown() override {
        // Destroyed first, while the vectors its callbacks write to still exist and before its
        // socket's folder is removed.
        m_checker.reset();
        std::error_code ignored;
        // The error_code overload does not throw on failure, so a leftover file cannot turn the
        // clean-up into a test error.
        std::filesystem::remove_all(m_folder, ignored);
    }
    void Listen() { ASSERT_TRUE(m_checker->Listen(m_path)); }

    // A raw client that sends `bytes` and stays connected.
    std::unique_ptr<QLocalSocket> Client(const QByteArray& bytes) {
        // Connecting works although the server shares this thread: the kernel completes a local
        // connection once the socket listens, before anybody accepts it. An empty array gives a
        // client that says nothing. The caller must hold the returned pointer, since destroying
        // the socket closes the connection.
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(m_path);
        EXPECT_TRUE(socket->waitForConnected(10000));
        if (!bytes.isEmpty()) {
            socket->write(bytes);
            // Pushes the bytes out now; a plain write may wait in Qt's buffer until the event loop
            // turns.
            socket->flush();
        }
        return socket;
    }
    static bool Closed(const QLocalSocket& socket) { return socket.state() == QLocalSocket::UnconnectedState; }
    bool Warned(const std::string& part) const {
        for (const auto& w : m_warnings)
            if (w.find(part) != std::string::npos) return true;
        return false;
    }

    std::chrono::milliseconds m_readLimit = 2000ms;
    std::string m_folder;
    QString m_path;
    std::unique_ptr<QInstanceChecker> m_checker;
    std::vector<QString> m_commands;
    std::vector<std::string> m_warnings;
};

TEST_F(HandOver, TheSocketFolderIsPrivate) {
    const std::filesystem::path folder = std::filesystem::path(m_folder) / "Lumenview";
    // The name appears twice, once as the folder and once as the socket inside it.
    EXPECT_EQ(m_path.toStdString(), (folder / "Lumenview").string());
    const auto permissions = std::filesystem::status(folder).permissions();
    // The mask covers the set-id and sticky bits as well, so exactly 0700 passes.
    EXPECT_EQ(permissions & std::filesystem::perms::mask, std::filesystem::perms::owner_all);
}

TEST_F(HandOver, AFolderOpenToOthersIsRefused) {
    const std::string folder = m_folder + "/Lumenview";
    // SetUp has already created this folder as private; opening it to 0777 shows that an existing
    // folder is checked again on each call.
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    QString problem;
    EXPECT_TRUE(InstanceSocketPath(QStringLiteral("Lumenview"), problem).isEmpty());
    EXPECT_FALSE(problem.isEmpty());
    std::filesystem::remove(folder);
    // The link leads to m_folder, which has mode 0700 and belongs to this user. Following the link
    // would find nothing to object to, so the refusal has to come from the link itself.
    std::filesystem::create_directory_symlink(m_folder, folder);
    EXPECT_TRUE(InstanceSocketPath(QStringLiteral("Lumenview"), problem).isEmpty());
}

TEST_F(HandOver, WithoutARuntimeFolderTheTemporaryFolderServes) {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", m_folder.c_str(), 1);
    QString problem;
    const QString path = InstanceSocketPath(QStringLiteral("Lumenview"), problem);
    // The uid in the name keeps users apart in a folder they may share: uid 1000 gets
    // Lumenview-1000/Lumenview below the temporary folder.
    EXPECT_EQ(path.toStdString(), m_folder + "/Lumenview-" + std::to_string(::getuid()) + "/Lumenview");
}

TEST_F(HandOver, TheGoldenShutdownBytesAreOneCommand) {
    // Fixes the writing side to the same bytes the reading side gets below; a matching mistake in
    // both would pass a mere round trip. Eight letters of two bytes give the count of 16.
    EXPECT_EQ(WriteHandOverMessage(QStringLiteral("shutdown")), kShutdown);
    Listen();
    auto client = Client(kShutdown);
    ASSERT_TRUE(SpinUntil([&] { return !m_commands.empty(); }));
    EXPECT_EQ(m_commands, std::vector<QString>{QStringLiteral("shutdown")});
    // The state is asked first because waitForDisconnected returns false on a socket that is
    // already closed. Either way the server must end the connection after its one command.
    EXPECT_TRUE(SpinUntil([&] { return Closed(*client) || client->waitForDisconnected(10); }));
    EXPECT_TRUE(m_warnings.empty());
}

TEST_F(HandOver, ACommandInPiecesIsPutTogether) {
    Listen();
    const QString text = QStringLiteral("/opt/Lumenview --source \"/v/Zürich 1.avi\" \u4e2d");
    const QByteArray message = WriteHandOverMessage(text);
    // Three bytes end inside the four-byte length. The next seven bring its last byte and the
    // three characters "/op", and the rest follows, so both the length and the text arrive split.
    auto client = Client(message.left(3));
    // Gives the server time to read this piece alone; without the pause the pieces could arrive as
    // one.
    SpinUntil([] { return false; }, 100ms);
    client->write(message.mid(3, 7));
    client->flush();
    SpinUntil([] { return false; }, 100ms);
    client->write(message.mid(10));
    client->flush();
    ASSERT_TRUE(SpinUntil([&] { return !m_commands.empty(); }));
    EXPECT_EQ(m_commands.front(), text);
}

TEST_F(HandOver, BadMessagesAreDroppedWithAWarning) {
    Listen();
    // Only the length is sent. The warning must follow from the announced size, with no wait for a
    // body.
    QByteArray tooLong = Bytes({0x00, 0x01, 0x00, 0x02});                         // 65538 bytes announced
    // 32768 characters of two bytes are 65536 bytes, the largest size still taken; one more
    // character would announce 65538.
    QByteArray longest = WriteHandOverMessage(QString(32768, QLatin1Char('x')));  // 65536 bytes: taken
    const struct {
        const char* name;
        QByteArray bytes;
        const char* warning;
    } rows[] = {
        {"empty", Bytes({0, 0, 0, 0}), "an empty command"},
        {"null", Bytes({0xff, 0xff, 0xff, 0xff}), "a null command"},
        {"over 64 KiB", tooLong, "above 65536 bytes"},
        {"odd length", Bytes({0, 0, 0, 3, 0, 'a', 0}), "malformed"},
    };
    for (const auto& row : rows) {
        // The wait below ends on any warning, so one left from the previous row would end it too
        // early.
        m_warnings.clear();
        auto client = Client(row.bytes);
        ASSERT_TRUE(SpinUntil([&] { return !m_warnings.empty(); })) << row.name;
        EXPECT_TRUE(Warned(row.warning)) << row.name << ": " << m_warnings.front();
        EXPECT_TRUE(SpinUntil([&] { return Closed(*client) || client->waitForDisconnected(10); })) << row.name;
    }
    EXPECT_TRUE(m_commands.empty());
    // Sent to the server that has just refused four clients, which shows that it still serves and
    // that the upper limit is inclusive.
    auto client = Client(longest);
    ASSERT_TRUE(SpinUntil([&] { return !m_commands.empty(); }));
    EXPECT_EQ(m_commands.front().size(), 32768);
}

TEST_F(HandOver, AConnectionEndingInsideACommandIsDropped) {
    Listen();
    {
        // Nine bytes are the length and two and a half characters out of eleven, so the text stops
        // in the middle of a code unit.
        auto client = Client(WriteHandOverMessage(QStringLiteral("--source /x")).left(9));
        SpinUntil([] { return false; }, 100ms);
        client->disconnectFromServer();
    }
    ASSERT_TRUE(SpinUntil([&] { return !m_warnings.empty(); }));
    // The wording tells this case from the time limit, which would also drop an unfinished command
    // but with another warning.
    EXPECT_TRUE(Warned("ended inside a command"));
    EXPECT_TRUE(m_commands.empty());
}

TEST_F(HandOver, ASilentClientIsDroppedWhileAnotherIsServed) {
    Listen();
    QElapsedTimer clock;
    // Started before the clients connect, so the time measured cannot be shorter than the server's
    // own wait.
    clock.start();
    auto silent = Client(QByteArray());
    // Announces eight bytes and sends two, so this client has begun a command and then stalls,
    // unlike the silent one.
    auto slow = Client(Bytes({0, 0, 0, 8, 0, 'a'}));
    // Long enough for both to be accepted and waited for before the third client comes, yet far
    // below the 2000 ms limit.
    SpinUntil([] { return false; }, 300ms);
    auto quick = Client(WriteHandOverMessage(QStringLiteral("Lumenview --source /v/a.avi")));
    ASSERT_TRUE(SpinUntil([&] { return !m_commands.empty(); }));
    EXPECT_EQ(m_commands.front(), QStringLiteral("Lumenview --source /v/a.avi"));
    // Served while the other two were still waited for.
    EXPECT_TRUE(m_warnings.empty());
    // One warning for each of the two stalled clients.
    ASSERT_TRUE(SpinUntil([&] { return m_warnings.size() >= 2; }));
    // Not before the limit; how long after depends on the machine.
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_TRUE(Warned("no whole command within 2000 ms"));
    EXPECT_TRUE(SpinUntil([&] { return Closed(*silent) || silent->waitForDisconnected(10); }));
    EXPECT_EQ(m_commands.size(), 1u);
}

TEST_F(HandOver, TheStartingSideHandsOverToALiveServer) {
    // The listener's own text "first" does not come back through OnCommand: the first command
    // recorded below is the one from the second start.
    ASSERT_EQ(ConnectOrListen(*m_checker, m_path, QStringLiteral("first")), InstanceRole::Listening);
    QInstanceChecker second;
    EXPECT_EQ(ConnectOrListen(second, m_path, QStringLiteral("/opt/Lumenview --source /v/b.avi")),
              InstanceRole::HandedOver);
    EXPECT_FALSE(second.IsListening());
    ASSERT_TRUE(SpinUntil([&] { return !m_commands.empty(); }));
    EXPECT_EQ(m_commands.front(), QStringLiteral("/opt/Lumenview --source /v/b.avi"));
    // Without a command a live server is only looked at, and the look is no warning.
    QInstanceChecker third;
    // Alone means neither handed over nor listening: with no command to give, the start leaves the
    // live server in place and does not take its path.
    EXPECT_EQ(ConnectOrListen(third, m_path, std::nullopt), InstanceRole::Alone);
    EXPECT_FALSE(third.IsListening());
    // Lets the server notice the connection that came and went without a byte before the warnings
    // are counted.
    SpinUntil([] { return false; }, 200ms);
    EXPECT_TRUE(m_warnings.empty());
    EXPECT_EQ(m_commands.size(), 1u);
}

TEST_F(HandOver, ACommandTooLongToTakeStaysWithItsStart) {
    ASSERT_EQ(ConnectOrListen(*m_checker, m_path, QStringLiteral("first")), InstanceRole::Listening);
    QInstanceChecker second;
    // 40000 characters make 80000 bytes, above the 65536 the server takes. The start keeps its
    // command and runs by itself, without replacing the listener.
    EXPECT_EQ(ConnectOrListen(second, m_path, QString(40000, QLatin1Char('x'))), InstanceRole::Alone);
    EXPECT_FALSE(second.IsListening());
    // The running player's socket is still its own.
    EXPECT_TRUE(HandOverCommand(m_path, QStringLiteral("still here"), 2000ms));
    ASSERT_TRUE(SpinUntil([&] { return !m_commands.empty(); }));
    EXPECT_EQ(m_commands, std::vector<QString>{QStringLiteral("still here")});
}

TEST_F(HandOver, AStaleSocketIsClearedByTheNextStart) {
    // A player killed with its socket in place: the file is there, nobody listens.
    const std::string script = "import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])";
    // The script binds and exits without listening. Closing a Unix socket does not remove its
    // file, so the path remains with nobody behind it.
    ASSERT_EQ(std::system(("python3 -c '" + script + "' " + m_path.toStdString()).c_str()), 0);
    ASSERT_TRUE(std::filesystem::exists(m_path.toStdString()));
    EXPECT_FALSE(HandOverCommand(m_path, QStringLiteral("x"), 2000ms));
    // The same leftover path that refused a hand-over just above is now listened on; the hand-over
    // that follows proves the new listener can be reached.
    EXPECT_EQ(ConnectOrListen(*m_checker, m_path, QStringLiteral("x")), InstanceRole::Listening);
    EXPECT_TRUE(HandOverCommand(m_path, QStringLiteral("after the crash"), 2000ms));
    ASSERT_TRUE(SpinUntil([&] { return !m_commands.empty(); }));
    EXPECT_EQ(m_commands.front(), QStringLiteral("after the crash"));
}

// Another user, where the machine lets us be one.
class OtherUser : public HandOver {
protected:
    void SetUp() override {
        HandOver::SetUp();
        // Changing to another uid takes root. The trial command also fails when setpriv or
        // /usr/bin/python3 is missing, so the tests are skipped then as well.
        if (::getuid() != 0 ||
            std::system("setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 -c pass 2>/dev/null") != 0)
            GTEST_SKIP() << "setpriv cannot run a command as uid 65534 here";
        // A folder everyone may enter, so the peer check is what refuses.
        char pattern[] = "/tmp/handoff-open-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_open = pattern;
        // mkdtemp creates the folder as 0700, so it is opened explicitly. It lies beside m_folder
        // because that one would stop the other user at the door.
        std::filesystem::permissions(m_open, std::filesystem::perms::all);
    }
    void TearDown() override {
        // TearDown also runs after a skip, and then m_open is still empty.
        if (!m_open.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_open, ignored);
        }
        HandOver::TearDown();
    }
    // Blocks until the script ends, so the event loop stands still meanwhile. The code is wrapped
    // in single quotes and must not contain any itself. The result is a wait status, to be read
    // with WIFEXITED and WEXITSTATUS.
    static int AsNobody(const std::string& pythonCode, const std::string& argument) {
        const std::string command = "setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 -c '" +
                                    pythonCode + "' '" + argument + "'";
        return std::system(command.c_str());
    }
    std::string m_open;
};

TEST_F(OtherUser, CannotReachThePrivateSocket) {
    Listen();
    const std::string send =
        "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ntry:\n  s.connect(sys.argv[1])\nexcept OSError:\n"
        "  sys.exit(3)\ns.sendall(bytes.fromhex(\"00000010007300680075007400640066007700\"))\n";
    const int status = AsNobody(send, m_path.toStdString());
    ASSERT_TRUE(WIFEXITED(status));
    // The script returns 3 when connecting fails; an uncaught Python error would give 1 and a
    // completed send 0.
    EXPECT_EQ(WEXITSTATUS(status), 3);
    SpinUntil([] { return false; }, 200ms);
    EXPECT_TRUE(m_commands.empty());
}

TEST_F(OtherUser, IsRefusedByThePeerCheck) {
    const QString open = QString::fromStdString(m_open + "/Lumenview");
    // Open to everyone here on purpose.
    QInstanceChecker checker;
    std::vector<std::string> warnings;
    checker.SetWarningSink([&](const QString& text) { warnings.push_back(text.toStdString()); });
    std::vector<QString> commands;
    QObject::connect(&checker, &QInstanceChecker::OnCommand, [&](const QString& c) { commands.push_back(c); });
    // The socket file has to exist before its mode can be opened; connecting needs write
    // permission on it.
    ASSERT_TRUE(checker.Listen(open));
    ::chmod(open.toLocal8Bit().constData(), 0777);
    // A whole, valid "shutdown", so the sender's uid is what stands against it. The sleep keeps
    // the client connected while the server looks at its peer.
    const std::string send =
        "import socket,sys,time\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\n"
        "s.sendall(bytes.fromhex(\"0000001000730068007500740064006f0077006e\"))\ntime.sleep(1)\n";
    // The child needs our event loop to be accepted: run it in the background and spin.
    const std::string command = "setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 -c '" + send +
                                "' '" + open.toStdString() + "' &";
    // With the trailing & the shell returns at once, so 0 only says that the script was launched.
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(SpinUntil([&] { return !warnings.empty(); }));
    EXPECT_EQ(warnings.front(), "[SHELL] hand-off from uid 65534 refused");
    // Outlasts the script's one-second sleep, so the client is gone before the commands are
    // checked.
    SpinUntil([] { return false; }, 1500ms);
    EXPECT_TRUE(commands.empty());
}

TEST_F(OtherUser, AServerOfAnotherUserIsNoInstance) {
    const std::string path = m_open + "/Lumenview";
    const std::string serve =
        "import socket,sys,time\ns=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen(4)\n"
        "import os\nos.chmod(sys.argv[1],0o777)\ntime.sleep(20)\n";
    // $! is the process id of the background script, kept in a file so that it can be ended below.
    const std::string command = "setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 -c '" + serve +
                                "' '" + path + "' & echo $! > " + m_open + "/pid";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(SpinUntil([&] { return std::filesystem::exists(path); }));
    // The file appears at bind, before the script listens and opens the mode; the pause covers
    // those two steps.
    SpinUntil([] { return false; }, 300ms);
    EXPECT_FALSE(HandOverCommand(QString::fromStdString(path), QStringLiteral("--source /x"), 2000ms));
    // Ends the script now instead of leaving it to its 20 seconds.
    std::system(("kill $(cat " + m_open + "/pid)").c_str());
}

}  // namespace
