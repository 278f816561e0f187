/*
 * Checks how configuration objects look up, convert and store values in a settings store that has
 * a machine root and a user root, each with a 64-bit and a 32-bit view. Most tests put raw values
 * into the store and read them through a configuration object, or write through the object and
 * inspect the stored bytes. A lookup takes the 64-bit view first, and within a view the machine
 * key, using the user key only if the machine key is missing. Each test that touches the store
 * declares its TempRegistry first, so that it outlives the configuration objects.
 */
#include "misc/files/properties.h"

#include <clocale>

#include <gtest/gtest.h>

#include "platform/settings/settings_store.h"
#include "temp_registry.h"
#include "row_names.h"

namespace st = linuxhost::settings;

namespace {

constexpr const char* kVideo = "SOFTWARE\\Halvik\\Sentara\\Video";

// ASSERT_EQ returns from the enclosing function, which must be void. A failure here marks the test
// as failed but does not stop it, so the caller runs on without the value.
void Put(st::Root root, st::View view, const std::string& key, const std::string& name, const st::Value& value) {
    ASSERT_EQ(st::CreateKey(root, view, key), st::kOk);
    ASSERT_EQ(st::SetValue(root, view, key, name, value), st::kOk);
}

// Every failing status becomes an empty optional, so a missing key and a missing value look the
// same to the caller.
std::optional<st::Value> Get(st::Root root, st::View view, const std::string& key, const std::string& name) {
    st::Value v;
    if (st::QueryValue(root, view, key, name, v) != st::kOk) return std::nullopt;
    return v;
}

bool KeyExists(st::Root root, st::View view, const std::string& key) { return st::OpenKey(root, view, key) == st::kOk; }

}  // namespace

// The view is the outer choice and the root the inner one: the user key of the 64-bit view beats
// the machine key of the 32-bit view.
TEST(Properties, CurrentUserOfTheFirstViewWinsWhenLocalMachineKeyIsMissing) {
    TempRegistry reg;
    Put(st::Root::CurrentUser, st::View::View64, kVideo, "Value", st::Value::Text("from-user-64"));
    Put(st::Root::LocalMachine, st::View::View32, kVideo, "Value", st::Value::Text("from-machine-32"));
    properties::ReadOnlyConfig config(kVideo);
    EXPECT_EQ(config.GetString("Value", "default"), "from-user-64");
}

// The machine key has no values, yet because it exists it is the one used for its view. The user
// value beside it is skipped, and the search goes on in the 32-bit view.
TEST(Properties, OpenLocalMachineKeyHidesCurrentUserOfTheSameView) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(st::Root::LocalMachine, st::View::View64, kVideo), st::kOk);
    Put(st::Root::CurrentUser, st::View::View64, kVideo, "Value", st::Value::Text("user-64"));
    properties::ReadOnlyConfig config(kVideo);
    EXPECT_EQ(config.GetString("Value", "default"), "default");
    Put(st::Root::LocalMachine, st::View::View32, kVideo, "Value", st::Value::Text("machine-32"));
    // The value was added after the object was built and after a first read, so the search is made
    // anew for each call.
    EXPECT_EQ(config.GetString("Value", "default"), "machine-32");
}

// In mode 0 a read that misses returns the default and creates the key, but does not store the
// default as a value.
TEST(Properties, ReadWriteGetIntCreatesTheKeyPathOnAMissingValue) {
    TempRegistry reg;
    properties::ReadWriteConfig config(kVideo, 0);
    EXPECT_EQ(config.GetInt("UseNuma", 5), 5);
    EXPECT_TRUE(KeyExists(st::Root::LocalMachine, st::View::View64, kVideo));
    EXPECT_FALSE(Get(st::Root::LocalMachine, st::View::View64, kVideo, "UseNuma"));
}

