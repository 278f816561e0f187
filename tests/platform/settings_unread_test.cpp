// Hand-edited settings documents: whatever the store cannot read stays in the document as it was
// written, through every later write, and is reported once with its key and name.
#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/settings/settings_store.h"
#include "temp_registry.h"

namespace st = linuxhost::settings;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kKey = "SOFTWARE\\Halvik\\Sentara\\Video";
// Lives in the same document as kKey, so a write here saves the file again without touching kKey's
// own entries.
constexpr const char* kOther = "SOFTWARE\\Halvik\\Other";
constexpr st::Root kRoot = st::Root::CurrentUser;
constexpr st::View kView = st::View::View64;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole document without going through the store, as an editor would. The temporary
// stream closes at the end of the statement, so the next store call reads the complete text.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Guards g_reports. Both sit at namespace scope because CollectReport is handed only the text and
// has no object to reach.
std::mutex g_reportsMutex;
std::vector<std::string> g_reports;

void CollectReport(const char* text) {
    std::lock_guard<std::mutex> lock(g_reportsMutex);
    // Makes a string of its own, so nothing here depends on the pointer once the hook has
    // returned.
    g_reports.emplace_back(text);
}

// Catches the store's reports for the life of the object.
class Reports {
public:
    // Drops what earlier tests collected before the hook goes in. SetReportHook runs under the
    // lock, and the mutex is not recursive, so it must not deliver a report from inside that call.
    Reports() {
        std::lock_guard<std::mutex> lock(g_reportsMutex);
        g_reports.clear();
        st::SetReportHook(&CollectReport);
    }
    // Removes the hook whoever installed it, so only one Reports may live at a time. Copying is
    // disabled for the same reason: destroying a copy would end the collection early.
    ~Reports() { st::SetReportHook(nullptr); }
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;

    // Reports holding every one of the pieces.
    std::vector<std::string> Matching(const std::vector<std::string>& pieces) const {
        std::lock_guard<std::mutex> lock(g_reportsMutex);
        std::vector<std::string> out;
        for (const auto& r : g_reports) {
            // Pieces are plain substrings and may stand anywhere in the report, in any order. An
            // empty piece matches every report.
            if (std::all_of(pieces.begin(), pieces.end(), [&](const std::string& p) { return r.find(p) != std::string::npos; })) {
                out.push_back(r);
            }
        }
        return out;
    }
    // One report per line, used as the message when a count is wrong.
    std::string All() const {
        std::lock_guard<std::mutex> lock(g_reportsMutex);
        std::string out;
        for (const auto& r : g_reports) out += r + "\n";
        return out;
    }
};

// One value entry the store cannot read, between two it can.
struct BadValueRow {
    // Becomes the last part of the test name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* label;
    // JSON text, pasted into the document unchanged and later parsed alone as the expected value,
    // so it must be valid JSON by itself.
    const char* entry;   // the entry as a person wrote it
    // Empty, never null, for entries without a name: the test looks at its first character to
    // decide which checks apply.
    const char* name;    // its name, when it has one
    const char* reason;  // a piece of the report
};

class UnreadValue : public testing::TestWithParam<BadValueRow> {};

