// Where the translations are looked for: the nearest "product.json" at or above the program
// folder, its culture, and the user's language when the product names none.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "localizer/localizerpathresolver.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Creates the folders above the file first, so a test can name a deep path in one call. The stream
// closes within the statement, so the file is complete on return.
void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The program lives five folders down, so the four searched folders all lie in the test's own tree.
struct Tree {
    TempFolder root{"localizer"};
    fs::path Top() const { return root.Path(); }
    // The search looks in l5, l4, l3 and l2. l1 is already out of reach, so a product file lying
    // above the temporary folder cannot change a result.
    fs::path Program() const { return Top() / "l1/l2/l3/l4/l5"; }
    // `where` is a path below the top, "" for none.
    std::string Relative(const fs::path& found) const {
        // An empty path means nothing was found; it gets a visible name so that a table row can
        // expect it.
        return found.empty() ? std::string("<none>") : found.lexically_relative(Top()).generic_string();
    }
};

struct SearchRow {
    const char* name;
    std::vector<const char*> productFiles;    // below the top
    std::vector<const char*> productFolders;  // folders named "product.json"
    const char* expected;                     // below the top, or "<none>"
};

class ProductSearch : public ::testing::TestWithParam<SearchRow> {};

TEST_P(ProductSearch, FindsTheNearestProductFile) {
    const SearchRow& row = GetParam();
    Tree tree;
    // Made for each row, since a row without files or folders would otherwise leave no program
    // folder to start from.
    fs::create_directories(tree.Program());
    for (const char* file : row.productFiles) WriteFile(tree.Top() / file / "product.json", "{}");
    for (const char* folder : row.productFolders) fs::create_directories(tree.Top() / folder / "product.json");
    EXPECT_EQ(tree.Relative(FindProductJsonFolder(tree.Program())), row.expected);
}