// Monitor paths are exempt from the key creation that mode 0 does on a miss. The path is written
// in mixed case to show that the exemption ignores case, and the getters for int, text and
// unsigned are each tried.
TEST(Properties, MonitorSubtreeIsNeverCreatedByReads) {
    TempRegistry reg;
    const std::string monitor = "software\\HALVIK\\Sentara\\Video\\MonitorX\\Sub";
    properties::ReadWriteConfig config(monitor, 0);
    EXPECT_EQ(config.GetInt("x", 3), 3);
    EXPECT_EQ(config.GetString("y", "d"), "d");
    EXPECT_EQ(config.GetUInt("z", 9u), 9u);
    EXPECT_FALSE(KeyExists(st::Root::LocalMachine, st::View::View64, monitor));
    EXPECT_FALSE(KeyExists(st::Root::CurrentUser, st::View::View64, monitor));
    // Mode 1 always creates; other modes never.
    properties::ReadWriteConfig always(monitor, 1);
    always.GetInt("x", 0);
    // This is the path that mode 0 left alone above, so mode 1 overrides the monitor exemption.
    EXPECT_TRUE(KeyExists(st::Root::LocalMachine, st::View::View64, monitor));
    properties::ReadWriteConfig never("SOFTWARE\\Other", 2);
    never.GetInt("x", 0);
    EXPECT_FALSE(KeyExists(st::Root::LocalMachine, st::View::View64, "SOFTWARE\\Other"));
}

struct MonitorRow {
    const char* path;
    bool monitor;
};
class MonitorPath : public testing::TestWithParam<MonitorRow> {};
// The check compares leading characters, not whole path components: a last component of "Monitors"
// still counts, while "Monito", one character short, and the empty path do not.
TEST_P(MonitorPath, PrefixWithoutRegardToCase) {
    EXPECT_EQ(properties::IsMonitorKeyPath(GetParam().path), GetParam().monitor) << GetParam().path;
}
INSTANTIATE_TEST_SUITE_P(Table, MonitorPath,
                         testing::Values(MonitorRow{"SOFTWARE\\Halvik\\Sentara\\Video\\Monitor", true},
                                         MonitorRow{"software\\halvik\\sentara\\video\\monitor\\1", true},
                                         MonitorRow{"SOFTWARE\\Halvik\\Sentara\\Video\\Monitors", true},
                                         MonitorRow{"SOFTWARE\\Halvik\\Sentara\\Video", false},
                                         MonitorRow{"SOFTWARE\\Halvik\\Sentara\\Video\\Monito", false},
                                         MonitorRow{"", false}),
                         testrows::NameBy(&MonitorRow::path));

// Integers are stored as text: -7 becomes the two bytes '-' and '7'. With no zero at the end, a
// reader has to take the length from the size of the data.
TEST(Properties, SetIntStoresDecimalTextWithoutTerminatingZero) {
    TempRegistry reg;
    properties::ReadWriteConfig config(kVideo);
    ASSERT_TRUE(config.SetInt("Number", -7));
    const auto v = Get(st::Root::LocalMachine, st::View::View64, kVideo, "Number");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, st::ValueType::String);
    EXPECT_EQ(v->data, (std::vector<uint8_t>{'-', '7'}));
    EXPECT_EQ(config.GetInt("Number", 0), -7);
}

// The word's first byte is 5, which is a control character and not the digit '5'. GetInt parses
// text, finds no number and gives 0, not the default, because the value does exist. GetUInt takes
// the same bytes as a binary number and gets 5.
TEST(Properties, GetIntOfAWordReadsItsRawBytesAsText) {
    TempRegistry reg;
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "Word", st::Value::Number(5));
    properties::ReadOnlyConfig config(kVideo);
    EXPECT_EQ(config.GetInt("Word", 42), 0);
    EXPECT_EQ(config.GetUInt("Word", 42), 5u);
}

// Up to four bytes are read with the lowest first, and absent ones count as zero: 01 02 becomes
// 0x0201. Five bytes do not fit, so the default is returned, not a truncated number.
TEST(Properties, GetUIntReadsTheFirstRawBytes) {
    TempRegistry reg;
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "Short", st::Value::Bytes("\x01\x02", 2));
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "Long", st::Value::Bytes("\x01\x02\x03\x04\x05", 5));
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "Text", st::Value::Text("12"));
    properties::ReadOnlyConfig config(kVideo);
    EXPECT_EQ(config.GetUInt("Short", 7), 0x0201u);
    EXPECT_EQ(config.GetUInt("Long", 7), 7u);
    EXPECT_EQ(config.GetUInt("Text", 7), 0x3231u);  // the characters '1' '2'
    EXPECT_EQ(config.GetUInt("Missing", 7), 7u);
}