TEST_P(UnreadValue, IsLeftOutOfReadsKeptThroughWritesAndReportedOnce) {
    const BadValueRow& row = GetParam();
    TempRegistry reg;
    Reports reports;
    // Lets the store set up its document before the test replaces it; the stream in WriteFile
    // would not create a missing folder.
    ASSERT_EQ(st::CreateKey(kRoot, kView, kOther), st::kOk);
    const std::string path = st::DocumentPath(kRoot, kView);
    // The row's entry lands at index 1, between "Good" and "After". That shows that reading goes
    // on past it and that later writes keep its place.
    const std::string doc = std::string(R"({"format":"halvik-registry-1","keys":{"SOFTWARE\\Halvik\\Sentara\\Video":{"values":[)") +
                            R"({"name":"Good","type":"REG_SZ","text":"kept"},)" + row.entry +
                            R"(,{"name":"After","type":"REG_DWORD","dword":9}]},"SOFTWARE\\Halvik\\Other":{"values":[]}}})";
    WriteFile(path, doc);

    std::vector<st::NamedValue> values;
    // One unreadable entry does not fail the call. It is left out, and the two values around it
    // are returned in order.
    ASSERT_EQ(st::EnumValues(kRoot, kView, kKey, values), st::kOk);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "Good");
    EXPECT_EQ(values[1].name, "After");
    EXPECT_EQ(values[1].value.data, (std::vector<uint8_t>{9, 0, 0, 0}));
    st::Value v;
    if (*row.name) {
        // The value must be absent, not cut down to fit. A dword of 4294967296 forced into 32 bits
        // would read as 0, and one of -1 as 4294967295.
        EXPECT_EQ(st::QueryValue(kRoot, kView, kKey, row.name, v), st::kNotFound) << "read as narrowed";
    }

    // A write elsewhere in the root and one into the same key.
    ASSERT_EQ(st::SetValue(kRoot, kView, kOther, "x", st::Value::Text("1")), st::kOk);
    ASSERT_EQ(st::SetValue(kRoot, kView, kKey, "New", st::Value::Number(1)), st::kOk);
    // Changes a value in place, so the list does not grow here. Only "New" adds an entry.
    ASSERT_EQ(st::SetValue(kRoot, kView, kKey, "Good", st::Value::Text("changed")), st::kOk);

    const Json written = Json::parse(ReadFile(path));
    const Json& list = written["keys"][kKey]["values"];
    // Three entries from the hand-written text plus "New" make four. The unreadable one is still
    // at index 1, with "After" behind it and "New" at the end.
    ASSERT_EQ(list.size(), 4u) << written.dump();
    EXPECT_EQ(list[0]["text"], "changed");
    EXPECT_EQ(list[1], Json::parse(row.entry)) << "the entry as written";
    EXPECT_EQ(list[2], Json::parse(R"({"name":"After","type":"REG_DWORD","dword":9})"));
    EXPECT_EQ(list[3]["name"], "New");

    // The report must name the file, the key and the cause, and the value in quotes where it has a
    // name.
    std::vector<std::string> pieces{path, kKey, row.reason};
    if (*row.name) pieces.push_back(std::string("'") + row.name + "'");
    // Several reads and writes have met the entry by now, yet the count must be exactly 1: 0 would
    // mean it was passed over silently, 2 that it was reported again.
    EXPECT_EQ(reports.Matching(pieces).size(), 1u) << reports.All();
}

// Several rows hold numbers that a careless conversion would accept: 4294967300 is 2^32 + 4 and
// would wrap to 4, 4294967296 would wrap to 0, and 2.5 would be cut to 2. "abc" is three hex
// digits, one and a half bytes. The last three rows have no usable name, so their reports are
// matched by path, key and reason alone.
INSTANTIATE_TEST_SUITE_P(
    Entries, UnreadValue,
    testing::Values(
        BadValueRow{"UnknownTypeName", R"({"name":"Mode","type":"REG_FANCY","text":"x"})", "Mode", "unknown type"},
        BadValueRow{"TypeNumberAbove32Bits", R"({"name":"Mode","type":4294967300,"hex":"00"})", "Mode", "out of range"},
        BadValueRow{"NegativeTypeNumber", R"({"name":"Mode","type":-4,"hex":"00"})", "Mode", "out of range"},
        BadValueRow{"TypeNeitherNameNorNumber", R"({"name":"Mode","type":true,"hex":"00"})", "Mode", "type"},
        BadValueRow{"DwordMinusOne", R"({"name":"Level","type":"REG_DWORD","dword":-1})", "Level", "out of range"},
        BadValueRow{"DwordTwoToThe32", R"({"name":"Level","type":"REG_DWORD","dword":4294967296})", "Level",
                    "out of range"},
        BadValueRow{"DwordWithFraction", R"({"name":"Level","type":"REG_DWORD","dword":2.5})", "Level", "whole number"},
        BadValueRow{"DwordWrittenAsText", R"({"name":"Level","type":"REG_DWORD","dword":"7"})", "Level", "not a number"},
        BadValueRow{"HexOfOddLength", R"({"name":"Blob","type":"REG_BINARY","hex":"abc"})", "Blob", "odd"},
        BadValueRow{"HexWithOtherLetters", R"({"name":"Blob","type":"REG_BINARY","hex":"zz"})", "Blob", "hex digit"},
        BadValueRow{"HexNotAString", R"({"name":"Blob","type":"REG_BINARY","hex":[0]})", "Blob", "not a string"},
        BadValueRow{"TextNotAString", R"({"name":"Blob","type":"REG_SZ","text":5})", "Blob", "not a string"},
        BadValueRow{"NoData", R"({"name":"Blob","type":"REG_BINARY"})", "Blob", "no data"},
        BadValueRow{"TwoDataForms", R"({"name":"Blob","type":"REG_SZ","text":"a","hex":"00"})", "Blob", "more than one"},
        BadValueRow{"NoName", R"({"type":"REG_SZ","text":"a"})", "", "no name"},
        BadValueRow{"NotAnObject", R"(42)", "", "not an object"},
        BadValueRow{"Null", R"(null)", "", "not an object"}),
    [](const testing::TestParamInfo<BadValueRow>& info) { return std::string(info.param.label); });

