// The files behind the settings store: only regular documents of bounded size are read, and
// temporary files of a writer that died are cleared by the next writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/atomic_file.h"
#include "platform/settings/settings_store.h"
#include "temp_registry.h"

namespace st = linuxhost::settings;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "SOFTWARE\\Halvik\\Sentara\\Video";
constexpr st::Root kRoot = st::Root::CurrentUser;
constexpr st::View kView = st::View::View64;

std::mutex g_reportsMutex;
// CollectReport has no object to write to, so reports gather here, one per line; the mutex keeps
// those from different threads whole.
std::string g_reports;

void CollectReport(const char* text) {
    std::lock_guard<std::mutex> lock(g_reportsMutex);
    g_reports += text;
    g_reports += "\n";
}

// Puts something other than a small regular file where the document belongs.
struct OddDocumentRow {
    const char* label;
    void (*make)(const std::string& path);
    const char* reason;  // a piece of the report
};

// Reading /dev/zero never reaches an end, so a reader that follows the link without checking the
// type would go on until memory runs out.
void MakeLinkToDevZero(const std::string& path) { fs::create_symlink("/dev/zero", path); }
// Opening a FIFO for reading normally blocks until a writer comes, and none does here.
void MakeFifo(const std::string& path) { ::mkfifo(path.c_str(), 0600); }
void MakeFolder(const std::string& path) { fs::create_directory(path); }
// Sparse: a sound document followed by a hole, one byte past the limit.
void MakeOversized(const std::string& path) {
    std::ofstream(path) << R"({"keys":{"SOFTWARE\\Halvik\\Sentara\\Video":{}}})";
    // Growing the file adds zero bytes without using disk space. The size is exactly one more than
    // allowed, which tests the edge of the limit.
    fs::resize_file(path, st::kMaxDocumentBytes + 1);
}

// Entries nested far deeper than any setting needs.
void MakeDeeplyNested(const std::string& path) {
    // The brackets are balanced, 100000 each way, so depth is the trouble and not a missing end. A
    // parser that calls itself for each level could run out of stack.
    std::ofstream(path) << R"({"keys":{"SOFTWARE\\Halvik\\Sentara\\Video":{"values":[)" << std::string(100000, '[')
                        << std::string(100000, ']') << "]}}}";
}

class OddDocument : public testing::TestWithParam<OddDocumentRow> {};

TEST_P(OddDocument, IsRefusedWithAReportAndLeftAlone) {
    const OddDocumentRow& row = GetParam();
    TempRegistry reg;
    // Creating a key first makes the store's folder and document, so the odd object can be put at
    // the very path the store uses.
    ASSERT_EQ(st::CreateKey(kRoot, kView, "SOFTWARE"), st::kOk);
    const std::string path = st::DocumentPath(kRoot, kView);
    fs::remove(path);
    row.make(path);
    // symlink_status looks at the link itself, not at what it points to. The same check after the
    // calls shows that the refused object was not replaced by a fresh document. The calls run in a
    // child process, so the reports they collect never reach the parent and are printed to stderr
    // instead.
    const auto before = fs::symlink_status(path).type();
    // In a child: the faulty reader aborts or hangs here, and the alarm ends a hang.
    EXPECT_EXIT(
        {
            ::alarm(60);
            st::SetReportHook(&CollectReport);
            bool ok = st::OpenKey(kRoot, kView, kKey) == st::kNotFound;
            st::Value v;
            ok = st::QueryValue(kRoot, kView, kKey, "x", v) == st::kNotFound && ok;
            ok = st::CreateKey(kRoot, kView, kKey) == st::kBadStore && ok;
            ok = st::SetValueWithFallback(kView, "SOFTWARE\\Elsewhere", "x", st::Value::Text("1")) == st::kOk && ok;
            const bool reported = g_reports.find(path) != std::string::npos && g_reports.find(row.reason) != std::string::npos;
            std::fprintf(stderr, "%s%s%s", g_reports.c_str(), ok ? "" : "wrong result codes\n", reported ? "" : "no report\n");
            std::exit(ok && reported ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(fs::symlink_status(path).type(), before);
}

// The last field has to be a piece of the reported text, so rewording a report in the store means
// changing it here too.
INSTANTIATE_TEST_SUITE_P(Kinds, OddDocument,
                         testing::Values(OddDocumentRow{"LinkToDevZero", &MakeLinkToDevZero, "not a regular file"},
                                         OddDocumentRow{"Fifo", &MakeFifo, "not a regular file"},
                                         OddDocumentRow{"Folder", &MakeFolder, "not a regular file"},
                                         OddDocumentRow{"LargerThanTheLimit", &MakeOversized, "larger than"},
                                         OddDocumentRow{"DeeplyNested", &MakeDeeplyNested, "nested deeper"}),
                         [](const testing::TestParamInfo<OddDocumentRow>& info) { return std::string(info.param.label); });

TEST(SettingsDocument, LinkToARegularDocumentIsRead) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(kRoot, kView, "SOFTWARE"), st::kOk);
    const std::string path = st::DocumentPath(kRoot, kView);
    const std::string target = reg.Folder() + "/shared.json";
    // Only this file holds the full key; the document made above has just SOFTWARE. Finding the
    // key therefore proves that the link was followed. What matters is the kind of file at its
    // end, unlike the link to /dev/zero.
    std::ofstream(target) << R"({"keys":{"SOFTWARE\\Halvik\\Sentara\\Video":{}}})";
    fs::remove(path);
    fs::create_symlink(target, path);
    EXPECT_EQ(st::OpenKey(kRoot, kView, kKey), st::kOk);
}

TEST(SettingsDocument, WriterRemovesTemporaryFilesOfDeadWriters) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(kRoot, kView, kKey), st::kOk);
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    int status = 0;
    // The child has to be reaped as well as finished: until then it remains as a zombie, and its
    // id still counts as an existing process.
    ASSERT_EQ(::waitpid(dead, &status, 0), dead);
    const std::string folder = reg.CurrentUserFolder() + "/";
    const std::string deadId = std::to_string(dead);
    const std::string liveId = std::to_string(::getpid());
    // Covers the accepted forms of a leftover name: a counter, no ending at all and a long
    // hexadecimal ending. The view32 entry shows that a writer of one view also clears leftovers
    // of the other.
    const std::vector<std::string> gone{"view64.json.tmp." + deadId + ".3", "view32.json.tmp." + deadId + ".0",
                                        "view64.json.tmp." + deadId, "view64.json.tmp." + deadId + ".0a1b2c3d4e5f6789"};
    // The other two must stay because their names do not fit: one has a letter before the process
    // id, the other does not belong to a view's document.
    const std::vector<std::string> kept{"view64.json.tmp." + liveId + ".7",  // a live process may still be writing
                                        "view64.json.tmp.x" + deadId + ".1", "notes.tmp." + deadId + ".1"};
    for (const auto& name : gone) std::ofstream(folder + name) << "{";
    for (const auto& name : kept) std::ofstream(folder + name) << "{";

    // The value is new, so the document has to be saved, and it is this save that clears the
    // leftovers.
    ASSERT_EQ(st::SetValue(kRoot, kView, kKey, "n", st::Value::Number(1)), st::kOk);
    for (const auto& name : gone) EXPECT_FALSE(fs::exists(folder + name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder + name)) << name;
}

