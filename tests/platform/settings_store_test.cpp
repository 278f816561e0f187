/*
 * Drives the settings store through its public calls and checks the JSON documents it leaves on
 * disk. The tests that touch stored keys begin with a TempRegistry, whose folders are where the
 * two roots resolve, and then make a key, because SetValue does not create one. What was written
 * is checked by status code, by reading it back through the store, or by parsing the document
 * directly. Several tests replace the document behind the store's back, so they depend on the
 * store reading the file again at the next call. Environment variables are the one thing changed
 * outside those folders, and they are put back.
 */
#include "platform/settings/settings_store.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temp_registry.h"

namespace st = linuxhost::settings;

namespace {

// Four parts deep, so creating it must also make three parents. DocumentIsReadableJson uses this
// exact string as a JSON member name, so the store has to save the spelling given to CreateKey.
constexpr const char* kKey = "SOFTWARE\\Halvik\\Sentara\\Video";

// A file that cannot be opened gives an empty string, not an error. A missing document therefore
// shows up as a failed comparison or as a JSON parse exception in the caller.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(SettingsStore, RootsMoveUnderRegistryDir) {
    TempRegistry reg;
    EXPECT_EQ(st::RootFolder(st::Root::LocalMachine), reg.LocalMachineFolder());
    EXPECT_EQ(st::RootFolder(st::Root::CurrentUser), reg.CurrentUserFolder());
    EXPECT_EQ(st::DocumentPath(st::Root::CurrentUser, st::View::View32), reg.CurrentUserFolder() + "/view32.json");
}

// Runs without a TempRegistry because it needs the override variable unset. Only the CurrentUser
// root follows XDG_CONFIG_HOME; LocalMachine keeps its fixed folder under /etc.
TEST(SettingsStore, DefaultRootsFollowXdgConfigHome) {
    const char* old = std::getenv("HALVIK_REGISTRY_DIR");
    // The value is copied because the pointer from getenv may no longer be valid once the
    // environment changes. Afterwards the pointer itself only tells whether the variable was set.
    std::string saved = old ? old : "";
    ::unsetenv("HALVIK_REGISTRY_DIR");
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_CONFIG_HOME", "/nonexistent/cfg", 1);
    // EXPECT rather than ASSERT: a mismatch must not leave the function before the variables are
    // restored, or later tests in this process would inherit the changed environment.
    EXPECT_EQ(st::RootFolder(st::Root::CurrentUser), "/nonexistent/cfg/Halvik/registry");
    EXPECT_EQ(st::RootFolder(st::Root::LocalMachine), "/etc/halvik/registry");
    // A variable that was absent is removed again, not set to an empty string, since getenv tells
    // the two apart.
    if (oldXdg) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
    if (old) ::setenv("HALVIK_REGISTRY_DIR", saved.c_str(), 1);
}

TEST(SettingsStore, CreateKeyMakesParentsAndOpensWithoutRegardToCase) {
    TempRegistry reg;
    EXPECT_EQ(st::OpenKey(st::Root::LocalMachine, st::View::View64, kKey), st::kNotFound);
    ASSERT_EQ(st::CreateKey(st::Root::LocalMachine, st::View::View64, kKey), st::kOk);
    EXPECT_EQ(st::OpenKey(st::Root::LocalMachine, st::View::View64, "software\\HALVIK\\sentara\\video"), st::kOk);
    // This parent was never created by name; it exists because CreateKey filled in the path above
    // the key.
    EXPECT_EQ(st::OpenKey(st::Root::LocalMachine, st::View::View64, "SOFTWARE\\Halvik"), st::kOk);
    // Each pair of root and view is its own tree. The key made in LocalMachine View64 must not
    // show in View32, nor under CurrentUser.
    EXPECT_EQ(st::OpenKey(st::Root::LocalMachine, st::View::View32, kKey), st::kNotFound);
    EXPECT_EQ(st::OpenKey(st::Root::CurrentUser, st::View::View64, kKey), st::kNotFound);
    std::vector<std::string> subkeys;
    // The lookup ignores case, but the child comes back spelled as it was created. Only the direct
    // child's own part is returned, so neither "Video" nor a full path is in the list.
    ASSERT_EQ(st::EnumSubkeys(st::Root::LocalMachine, st::View::View64, "software\\halvik", subkeys), st::kOk);
    EXPECT_EQ(subkeys, std::vector<std::string>{"Sentara"});
}