// One member of "keys" the store cannot use, next to a sound key.
struct BadKeyRow {
    const char* label;
    // Stands between quotes in the document, so a backslash is written twice: SOFTWARE\\Bad here
    // names the key SOFTWARE\Bad.
    const char* member;  // the member name as JSON text (escaped)
    const char* record;
    // Compared as plain text, without JSON escaping, so its backslashes are those of the real
    // name.
    const char* shown;   // the key as the report names it
    const char* reason;
};

class UnreadKey : public testing::TestWithParam<BadKeyRow> {};

TEST_P(UnreadKey, IsKeptThroughWritesAndReportedOnce) {
    const BadKeyRow& row = GetParam();
    TempRegistry reg;
    Reports reports;
    ASSERT_EQ(st::CreateKey(kRoot, kView, kOther), st::kOk);
    const std::string path = st::DocumentPath(kRoot, kView);
    // The sound key comes first and the row's member second. For SameKeyInOtherCase this order
    // decides which one is used: the first is read, and the later one is set aside.
    WriteFile(path, std::string(R"({"keys":{"SOFTWARE\\Halvik\\Sentara\\Video":{"values":[{"name":"Good","type":"REG_SZ","text":"1"}]},)") +
                        "\"" + row.member + "\":" + row.record + "}}");

    st::Value v;
    ASSERT_EQ(st::QueryValue(kRoot, kView, kKey, "good", v), st::kOk);
    // The hand-written text no longer holds kOther, so this creates it afresh. With the two calls
    // after it, the document is changed three times while the bad member is in it.
    ASSERT_EQ(st::CreateKey(kRoot, kView, kOther), st::kOk);
    ASSERT_EQ(st::SetValue(kRoot, kView, kKey, "New", st::Value::Text("2")), st::kOk);
    ASSERT_EQ(st::CreateKey(kRoot, kView, "SOFTWARE\\Halvik\\Third"), st::kOk);

    const Json written = Json::parse(ReadFile(path));
    // Parsing the quoted text undoes the escaping. The lookup that follows is exact, so the member
    // must also have kept its spelling and letter case.
    const std::string memberName = Json::parse(std::string("\"") + row.member + "\"").get<std::string>();
    ASSERT_TRUE(written["keys"].contains(memberName)) << written.dump();
    EXPECT_EQ(written["keys"][memberName], Json::parse(row.record));
    // "Good" and "New" only. In the SameKeyInOtherCase row a merge of the two records would bring
    // in "Dup" and make three.
    EXPECT_EQ(written["keys"][kKey]["values"].size(), 2u);
    EXPECT_EQ(reports.Matching({path, row.shown, row.reason}).size(), 1u) << reports.All();
}