// A value set to what it already is changes nothing on disk: the document is not rewritten.
TEST(SettingsDocument, AnUnchangedValueLeavesTheDocumentAlone) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(kRoot, kView, kKey), st::kOk);
    ASSERT_EQ(st::SetValue(kRoot, kView, kKey, "n", st::Value::Number(7)), st::kOk);
    ASSERT_EQ(st::SetValue(kRoot, kView, kKey, "t", st::Value::Text("same")), st::kOk);
    const std::string path = st::DocumentPath(kRoot, kView);
    // A save puts a new file in place by renaming, which changes the inode number. An equal number
    // before and after therefore means that nothing was written.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(st::SetValue(kRoot, kView, kKey, "n", st::Value::Number(7)), st::kOk);
    // Value names ignore case: "N" finds the existing "n". Were it a separate value, the document
    // would have been rewritten.
    EXPECT_EQ(st::SetValue(kRoot, kView, kKey, "N", st::Value::Number(7)), st::kOk);
    EXPECT_EQ(st::SetValue(kRoot, kView, kKey, "t", st::Value::Text("same")), st::kOk);
    EXPECT_EQ(st::CreateKey(kRoot, kView, kKey), st::kOk);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten";
    // The same bytes under another type are a change.
    EXPECT_EQ(st::SetValue(kRoot, kView, kKey, "t", st::Value{st::ValueType::ExpandString, st::Value::Text("same").data}),
              st::kOk);
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The old file still exists while its replacement is written, so the two cannot share an inode
    // number.
    EXPECT_NE(after.st_ino, before.st_ino);
}

// The document is replaced by the one atomic writer every file goes through (which syncs the
// folder after its rename), and keeps the mode it had.
TEST(SettingsDocument, SavesGoThroughTheAtomicWriterAndKeepTheMode) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(kRoot, kView, kKey), st::kOk);
    const std::string path = st::DocumentPath(kRoot, kView);
    // The variable has the same name as the namespace alias, but a name before :: is looked up
    // only among namespaces, types and templates, so st::SetValue below still means the namespace.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // 0640 differs from the 0600 a new document gets, so finding it after the save shows that the
    // mode was carried over from the old file.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    std::vector<std::string> targets;
    // The hook notes where each rename is headed and returns true; the save must still succeed
    // with it in place.
    linuxhost::SetBeforeRenameHookForTest([&](const std::string&, const std::string& target) {
        targets.push_back(target);
        return true;
    });
    const int rc = st::SetValue(kRoot, kView, kKey, "n", st::Value::Number(1));
    // The hook refers to a local vector, so it is removed before the first check that could end
    // the test. That is why the result is kept in rc and compared only afterwards.
    linuxhost::SetBeforeRenameHookForTest(nullptr);
    EXPECT_EQ(rc, st::kOk);
    // Exactly one rename, aimed at the document itself.
    EXPECT_EQ(targets, std::vector<std::string>{path});
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Links planted at the names a writer of this process might use are never written through.
TEST(SettingsDocument, LinksAtGuessedTemporaryNamesAreNotWrittenThrough) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(kRoot, kView, kKey), st::kOk);
    const std::string path = st::DocumentPath(kRoot, kView);
    const std::string victim = reg.Folder() + "/victim";
    std::ofstream(victim) << "precious";
    const std::string pid = std::to_string(::getpid());
    // Plants links at the plain name with this process's id and at the first two counter values.
    // Opening one of these names without care would empty or overwrite the victim file.
    for (const std::string& guess : {path + ".tmp." + pid, path + ".tmp." + pid + ".0", path + ".tmp." + pid + ".1"})
        fs::create_symlink(victim, guess);
    EXPECT_EQ(st::SetValue(kRoot, kView, kKey, "n", st::Value::Number(3)), st::kOk);
    std::ifstream in(victim);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "precious");
    // Had a planted link been renamed into place, the document would now be a link to the victim.
    EXPECT_FALSE(fs::is_symlink(path));
}

}  // namespace