TEST(SettingsStore, ValuesKeepTypeAndBytes) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(st::Root::CurrentUser, st::View::View64, kKey), st::kOk);
    // Holds a zero byte, 0xFF and both sides of the sign boundary (0x7F, 0x80), so a text
    // conversion or a signed char slip would change the result.
    const uint8_t raw[] = {0x00, 0xFF, 0x10, 0x7F, 0x80};
    ASSERT_EQ(st::SetValue(st::Root::CurrentUser, st::View::View64, kKey, "Text", st::Value::Text("-7")), st::kOk);
    // Four different bytes make the byte order visible: 0x01020304 must come back as 4, 3, 2, 1,
    // least significant byte first.
    ASSERT_EQ(st::SetValue(st::Root::CurrentUser, st::View::View64, kKey, "Word", st::Value::Number(0x01020304)), st::kOk);
    ASSERT_EQ(st::SetValue(st::Root::CurrentUser, st::View::View64, kKey, "Bytes", st::Value::Bytes(raw, sizeof raw)), st::kOk);
    // Text holding a zero byte and invalid UTF-8 keeps its bytes too.
    st::Value odd{st::ValueType::String, {'a', 0, 0xC3}};
    // 0xC3 opens a two-byte UTF-8 sequence that is never completed. JSON strings must be valid
    // UTF-8, so the store cannot simply write this data out as text.
    ASSERT_EQ(st::SetValue(st::Root::CurrentUser, st::View::View64, kKey, "Odd", odd), st::kOk);

    st::Value v;
    // The queries spell the names in another case than the writes. They also reuse one Value, so
    // each call must replace both type and data; leftovers from a longer value would fail the
    // comparison.
    ASSERT_EQ(st::QueryValue(st::Root::CurrentUser, st::View::View64, kKey, "TEXT", v), st::kOk);
    EXPECT_EQ(v.type, st::ValueType::String);
    // Two bytes for "-7": no terminating zero is stored or counted.
    EXPECT_EQ(v.data, (std::vector<uint8_t>{'-', '7'}));
    ASSERT_EQ(st::QueryValue(st::Root::CurrentUser, st::View::View64, kKey, "word", v), st::kOk);
    EXPECT_EQ(v.type, st::ValueType::DWord);
    EXPECT_EQ(v.data, (std::vector<uint8_t>{4, 3, 2, 1}));
    ASSERT_EQ(st::QueryValue(st::Root::CurrentUser, st::View::View64, kKey, "bytes", v), st::kOk);
    EXPECT_EQ(v.type, st::ValueType::Binary);
    EXPECT_EQ(v.data, std::vector<uint8_t>(raw, raw + sizeof raw));
    ASSERT_EQ(st::QueryValue(st::Root::CurrentUser, st::View::View64, kKey, "odd", v), st::kOk);
    EXPECT_EQ(v.data, odd.data);
    EXPECT_EQ(st::QueryValue(st::Root::CurrentUser, st::View::View64, kKey, "missing", v), st::kNotFound);
}

TEST(SettingsStore, DocumentIsReadableJson) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(st::Root::CurrentUser, st::View::View32, kKey), st::kOk);
    ASSERT_EQ(st::SetValue(st::Root::CurrentUser, st::View::View32, kKey, "DebugLevel", st::Value::Text("4")), st::kOk);
    ASSERT_EQ(st::SetValue(st::Root::CurrentUser, st::View::View32, kKey, "UseNuma", st::Value::Number(5)), st::kOk);
    const auto doc = nlohmann::json::parse(ReadFile(reg.CurrentUserFolder() + "/view32.json"));
    // The lookup is exact, unlike the store's own, and the document is const, so nlohmann's
    // operator[] needs the member to be present and will not insert it.
    const auto& values = doc["keys"][kKey]["values"];
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0]["name"], "DebugLevel");
    EXPECT_EQ(values[0]["type"], "REG_SZ");
    EXPECT_EQ(values[0]["text"], "4");
    EXPECT_EQ(values[1]["type"], "REG_DWORD");
    EXPECT_EQ(values[1]["dword"], 5);
}

// SetValue leaves a missing key missing. SetValueWithFallback differs: the fallback tests below
// call it without a key in the root it lands in.
TEST(SettingsStore, SetValueNeedsTheKey) {
    TempRegistry reg;
    EXPECT_EQ(st::SetValue(st::Root::CurrentUser, st::View::View64, kKey, "x", st::Value::Text("1")), st::kNotFound);
}

TEST(SettingsStore, ReplacingAValueKeepsFirstNameAndOrder) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(st::Root::CurrentUser, st::View::View64, kKey), st::kOk);
    st::SetValue(st::Root::CurrentUser, st::View::View64, kKey, "Alpha", st::Value::Text("1"));
    st::SetValue(st::Root::CurrentUser, st::View::View64, kKey, "Beta", st::Value::Text("2"));
    // Matches "Alpha" without regard to case, so it replaces entry 0 instead of adding a third.
    // The entry keeps its place and first spelling while its type goes from String to DWord.
    st::SetValue(st::Root::CurrentUser, st::View::View64, kKey, "ALPHA", st::Value::Number(3));
    std::vector<st::NamedValue> values;
    ASSERT_EQ(st::EnumValues(st::Root::CurrentUser, st::View::View64, kKey, values), st::kOk);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "Alpha");
    EXPECT_EQ(values[0].value.type, st::ValueType::DWord);
    EXPECT_EQ(values[1].name, "Beta");
}