// The first three rows have a usable name but a record of the wrong shape. In NameWithoutParts the
// JSON text stands for two backslashes, which leave no part once empty ones are dropped. Its
// record is well formed, so the name alone makes it unreadable.
INSTANTIATE_TEST_SUITE_P(
    Records, UnreadKey,
    testing::Values(
        BadKeyRow{"RecordIsAList", R"(SOFTWARE\\Bad)", "[1,2]", "SOFTWARE\\Bad", "not a record"},
        BadKeyRow{"RecordIsText", R"(SOFTWARE\\Bad)", R"("values")", "SOFTWARE\\Bad", "not a record"},
        BadKeyRow{"ValuesNotAList", R"(SOFTWARE\\Bad)", R"({"values":{"a":1}})", "SOFTWARE\\Bad", "not a record"},
        BadKeyRow{"NameWithoutParts", R"(\\\\)", R"({"values":[{"name":"x","type":"REG_SZ","text":"1"}]})", "'\\\\'",
                  "no name"},
        BadKeyRow{"SameKeyInOtherCase", R"(software\\halvik\\sentara\\VIDEO)",
                  R"({"values":[{"name":"Dup","type":"REG_SZ","text":"d"}]})", "software\\halvik\\sentara\\VIDEO",
                  "same key"}),
    [](const testing::TestParamInfo<BadKeyRow>& info) { return std::string(info.param.label); });

TEST(UnreadKey, IsNeitherOpenedNorWrittenInto) {
    TempRegistry reg;
    Reports reports;
    ASSERT_EQ(st::CreateKey(kRoot, kView, kOther), st::kOk);
    const std::string path = st::DocumentPath(kRoot, kView);
    // "SOFTWARE" is a sound, empty key; only the member below it is malformed.
    const std::string doc = R"({"keys":{"SOFTWARE\\Bad":[1,2],"SOFTWARE":{"values":[]}}})";
    WriteFile(path, doc);
    EXPECT_EQ(st::OpenKey(kRoot, kView, "SOFTWARE\\Bad"), st::kNotFound);
    st::Value v;
    EXPECT_EQ(st::QueryValue(kRoot, kView, "SOFTWARE\\Bad", "x", v), st::kNotFound);
    // Reads answer kNotFound, but changes answer kBadStore: the name is taken by something the
    // store must not overwrite.
    EXPECT_EQ(st::SetValue(kRoot, kView, "SOFTWARE\\Bad", "x", st::Value::Text("1")), st::kBadStore);
    // The clash is found without regard to case; otherwise a second member for the same key would
    // appear beside the unreadable one.
    EXPECT_EQ(st::CreateKey(kRoot, kView, "software\\bad"), st::kBadStore);
    // A subkey needs its parent, and the parent's record is the one that cannot be used.
    EXPECT_EQ(st::CreateKey(kRoot, kView, "SOFTWARE\\Bad\\Sub"), st::kBadStore);
    EXPECT_EQ(st::DeleteValue(kRoot, kView, "SOFTWARE\\Bad", "x"), st::kBadStore);
    EXPECT_EQ(st::DeleteKey(kRoot, kView, "SOFTWARE\\Bad"), st::kBadStore);
    // The unreadable member still counts as a subkey, so its parent cannot be removed from above
    // it.
    EXPECT_EQ(st::DeleteKey(kRoot, kView, "SOFTWARE"), st::kAccessDenied) << "it still has a subkey";
    // Every change above was refused, so the content must equal what was written by hand.
    EXPECT_EQ(Json::parse(ReadFile(path)), Json::parse(doc));
}

TEST(UnreadValue, KeepsItsKeyFromBeingDeleted) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(kRoot, kView, kKey), st::kOk);
    const std::string path = st::DocumentPath(kRoot, kView);
    const std::string doc = R"({"keys":{"SOFTWARE\\Halvik\\Sentara\\Video":{"values":[{"name":"L","type":"REG_DWORD","dword":-1}]}}})";
    WriteFile(path, doc);
    std::vector<std::string> subkeys;
    // Deleting the key would take the entry with it, so the call is refused although the key has
    // no value the store can read.
    EXPECT_EQ(st::DeleteKey(kRoot, kView, kKey), st::kBadStore);
    EXPECT_EQ(st::OpenKey(kRoot, kView, kKey), st::kOk);
    EXPECT_EQ(Json::parse(ReadFile(path)), Json::parse(doc));
}