// The default stands for a missing or empty value, not for a bad one. "abc" therefore reads as 0,
// and "12abc" as 12 because parsing stops at the first character that is not a digit.
TEST(Properties, TextsThatDoNotStartWithANumberReadAsZero) {
    TempRegistry reg;
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "T", st::Value::Text("abc"));
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "N", st::Value::Text("12abc"));
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "Empty", st::Value::Text(""));
    properties::ReadOnlyConfig config(kVideo);
    EXPECT_EQ(config.GetInt("T", 9), 0);
    EXPECT_EQ(config.GetDouble("T", 9.0), 0.0);
    EXPECT_EQ(config.GetInt("N", 9), 12);
    EXPECT_EQ(config.GetInt("Empty", 9), 9);  // an empty value reads as missing
    EXPECT_EQ(config.GetString("Empty", "d"), "d");
}

// The limit is inclusive: one digit, a point and 14 zeros make 16 bytes and are read. One more
// zero makes 17, and the default comes back although the text is a valid number.
TEST(Properties, GetDoubleRefusesTextsOverSixteenBytes) {
    TempRegistry reg;
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "Short", st::Value::Text("2.5"));
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "Sixteen", st::Value::Text("1.00000000000000"));
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "Long", st::Value::Text("1.000000000000000"));
    properties::ReadOnlyConfig config(kVideo);
    EXPECT_EQ(config.GetDouble("Short", -1), 2.5);
    EXPECT_EQ(config.GetDouble("Sixteen", -1), 1.0);
    EXPECT_EQ(config.GetDouble("Long", -1), -1.0);
}

// Under a locale with a decimal comma, a parser that follows the locale would stop at the point
// and read "2.5" as 2.
TEST(Properties, GetDoubleReadsAPointWhateverTheProcessLocale) {
    TempRegistry reg;
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "D", st::Value::Text("2.5"));
    // The returned pointer may be overwritten by the next setlocale call, so the name is copied
    // into a string.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char* comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
        // setlocale returns null and changes nothing when a locale is not installed. The first one
        // that works stays active for the read below.
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    }
    properties::ReadOnlyConfig config(kVideo);
    const double value = config.GetDouble("D", -1);
    // The old locale is restored before the skip and the check, so that neither outcome leaves
    // later tests running under the changed one.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ(value, 2.5) << comma;
}

// The digits after the sixth are lost on writing: 3.14159265 is stored as "3.14159", and reading
// gives back 3.14159.
TEST(Properties, SetDoubleWritesSixSignificantDigits) {
    TempRegistry reg;
    properties::ReadWriteConfig config(kVideo);
    ASSERT_TRUE(config.m_writeKey.SetDouble("Pi", 3.14159265));
    EXPECT_EQ(config.GetString("Pi", ""), "3.14159");
    EXPECT_DOUBLE_EQ(config.m_key.GetDouble("Pi", 0), 3.14159);
}

// A 40-character name is cut to its first 29 characters and so finds the value stored under the
// short name. Names that agree in those 29 characters thus refer to the same value.
TEST(Properties, BinaryNamesAreCutToTwentyNineCharacters) {
    TempRegistry reg;
    const std::string longName(40, 'n');
    const std::string shortName(29, 'n');
    Put(st::Root::LocalMachine, st::View::View64, kVideo, shortName, st::Value::Bytes("\xAA\xBB", 2));
    properties::ReadOnlyConfig config(kVideo);
    const auto bytes = config.GetBinary(longName);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_FALSE(config.GetBinary("absent"));
}

// The buffer must match the four stored bytes exactly. A larger buffer is refused just like a
// smaller one, so success means that the whole buffer was filled.
TEST(Properties, ReadBinaryNeedsTheExactSize) {
    TempRegistry reg;
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "B", st::Value::Bytes("\x01\x02\x03\x04", 4));
    properties::ReadOnlyConfig config(kVideo);
    uint8_t eight[8] = {};
    EXPECT_FALSE(config.ReadBinary("B", eight, sizeof eight));
    uint8_t four[4] = {};
    EXPECT_TRUE(config.ReadBinary("B", four, sizeof four));
    EXPECT_EQ(four[3], 4);
    uint8_t two[2] = {};
    EXPECT_FALSE(config.ReadBinary("B", two, sizeof two));
}