TEST(SettingsStore, DeleteValueAndKey) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(st::Root::CurrentUser, st::View::View64, kKey), st::kOk);
    st::SetValue(st::Root::CurrentUser, st::View::View64, kKey, "A", st::Value::Text("1"));
    EXPECT_EQ(st::DeleteValue(st::Root::CurrentUser, st::View::View64, kKey, "a"), st::kOk);
    // Deleting a value that is already gone is reported as kNotFound, not as success.
    EXPECT_EQ(st::DeleteValue(st::Root::CurrentUser, st::View::View64, kKey, "a"), st::kNotFound);
    // A key with subkeys stays, as in the registry.
    EXPECT_EQ(st::DeleteKey(st::Root::CurrentUser, st::View::View64, "SOFTWARE\\Halvik"), st::kAccessDenied);
    EXPECT_EQ(st::DeleteKey(st::Root::CurrentUser, st::View::View64, kKey), st::kOk);
    EXPECT_EQ(st::OpenKey(st::Root::CurrentUser, st::View::View64, kKey), st::kNotFound);
    // Removing the leaf does not prune upwards: the parent still opens although it now has neither
    // values nor subkeys.
    EXPECT_EQ(st::OpenKey(st::Root::CurrentUser, st::View::View64, "SOFTWARE\\Halvik\\Sentara"), st::kOk);
}

// Space (0x20) and '-' (0x2D) are both lower than the backslash (0x5C). In sorted order the entry
// after "Video" is therefore "Video 2", and a subkey check that looked only at the next entry
// would take "Video" for empty.
TEST(SettingsStore, KeyWithSubkeysStaysWhenASiblingSortsBetween) {
    TempRegistry reg;
    // "Video 2" and "Video-old" sort between "Video" and "Video\Sub".
    for (const char* key : {"SOFTWARE\\Video\\Sub", "SOFTWARE\\Video 2", "SOFTWARE\\Video-old"}) {
        ASSERT_EQ(st::CreateKey(st::Root::CurrentUser, st::View::View64, key), st::kOk);
    }
    EXPECT_EQ(st::DeleteKey(st::Root::CurrentUser, st::View::View64, "software\\video"), st::kAccessDenied);
    EXPECT_EQ(st::OpenKey(st::Root::CurrentUser, st::View::View64, "SOFTWARE\\Video"), st::kOk);
    EXPECT_EQ(st::DeleteKey(st::Root::CurrentUser, st::View::View64, "SOFTWARE\\Video 2"), st::kOk);
}

TEST(SettingsStore, HandWrittenWordKeepsItsNamedType) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(st::Root::CurrentUser, st::View::View64, kKey), st::kOk);
    const std::string path = st::DocumentPath(st::Root::CurrentUser, st::View::View64);
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the store reads it. The doubled backslashes are JSON escapes for
        // single ones.
        std::ofstream(path) << R"({"keys":{"SOFTWARE\\Halvik\\Sentara\\Video":{"values":[)"
                               R"({"name":"Q","type":11,"dword":7},{"name":"E","type":"REG_EXPAND_SZ","dword":1}]}}})";
    }
    st::Value v;
    ASSERT_EQ(st::QueryValue(st::Root::CurrentUser, st::View::View64, kKey, "Q", v), st::kOk);
    EXPECT_EQ(v.type, st::ValueType::QWord);
    // The named type is kept, but the data comes from the "dword" member and stays four bytes long
    // even for a QWord: 7 gives 7, 0, 0, 0.
    EXPECT_EQ(v.data, (std::vector<uint8_t>{7, 0, 0, 0}));
    ASSERT_EQ(st::QueryValue(st::Root::CurrentUser, st::View::View64, kKey, "E", v), st::kOk);
    EXPECT_EQ(v.type, st::ValueType::ExpandString);
}

TEST(SettingsStore, WriteFallsBackToCurrentUserWhenLocalMachineIsUnwritable) {
    TempRegistry reg;
    reg.BlockLocalMachine();
    EXPECT_FALSE(st::CanWrite(st::Root::LocalMachine, st::View::View64));
    EXPECT_EQ(st::CreateKey(st::Root::LocalMachine, st::View::View64, kKey), st::kAccessDenied);
    // Starts as the root that must not be chosen, so the check below passes only if the call
    // really stored its answer here.
    st::Root landed = st::Root::LocalMachine;
    // The key was never created under CurrentUser, so the fallback has to make it before it can
    // set the value.
    ASSERT_EQ(st::SetValueWithFallback(st::View::View64, kKey, "V", st::Value::Text("x"), &landed), st::kOk);
    EXPECT_EQ(landed, st::Root::CurrentUser);
    st::Value v;
    EXPECT_EQ(st::QueryValue(st::Root::CurrentUser, st::View::View64, kKey, "v", v), st::kOk);
}