TEST(UnreadValue, ValueOfTheSameNameIsWrittenBesideIt) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(kRoot, kView, kKey), st::kOk);
    const std::string path = st::DocumentPath(kRoot, kView);
    WriteFile(path, R"({"keys":{"SOFTWARE\\Halvik\\Sentara\\Video":{"values":[{"name":"L","type":"REG_DWORD","dword":4294967296}]}}})");
    // The unreadable "L" does not count as the value being replaced, even though the names match
    // without case. The new value is added after it.
    ASSERT_EQ(st::SetValue(kRoot, kView, kKey, "l", st::Value::Number(3)), st::kOk);
    st::Value v;
    ASSERT_EQ(st::QueryValue(kRoot, kView, kKey, "L", v), st::kOk);
    EXPECT_EQ(v.data, (std::vector<uint8_t>{3, 0, 0, 0}));
    const Json written = Json::parse(ReadFile(path));
    const Json& list = written["keys"][kKey]["values"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], Json::parse(R"({"name":"L","type":"REG_DWORD","dword":4294967296})"));
    EXPECT_EQ(list[1]["dword"], 3);
    // Removes only the value the store wrote. The second call then finds nothing, since an
    // unreadable entry is not a value that can be deleted by name.
    EXPECT_EQ(st::DeleteValue(kRoot, kView, kKey, "L"), st::kOk);
    EXPECT_EQ(st::DeleteValue(kRoot, kView, kKey, "L"), st::kNotFound);
    // The entry left over is the one written by hand.
    EXPECT_EQ(Json::parse(ReadFile(path))["keys"][kKey]["values"].size(), 1u);
}

// What a person added around the values (notes, other members, a hand-written form of a value
// the store reads) is not rewritten by a write that does not touch it.
TEST(HandEditedDocument, KeepsWhatAWriteDoesNotTouch) {
    TempRegistry reg;
    ASSERT_EQ(st::CreateKey(kRoot, kView, kOther), st::kOk);
    const std::string path = st::DocumentPath(kRoot, kView);
    // Extra members stand at all three levels: "comment" on the document, "note" on a key and
    // "why" on a value. The "Bare" key has outer backslashes and no "values" list.
    const std::string doc =
        R"({"format":"halvik-registry-1","comment":"tuned by ops","keys":{)"
        R"("SOFTWARE\\Halvik\\Sentara\\Video":{"note":"keep","values":[{"name":"Q","type":11,"dword":7,"why":"test"}]},)"
        R"("\\SOFTWARE\\Halvik\\Bare\\":{},)"
        R"("SOFTWARE\\Halvik\\Other":{"values":[]}}})";
    WriteFile(path, doc);
    // The member's name is compared with its empty parts dropped, so the outer backslashes do not
    // matter. A record without "values" is an empty key, not an unreadable one.
    ASSERT_EQ(st::OpenKey(kRoot, kView, "SOFTWARE\\Halvik\\Bare"), st::kOk);
    ASSERT_EQ(st::SetValue(kRoot, kView, kOther, "x", st::Value::Text("1")), st::kOk);

    // Expected is the original text with a single list changed. Comparing whole documents also
    // catches a tidied "Bare" name, a rewritten form of "Q", or records added for parents the text
    // does not list.
    Json expected = Json::parse(doc);
    expected["keys"]["SOFTWARE\\Halvik\\Other"]["values"] = Json::parse(R"([{"name":"x","type":"REG_SZ","text":"1"}])");
    EXPECT_EQ(Json::parse(ReadFile(path)), expected);
    st::Value v;
    ASSERT_EQ(st::QueryValue(kRoot, kView, kKey, "q", v), st::kOk);
    EXPECT_EQ(v.type, st::ValueType::QWord);
    // The numeric type and the "dword" form still read as before: a QWord with four bytes of data.
    EXPECT_EQ(v.data, (std::vector<uint8_t>{7, 0, 0, 0}));
}

}  // namespace