// The value exists only in the 32-bit view. ReadBinary does not go on to that view, while
// GetBinary does, so the two can disagree about the same name.
TEST(Properties, ReadBinaryAsksThePrimaryLocationOnly) {
    TempRegistry reg;
    Put(st::Root::LocalMachine, st::View::View32, kVideo, "B", st::Value::Bytes("\x01\x02", 2));
    properties::ReadOnlyConfig config(kVideo);
    uint8_t two[2] = {};
    EXPECT_FALSE(config.ReadBinary("B", two, sizeof two));
    EXPECT_TRUE(config.GetBinary("B"));
}

// An engaged but empty map means that a key was found without values; an empty optional means that
// no location has the key. The key here sits in the user root of the 32-bit view, so the search
// reaches that far.
TEST(Properties, GetValuesOfEmptyKeyIsEngagedAndOfMissingKeyIsEmpty) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(st::Root::CurrentUser, st::View::View32, kVideo), st::kOk);
    properties::ReadOnlyConfig config(kVideo);
    const auto values = config.GetValues();
    ASSERT_TRUE(values);
    EXPECT_TRUE(values->empty());
    properties::ReadOnlyConfig missing("SOFTWARE\\Nowhere");
    EXPECT_FALSE(missing.GetValues());
    EXPECT_FALSE(missing.IsOpen());
}

// Both views have the key, but only the values of the first one found are returned, so "B" is
// absent: locations are not merged. The number 0x41 starts with the byte for 'A' followed by
// zeros, which reads as the text "A".
TEST(Properties, GetValuesTakesOneLocationAndReadsTextsToTheFirstZero) {
    TempRegistry reg;
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "A", st::Value::Text("1"));
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "W", st::Value::Number(0x41));
    Put(st::Root::LocalMachine, st::View::View32, kVideo, "B", st::Value::Text("2"));
    properties::ReadOnlyConfig config(kVideo);
    const auto values = config.GetValues();
    ASSERT_TRUE(values);
    EXPECT_EQ(*values, (properties::ValueMap{{"A", "1"}, {"W", "A"}}));
}

// With the machine root blocked, the write moves to the user root but stays in the 64-bit view.
// The read then finds it, as there is no machine key to hide it.
TEST(Properties, WritesGoToTheFirstViewAndFallBackToTheCurrentUser) {
    TempRegistry reg;
    reg.BlockLocalMachine();
    properties::ReadWriteConfig config(kVideo);
    ASSERT_TRUE(config.SetString("Name", "value"));
    EXPECT_TRUE(Get(st::Root::CurrentUser, st::View::View64, kVideo, "Name"));
    EXPECT_FALSE(Get(st::Root::CurrentUser, st::View::View32, kVideo, "Name"));
    EXPECT_EQ(config.GetString("Name", ""), "value");
    EXPECT_TRUE(config.m_writeKey.SetDWord("Word", 7));
    EXPECT_EQ(config.GetUInt("Word", 0), 7u);
}

// With both roots blocked, each write reports failure through its return value, and a read still
// answers with the default.
TEST(Properties, WritesFailWhenNoRootTakesTheKey) {
    TempRegistry reg;
    reg.BlockLocalMachine();
    reg.BlockCurrentUser();
    properties::ReadWriteConfig config(kVideo);
    EXPECT_FALSE(config.CreateKey());
    EXPECT_FALSE(config.SetInt("N", 1));
    EXPECT_FALSE(config.SetString("S", "x"));
    EXPECT_FALSE(config.m_writeKey.SetDWord("W", 1));
    EXPECT_EQ(config.GetInt("N", 9), 9);
}

TEST(Properties, DeleteValueTriesPrimaryThenFallback) {
    TempRegistry reg;
    Put(st::Root::LocalMachine, st::View::View32, kVideo, "Old", st::Value::Text("1"));
    properties::ReadWriteConfig config(kVideo);
    // The value exists only in the 32-bit view, so success here means that the delete went past
    // the 64-bit one. The second call finds nothing left in either and returns false.
    EXPECT_TRUE(config.m_writeKey.DeleteValue("Old"));
    EXPECT_FALSE(Get(st::Root::LocalMachine, st::View::View32, kVideo, "Old"));
    EXPECT_FALSE(config.m_writeKey.DeleteValue("Old"));
}