TEST(SettingsStore, WriteLandsInLocalMachineWhenWritable) {
    TempRegistry reg;
    st::Root landed = st::Root::CurrentUser;
    // With both roots writable, LocalMachine is preferred; CurrentUser is only the second choice.
    ASSERT_EQ(st::SetValueWithFallback(st::View::View64, kKey, "V", st::Value::Text("x"), &landed), st::kOk);
    EXPECT_EQ(landed, st::Root::LocalMachine);
}

TEST(SettingsStore, DamagedDocumentIsNeitherReadNorOverwritten) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(st::Root::CurrentUser, st::View::View64, kKey), st::kOk);
    const std::string path = st::DocumentPath(st::Root::CurrentUser, st::View::View64);
    { std::ofstream(path) << "{ not json"; }
    // A reader sees a document that does not parse as one without the key.
    EXPECT_EQ(st::OpenKey(st::Root::CurrentUser, st::View::View64, kKey), st::kNotFound);
    // A writer gets kBadStore instead. Treating the document as empty here would save a new one
    // over text a person could still repair.
    EXPECT_EQ(st::CreateKey(st::Root::CurrentUser, st::View::View64, kKey), st::kBadStore);
    EXPECT_EQ(ReadFile(path), "{ not json");
}

TEST(SettingsStore, WritesLeaveNoTemporaryFiles) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(st::Root::CurrentUser, st::View::View64, kKey), st::kOk);
    for (int i = 0; i < 5; ++i) st::SetValue(st::Root::CurrentUser, st::View::View64, kKey, "n", st::Value::Number(i));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(reg.CurrentUserFolder())) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted first. The lock file stays between
    // writes, and there is no view32.json because only View64 was written.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".lock", "view64.json"}));
}

TEST(SettingsStore, ConcurrentWritersFromThreadsAndProcessesLoseNothing) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(st::Root::CurrentUser, st::View::View64, kKey), st::kOk);
    constexpr int kPerWriter = 15;
    // Forked before any thread starts: a child gets only the calling thread, so a lock held by
    // another thread at that moment would never be released in it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips the TempRegistry destructor and the rest of the
    // test run. It asserts nothing itself; a write it loses shows in the final count.
    if (child == 0) {
        for (int i = 0; i < kPerWriter; ++i) {
            st::SetValue(st::Root::CurrentUser, st::View::View64, kKey, "proc" + std::to_string(i), st::Value::Number(i));
        }
        ::_exit(0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerWriter; ++i) {
                // Names run from "t0_0" to "t2_14" and never collide with each other or with
                // "proc0" to "proc14", so no write replaces another.
                st::SetValue(st::Root::CurrentUser, st::View::View64, kKey,
                             "t" + std::to_string(t) + "_" + std::to_string(i), st::Value::Number(i));
            }
        });
    }
    for (auto& th : threads) th.join();
    int status = 0;
    // Both the threads and the child must be finished before counting, or writes still under way
    // would look lost.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::vector<st::NamedValue> values;
    ASSERT_EQ(st::EnumValues(st::Root::CurrentUser, st::View::View64, kKey, values), st::kOk);
    // Three threads and one process with 15 names each make 60. If two writers saved over the same
    // earlier document, one value would vanish and the count would fall short.
    EXPECT_EQ(values.size(), 4u * kPerWriter);
}

TEST(SettingsStore, NameThatIsNotUtf8IsRefusedAndTheDocumentKept) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(st::Root::CurrentUser, st::View::View64, kKey), st::kOk);
    const std::string path = st::DocumentPath(st::Root::CurrentUser, st::View::View64);
    const std::string before = ReadFile(path);
    // The byte 0xFF never occurs in UTF-8. Data with such bytes is accepted, as
    // ValuesKeepTypeAndBytes shows, but a name is refused before anything is written.
    EXPECT_EQ(st::SetValue(st::Root::CurrentUser, st::View::View64, kKey, "bad\xff", st::Value::Text("1")),
              st::kInvalidParameter);
    EXPECT_EQ(ReadFile(path), before);
}

TEST(SettingsStore, NormalizeKeyPathDropsEmptyParts) {
    // Leading, doubled and trailing separators all go, while the letter case is left alone.
    EXPECT_EQ(st::NormalizeKeyPath("\\SOFTWARE\\\\Halvik\\"), "SOFTWARE\\Halvik");
    EXPECT_EQ(st::NormalizeKeyPath(""), "");
}
