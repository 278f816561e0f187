/*
 * Runs the built halvik-settings program through the shell and checks its output, its exit code
 * and the settings documents it leaves behind. Each case first creates a TempRegistry, then
 * changes settings with one run and reads them back with another, or in this process through
 * QueryValue and the document's path, so both sides must use the same store. The expected exit
 * codes are 0 for success, 1 for something not found, 2 for arguments the tool does not accept and
 * 3 for a write it refuses.
 */
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/files/folders.h"
#include "platform/settings/settings_store.h"
#include "temp_registry.h"

namespace st = linuxhost::settings;

namespace {

// The code stays -1 when the command could not be started or did not exit normally. Real exit
// codes run from 0 to 255, so the two cannot be mixed up.
struct Result {
    int code = -1;
    std::string out;
};

// HALVIK_BIN_DIR names the folder of the tool; unset or empty, the tool is looked for in the
// folder given by ProgramFolder.
std::string Tool() {
    const char* bin = std::getenv("HALVIK_BIN_DIR");
    return (bin && *bin ? std::string(bin) : linuxhost::ProgramFolder()) + "/halvik-settings";
}

// The arguments are shell text, so callers quote what the shell would change. By default the error
// stream is dropped, which lets cases compare the output exactly; pass " 2>&1" to read messages as
// well.
Result RunTool(const std::string& arguments, const char* errors = " 2>/dev/null") {
    Result r;
    std::FILE* pipe = ::popen((Tool() + " " + arguments + errors).c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    // The output has been read to its end by now, so the tool cannot be stuck on a full pipe while
    // pclose waits for it.
    const int status = ::pclose(pipe);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The single quotes are for the shell, which would otherwise swallow the backslashes.
const std::string kKey = "'SOFTWARE\\Halvik\\Sentara\\Debug'";

}  // namespace

TEST(SettingsTool, SetThenGetEachType) {
    TempRegistry reg;
    EXPECT_EQ(RunTool("set " + kKey + " DebugLevel text 4").code, 0);
    EXPECT_EQ(RunTool("set " + kKey + " UseNuma number 5").code, 0);
    EXPECT_EQ(RunTool("set " + kKey + " Blob binary 00ff10").code, 0);
    // Read back in lower case on purpose: value names match without regard to case.
    EXPECT_EQ(RunTool("get " + kKey + " debuglevel").out, "4\n");
    EXPECT_EQ(RunTool("get " + kKey + " usenuma").out, "5\n");
    EXPECT_EQ(RunTool("get " + kKey + " blob").out, "00ff10\n");

    st::Value v;
    ASSERT_EQ(st::QueryValue(st::Root::LocalMachine, st::View::View64, "SOFTWARE\\Halvik\\Sentara\\Debug", "UseNuma", v), st::kOk);
    EXPECT_EQ(v.type, st::ValueType::DWord);
    // A number is stored as four bytes, lowest first, so 5 becomes 05 00 00 00.
    EXPECT_EQ(v.data, (std::vector<uint8_t>{5, 0, 0, 0}));
}

TEST(SettingsTool, ListShowsSubkeysAndTypedValues) {
    TempRegistry reg;
    ASSERT_EQ(RunTool("set " + kKey + " A text hello").code, 0);
    // Hexadecimal input is accepted, and the list shows it in decimal: 0x10 comes back as 16.
    ASSERT_EQ(RunTool("set " + kKey + " B number 0x10").code, 0);
    EXPECT_EQ(RunTool("list 'SOFTWARE\\Halvik\\Sentara'").out, "[Debug]\n");
    EXPECT_EQ(RunTool("list " + kKey).out, "A\ttext\thello\nB\tnumber\t16\n");
}

TEST(SettingsTool, RootAndViewAreSelectable) {
    TempRegistry reg;
    ASSERT_EQ(RunTool("--root user --view 32 set " + kKey + " X text user32").code, 0);
    // A root or view named on the command line is searched strictly: the value exists only under
    // the user's root in the 32-bit view, so changing either one gives "not found".
    EXPECT_EQ(RunTool("--root machine --view 32 get " + kKey + " X").code, 1);
    EXPECT_EQ(RunTool("--root user --view 64 get " + kKey + " X").code, 1);
    // Without --root the lookup also reaches the user's root.
    EXPECT_EQ(RunTool("--view 32 get " + kKey + " X").out, "user32\n");
    st::Value v;
    EXPECT_EQ(st::QueryValue(st::Root::CurrentUser, st::View::View32, "SOFTWARE\\Halvik\\Sentara\\Debug", "X", v), st::kOk);
}

TEST(SettingsTool, WriteFallsBackToTheUser) {
    TempRegistry reg;
    reg.BlockLocalMachine();
    ASSERT_EQ(RunTool("set " + kKey + " F text here").code, 0);
    st::Value v;
    EXPECT_EQ(st::QueryValue(st::Root::CurrentUser, st::View::View64, "SOFTWARE\\Halvik\\Sentara\\Debug", "F", v), st::kOk);
    // The fallback applies only when no root was named. An explicit machine root reports the
    // refused write with 3 and does not go elsewhere.
    EXPECT_EQ(RunTool("--root machine set " + kKey + " G text x").code, 3);
}

TEST(SettingsTool, DeleteAndErrors) {
    TempRegistry reg;
    ASSERT_EQ(RunTool("set " + kKey + " A text 1").code, 0);
    EXPECT_EQ(RunTool("delete " + kKey + " a").code, 0);
    EXPECT_EQ(RunTool("get " + kKey + " A").code, 1);
    EXPECT_EQ(RunTool("delete-key " + kKey).code, 0);
    EXPECT_EQ(RunTool("list " + kKey).code, 1);
    // 4294967296 is 2 to the power of 32, one more than the largest 32-bit number, and must be
    // refused, not wrapped to 0.
    EXPECT_EQ(RunTool("set " + kKey + " N number 4294967296").code, 2);
    // The g is not a hexadecimal digit.
    EXPECT_EQ(RunTool("set " + kKey + " N binary 0g").code, 2);
    EXPECT_EQ(RunTool("frobnicate").code, 2);
    EXPECT_EQ(RunTool("--help").code, 0);
}

TEST(SettingsTool, WithoutArgumentsItTellsHowToListGetAndSet) {
    TempRegistry reg;
    // Joins both streams, so the case does not depend on which one carries the usage text.
    const Result r = RunTool("", " 2>&1");
    EXPECT_EQ(r.code, 2);
    for (const char* line : {"usage: halvik-settings", "  list [KEY]", "  get KEY NAME", "  set KEY NAME text|number|binary VALUE",
                             "halvik-settings set 'SOFTWARE\\Halvik\\Sentara\\Debug' DebugLevel text 4"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
}

// The calls of the demo script, as a person would type them.
TEST(SettingsTool, DemoScriptCallsWork) {
    TempRegistry reg;
    EXPECT_EQ(RunTool("set " + kKey + " Level number 4").code, 0);
    EXPECT_EQ(RunTool("set " + kKey + " Path text /tmp/demo/logs").code, 0);
    EXPECT_EQ(RunTool("set 'SOFTWARE\\Halvik\\Sentara\\Video' UseNuma number 0").code, 0);
    EXPECT_EQ(RunTool("list 'SOFTWARE\\Halvik\\Sentara'").out, "[Debug]\n[Video]\n");
    EXPECT_EQ(RunTool("get " + kKey + " Level").out, "4\n");
}

TEST(SettingsTool, NamesWhatItCannotReadAndLeavesIt) {
    TempRegistry reg;
    // Lets the tool create the document first, so that its folder exists when the test overwrites
    // the file.
    ASSERT_EQ(RunTool("--root user set " + kKey + " A text hello").code, 0);
    const std::string path = st::DocumentPath(st::Root::CurrentUser, st::View::View64);
    // Two entries are broken on purpose: Level holds a number one above the 32-bit range, and the
    // key Broken is a string where an object belongs.
    const std::string doc = R"({"keys":{"SOFTWARE\\Halvik\\Sentara\\Debug":{"values":[)"
                            R"({"name":"A","type":"REG_SZ","text":"hello"},{"name":"Level","type":"REG_DWORD","dword":4294967296}]},)"
                            R"("SOFTWARE\\Halvik\\Broken":"oops"}})";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it.
    std::ofstream(path, std::ios::trunc) << doc;
    const Result list = RunTool("--root user list " + kKey, " 2>&1");
    // One unreadable value does not fail the list: the good value is printed, and the bad one is
    // named in a message.
    EXPECT_EQ(list.code, 0);
    EXPECT_NE(list.out.find("A\ttext\thello"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("value 'Level': dword 4294967296 out of range"), std::string::npos) << list.out;
    const Result set = RunTool("--root user set 'SOFTWARE\\Halvik\\Broken' X text 1", " 2>&1");
    EXPECT_EQ(set.code, 3);
    EXPECT_NE(set.out.find("cannot read"), std::string::npos) << set.out;
    std::ifstream in(path);
    // The refused write must leave the document byte for byte as it was, including the parts the
    // tool could not read.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), doc);
}

// Setting a value to what it already is leaves the document as it was; a changed value replaces
// it and keeps its mode.
TEST(SettingsTool, SettingTheSameValueWritesNothing) {
    TempRegistry reg;
    ASSERT_EQ(RunTool("set " + kKey + " UseNuma number 5").code, 0);
    const std::string path = st::DocumentPath(st::Root::LocalMachine, st::View::View64);
    // Sets a known mode, so the check at the end can tell whether a replaced document takes over
    // the mode of the old one.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(RunTool("set " + kKey + " usenuma number 5").code, 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // A replaced file gets a new inode, so an equal number means the document was not replaced.
    // The name was given in lower case and still counts as the same value.
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten";
    EXPECT_EQ(RunTool("set " + kKey + " UseNuma number 6").code, 0);
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// A FIFO in place of the document is refused at once and stays a FIFO (a set then lands in the
// user's root, as any write the local machine's root refuses).
TEST(SettingsTool, AFifoInPlaceOfTheDocumentIsRefusedAtOnce) {
    TempRegistry reg;
    ASSERT_EQ(RunTool("set " + kKey + " UseNuma number 5").code, 0);
    const std::string path = st::DocumentPath(st::Root::LocalMachine, st::View::View64);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The FIFO contains no document, so the old value 5 must not turn up.
    EXPECT_NE(RunTool("get " + kKey + " UseNuma", " 2>/dev/null; true").out, "5\n");
    const Result set = [] {
        Result r;
        // Opening a FIFO can block until the other end is opened. The timeout command ends such a
        // run after 20 seconds and then exits with 124, the code checked below.
        const int status = std::system(("timeout 20 " + Tool() + " set " + kKey + " UseNuma number 6 > /dev/null 2>&1").c_str());
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }();
    EXPECT_NE(set.code, 124) << "waited on the FIFO";
    // From here on st is this variable and hides the namespace alias of the same name.
    struct stat st {};
    // lstat looks at the path itself and does not follow a link, so a replaced FIFO cannot pass
    // unnoticed.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