TEST(Properties, SettingsWrittenElsewhereAreSeenByTheNextRead) {
    TempRegistry reg;
    // The object is built before the key exists, so a lookup settled in the constructor would keep
    // returning the default.
    properties::ReadOnlyConfig config(kVideo);
    EXPECT_EQ(config.GetInt("Later", 1), 1);
    EXPECT_FALSE(KeyExists(st::Root::LocalMachine, st::View::View64, kVideo));  // reads never create
    Put(st::Root::CurrentUser, st::View::View64, kVideo, "Later", st::Value::Text("2"));
    EXPECT_EQ(config.GetInt("Later", 1), 2);
}

TEST(Properties, RegistryBackendKeepsItsHandleAndRecreatesOnWrite) {
    TempRegistry reg;
    properties::internal::PolymorphicAgregator<properties::internal::Registry> backend(
        properties::internal::Registry(Platform::KEY_WOW64_64KEY, Platform::RootKey::Null));
    auto key = backend.OpenKey(kVideo);
    // The path has not been created by this test, so an open result means that OpenKey made the
    // key itself.
    ASSERT_TRUE(key->IsOpen());
    EXPECT_TRUE(key->SetInt("N", 12));
    EXPECT_EQ(key->GetInt("N", 0), 12);
    // The key deleted behind the view's back is made again by the next write.
    ASSERT_TRUE(backend.DeleteKey(kVideo));
    EXPECT_TRUE(key->SetString("S", "x"));
    EXPECT_TRUE(KeyExists(st::Root::LocalMachine, st::View::View64, kVideo));
    // Opening a missing key read-only still returns an object. It reports itself as not open and
    // answers reads with the default, so the caller has to ask IsOpen and not compare the pointer
    // with null.
    auto readOnly = backend.OpenReadOnlyKey("SOFTWARE\\Missing");
    EXPECT_FALSE(readOnly->IsOpen());
    EXPECT_EQ(readOnly->GetInt("x", 4), 4);
    const auto values = readOnly->GetValues();
    ASSERT_TRUE(values);  // the registry backend always gives a map
    EXPECT_TRUE(values->empty());
    EXPECT_TRUE(backend.GetText().empty());
}

// StoreBinary obtains a serializer from the producer, lets it fill a byte vector and stores the
// result as a binary value. This serializer writes the name it is given, so finding the bytes of
// "Blob" shows that the value name was passed through.
TEST(Properties, StoreBinaryWritesWhatTheSerializerFills) {
    TempRegistry reg;
    struct Serializer : properties::IBinarySerializer {
        void Serialize(const std::string& name, std::vector<uint8_t>& out) override { out.assign(name.begin(), name.end()); }
    };
    struct Producer : properties::IBinaryProducer {
        std::shared_ptr<properties::IBinarySerializer> CreateSerializer(const std::string&) override {
            return std::make_shared<Serializer>();
        }
    };
    properties::RegistryConfig config(properties::RegistryPriorityConfig(
        properties::internal::Registry(Platform::KEY_WOW64_64KEY, Platform::RootKey::Null),
        properties::internal::Registry(Platform::KEY_WOW64_32KEY, Platform::RootKey::Null)));
    config.StoreBinary(kVideo, "Blob", std::make_shared<Producer>());
    // The 64-bit registry was given first above, which makes it the primary one, so the value is
    // expected there.
    const auto v = Get(st::Root::LocalMachine, st::View::View64, kVideo, "Blob");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, st::ValueType::Binary);
    EXPECT_EQ(v->data, (std::vector<uint8_t>{'B', 'l', 'o', 'b'}));
}

// Case is ignored in both the key path and the value name, for reading a value as well as for
// asking whether it exists.
TEST(Properties, NamesAndPathsIgnoreLetterCase) {
    TempRegistry reg;
    Put(st::Root::LocalMachine, st::View::View64, kVideo, "DebugLevel", st::Value::Text("4"));
    properties::ReadOnlyConfig config("software\\halvik\\SENTARA\\video");
    EXPECT_EQ(config.GetInt("debuglevel", 0), 4);
    EXPECT_TRUE(config.HasValue("DEBUGLEVEL"));
    EXPECT_FALSE(config.HasValue("Other"));
}