// Counting up from l5 as step 0, l2 is step 3 and still searched, while l1 is step 4 and is not.
// Folders named "product.json" are passed over and the search goes on above them, as in the row
// that ends at l3.
const SearchRow kSearchRows[] = {
    {"InTheProgramFolder", {"l1/l2/l3/l4/l5"}, {}, "l1/l2/l3/l4/l5"},
    {"InTheParent", {"l1/l2/l3/l4"}, {}, "l1/l2/l3/l4"},
    {"NearestWins", {"l1/l2/l3/l4", "l1/l2/l3"}, {}, "l1/l2/l3/l4"},
    {"InTheGreatGrandparent", {"l1/l2"}, {}, "l1/l2"},
    {"FourLevelsUpIsTooFar", {"l1"}, {}, "<none>"},
    {"None", {}, {}, "<none>"},
    {"AFolderOfThatNameDoesNotCount", {"l1/l2/l3"}, {"l1/l2/l3/l4/l5", "l1/l2/l3/l4"}, "l1/l2/l3"},
    {"OnlyFolders", {}, {"l1/l2/l3/l4/l5"}, "<none>"},
};

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ProductSearch, ::testing::ValuesIn(kSearchRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share this name with the table's fixture because the table's tests are
// registered as "Table/ProductSearch".
TEST(ProductSearch, ARelativeProgramFolderIsMadeAbsolute) {
    Tree tree;
    fs::create_directories(tree.Program());
    WriteFile(tree.Top() / "l1/l2/l3/l4/product.json", "{}");
    const fs::path previous = fs::current_path();
    fs::current_path(tree.Top() / "l1/l2");
    const fs::path found = FindProductJsonFolder("l3/l4/l5");
    // The working folder belongs to the whole process, so it is put back before the check and
    // before the tree is destroyed.
    fs::current_path(previous);
    EXPECT_EQ(tree.Relative(found), "l1/l2/l3/l4");
}

// The parent of "/" is "/" again, so a search that only climbed until the path was empty would not
// end.
TEST(ProductSearch, TheRootHasNoParentToSearch) {
    // Whatever the machine holds at "/", the search ends there and does not loop.
    const fs::path found = FindProductJsonFolder("/");
    EXPECT_TRUE(found.empty() || found == "/");
    // An empty path is not taken to mean the working folder.
    EXPECT_TRUE(FindProductJsonFolder("").empty());
}

struct CultureRow {
    const char* name;
    const char* json;
    const char* expectedFolder;  // below the program folder
};

class ProductCulture : public ::testing::TestWithParam<CultureRow> {};

TEST_P(ProductCulture, NamesTheLanguageFolder) {
    const CultureRow& row = GetParam();
    Tree tree;
    WriteFile(tree.Program() / "product.json", row.json);
    // The empty list leaves the user's language out, so only the product file can choose. The
    // named folder does not exist in this tree: a product's culture is used without checking for
    // it.
    const fs::path folder = ResolveLanguageFolder(tree.Program(), {});
    EXPECT_EQ(folder.lexically_relative(tree.Program()).generic_string(), row.expectedFolder);
}

// A culture counts only as a text under "appSettings" in a top-level object, with the key's exact
// case. Anything else gives plain "Languages64", not an empty path, because the product file
// itself was still found.
const CultureRow kCultureRows[] = {
    {"Culture", R"({"appSettings": {"Culture": "ru"}})", "Languages64/ru"},
    {"CultureWithRegion", R"({"name": "x", "appSettings": {"Other": 1, "Culture": "pt-BR"}})", "Languages64/pt-BR"},
    {"EmptyCulture", R"({"appSettings": {"Culture": ""}})", "Languages64"},
    {"BadJson", R"({"appSettings": {"Culture": "ru")", "Languages64"},
    {"EmptyFile", "", "Languages64"},
    {"NoAppSettings", R"({"Culture": "ru"})", "Languages64"},
    {"NoCultureKey", R"({"appSettings": {"culture": "ru"}})", "Languages64"},
    {"CultureNotText", R"({"appSettings": {"Culture": 7}})", "Languages64"},
    {"CultureNull", R"({"appSettings": {"Culture": null}})", "Languages64"},
    {"CultureList", R"({"appSettings": {"Culture": ["ru"]}})", "Languages64"},
    {"AppSettingsNotObject", R"({"appSettings": "ru"})", "Languages64"},
    {"TopLevelArray", R"([{"appSettings": {"Culture": "ru"}}])", "Languages64"},
    // A culture is one folder's name: a path would lead out of the language folder.
    {"CultureLeadsUp", R"({"appSettings": {"Culture": "../../etc"}})", "Languages64"},
    {"CultureIsAPath", R"({"appSettings": {"Culture": "/tmp/x"}})", "Languages64"},
    {"CultureIsDotDot", R"({"appSettings": {"Culture": ".."}})", "Languages64"},
    {"CultureHasANul", R"({"appSettings": {"Culture": "ru\u0000x"}})", "Languages64"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProductCulture, ::testing::ValuesIn(kCultureRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The product file marks where the languages belong. Without it the result is empty, even though
// the folder for the user's language is there.
TEST(ProductCulture, NoProductFileGivesNoFolderAtAll) {
    Tree tree;
    fs::create_directories(tree.Program() / "Languages64/ru");
    EXPECT_TRUE(ResolveLanguageFolder(tree.Program(), {"ru"}).empty());
}

TEST(ProductCulture, AnUnreadableProductFileGivesNoCulture) {
    Tree tree;
    // A folder where the file should be cannot be read as one.
    fs::create_directories(tree.Program() / "product.json");
    // Called directly, because the search passes over a folder of this name and would not get as
    // far as reading it.
    EXPECT_EQ(ReadProductCulture(tree.Program()), "");
}

TEST(ProductCulture, TheProductsCultureWinsOverTheUsersLanguage) {
    Tree tree;
    WriteFile(tree.Program() / "product.json", R"({"appSettings": {"Culture": "de"}})");
    // Only "ru" exists, and it matches the user's language, yet the product's "de" still wins.
    fs::create_directories(tree.Program() / "Languages64/ru");
    EXPECT_EQ(ResolveLanguageFolder(tree.Program(), {"ru"}), tree.Program() / "Languages64/de");
}

TEST(ProductCulture, WithoutACultureTheUsersLanguageChoosesAnOfferedFolder) {
    Tree tree;
    WriteFile(tree.Program() / "product.json", R"({"appSettings": {"Culture": ""}})");
    fs::create_directories(tree.Program() / "Languages64/ru");
    // The encoding is dropped from "ru_RU.UTF-8"; there is no folder for "ru_RU", so its language
    // "ru" is tried and found.
    EXPECT_EQ(ResolveLanguageFolder(tree.Program(), {"ru_RU.UTF-8"}), tree.Program() / "Languages64/ru");
    // A language the product does not ship leaves the folder of no culture.
    EXPECT_EQ(ResolveLanguageFolder(tree.Program(), {"fr_FR.UTF-8"}), tree.Program() / "Languages64");
}

TEST(ProductCulture, MakeLanguageFolderJoinsTheCulture) {
    EXPECT_EQ(MakeLanguageFolder("/opt/p", "ru"), fs::path("/opt/p/Languages64/ru"));
    // Appending an empty name with the path operator would leave a trailing separator, and that
    // path does not compare equal to this one.
    EXPECT_EQ(MakeLanguageFolder("/opt/p", ""), fs::path("/opt/p/Languages64"));
}

// The languages stand in order of preference; the expected value is the folder's name as it is on
// disk, or "" when none fits.
struct ChoiceRow {
    const char* name;
    std::vector<std::string> languages;
    const char* expected;
};

class UserCulture : public ::testing::TestWithParam<ChoiceRow> {};

TEST_P(UserCulture, TakesTheFirstOfferedFolder) {
    const ChoiceRow& row = GetParam();
    TempFolder root("languages");
    const fs::path languages = root.Path();
    fs::create_directories(languages / "ru");
    fs::create_directories(languages / "pt-BR");
    // One region folder is spelled with a dash and one with an underscore, so both spellings are
    // tried against locales written with an underscore.
    fs::create_directories(languages / "en_GB");
    WriteFile(languages / "de", "not a folder");
    EXPECT_EQ(ChooseUserCulture(languages, row.languages), row.expected);
}

// "pt_BR" finds "pt-BR", and "ru_UA@euro" loses its modifier and then its region to reach "ru". In
// the row of three, French has no folder and "ru" ends the search before "pt_BR". The entries ".."
// and "ru/.." name folders that do exist, so a check for existence alone would accept them.
const ChoiceRow kChoiceRows[] = {
    {"LanguageAlone", {"ru"}, "ru"},
    {"LocaleFallsBackToItsLanguage", {"ru_RU.UTF-8"}, "ru"},
    {"ModifierDropped", {"ru_UA@euro"}, "ru"},
    {"RegionWithUnderscore", {"en_GB.UTF-8"}, "en_GB"},
    {"RegionWithDash", {"pt_BR"}, "pt-BR"},
    {"FirstOfferedWins", {"fr_FR", "ru", "pt_BR"}, "ru"},
    {"AFileIsNotAFolder", {"de_DE"}, ""},
    {"NoneOffered", {"fr", "it_IT.UTF-8"}, ""},
    {"Nothing", {}, ""},
    {"NoClimbingOut", {"..", "../ru", "ru/.."}, ""},
    {"EmptyEntry", {"", "ru"}, "ru"},
};

INSTANTIATE_TEST_SUITE_P(Table, UserCulture, ::testing::ValuesIn(kChoiceRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct EnvironmentRow {
    const char* name;
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::vector<std::string> expected;
};

// The variables belong to the process, so they are cleared after each row and do not reach the
// next test.
class UserLanguage : public ::testing::TestWithParam<EnvironmentRow> {
protected:
    void TearDown() override {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
    }
};

void SetOrClear(const char* name, const char* value) {
    // A null pointer removes the variable, while "" sets it to empty; the table uses both, as a
    // program can meet either.
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

TEST_P(UserLanguage, ListsLanguageThenTheMessagesLocale) {
    const EnvironmentRow& row = GetParam();
    // All four are set or cleared for each row, so the machine's own language settings cannot leak
    // into the result.
    SetOrClear("LANGUAGE", row.language);
    SetOrClear("LC_ALL", row.lcAll);
    SetOrClear("LC_MESSAGES", row.lcMessages);
    SetOrClear("LANG", row.lang);
    EXPECT_EQ(UserLanguages(), row.expected);
}

// LANGUAGE is split at its colons, and one locale follows: the first non-empty of LC_ALL,
// LC_MESSAGES and LANG. So "ru:en_GB" with a German LANG gives three entries. A C or POSIX locale
// adds nothing but still hides those after it: with LC_ALL "C", the German LANG is not used and
// only "ru" from LANGUAGE remains.
const EnvironmentRow kEnvironmentRows[] = {
    {"LanguageList", "ru:en_GB", nullptr, nullptr, "de_DE.UTF-8", {"ru", "en_GB", "de_DE.UTF-8"}},
    {"LanguageWithCLocale", "ru", "C", nullptr, "de_DE.UTF-8", {"ru"}},
    {"AllBeforeMessages", nullptr, "ru_RU.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", {"ru_RU.UTF-8"}},
    {"MessagesBeforeLang", nullptr, "", "de_DE.UTF-8", "fr_FR.UTF-8", {"de_DE.UTF-8"}},
    {"LangAlone", "", nullptr, nullptr, "fr_FR.UTF-8", {"fr_FR.UTF-8"}},
    {"CLocales", nullptr, "C.UTF-8", nullptr, "ru_RU.UTF-8", {}},
    {"Posix", nullptr, nullptr, nullptr, "POSIX", {}},
    {"EmptyListEntries", "::ru::", nullptr, nullptr, nullptr, {"ru"}},
    {"Nothing", nullptr, nullptr, nullptr, nullptr, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, UserLanguage, ::testing::ValuesIn(kEnvironmentRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
