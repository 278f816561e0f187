// Drives the real watermark program through a table of command lines and checks every signed
// file against the sha256sum program.
#include "process_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// ReplaceAt runs over the arguments, so a key may hold no '@'. Nor may it occur in an expected
// text, because the test body fails a row as soon as a key shows up in what was printed.
const std::string kKey = "k3y-Zq9!";
// Differs from kKey so that a row can tell which of two keys was used:
// SecretVariableWinsOverOption passes this one with -S and kKey in SECRET, and the trailer must
// come from kKey.
const std::string kOtherKey = "0ther-K3y";

// These constants are built at start-up in the order they stand, so each must follow those it is
// made of. The column widths fit the full list of five options. A shorter list gets narrower
// columns, as in AmbiguousVerifyOrVerbose, so its lines cannot be cut out of this text.
const std::string kUsageLines =
    "  -s FILE    --sign=FILE      sign file\n"
    "  -v FILE    --verify=FILE    verify file\n"
    "  -S SECRET  --secret=SECRET  secret string. NOT SAFE! Pass secret string via environment variable "
    "'SECRET' instead.\n"
    "  -V         --verbose        verbose output\n"
    "  -h         --help           show help\n";
// The added line end leaves a blank line after the options. Output is compared byte for byte, so
// it counts.
const std::string kUsage = "Usage:\n" + kUsageLines + "\n";
// Expected on standard output with exit code 0, while kUsage after a mistake is expected on
// standard error with exit code 2.
const std::string kHelp = kUsage +
                          "The key comes from the environment variable SECRET (it wins over --secret). With --verbose one\n"
                          "line per file goes to stdout; the reason a file failed goes to stderr.\n"
                          "Exit status: 0 every file signed or verified; 1 a file failed or did not verify, or the key\n"
                          "was refused; 2 a mistake on the command line.\n\n";
// Here the usage follows the message directly, without the blank line that Errors puts between
// them.
const std::string kNothingToDo = "watermark: nothing to do: give -s FILE to sign or -v FILE to verify\n" + kUsage;
// Begins with a colon because the rows put "watermark: @name" in front. Another key, a changed
// byte and an upper-case trailer all lead to this same text.
const std::string kMismatch = ": the signature does not match (another key, or the file changed)\n";

// For a run with neither SECRET nor a secret option. A key that is given but empty gets kEmptyKey
// instead, so the two cases must stay apart in the rows.
const std::string kNoKey = "no secret given; pass the secret string via environment variable 'SECRET'\n";
const std::string kEmptyKey =
    "empty secret refused; pass a non-empty secret string via environment variable 'SECRET'\n";

// The messages already end in a line end, so the one added here makes a blank line after each. One
// message "x\n" gives "x\n\n" and then kUsage; with several messages, the usage still comes once,
// at the end.
std::string Errors(const std::vector<std::string>& messages)
{
    std::string text;
    for (const auto& message : messages)
        text += message + "\n";
    return text + kUsage;
}

// Spans several read chunks and ends off a chunk boundary.
std::string LargeContent()
{
    // Three blocks of 262144 bytes and 17 more, 786449 bytes in all.
    std::string bytes(3 * 256 * 1024 + 17, '\0');
    // i * 7 alone would repeat every 256 bytes and make all 256 KiB blocks alike. The slow term i
    // / 251 shifts the pattern: byte 0 is 0, while byte 262144 is 1044 & 0xff = 20. A block read
    // twice or out of order therefore changes the digest.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

// A file to be made before the run. The rows use designated initializers, which must follow the
// order of declaration, so moving a field here breaks rows that name it.
struct FileFixture {
    enum class Type { Regular, Directory, Fifo };
    // A bare name inside the scratch folder. It must not be .stdout, .stderr or .sha256sum-input,
    // which RunProcess and Sha256SumOf write and delete in that same folder.
    std::string name;
    // Has no effect for a directory or a FIFO, for which Create returns before it looks at the
    // content or the trailer.
    std::string content;
    // Unset means no trailer at all. An empty string would still add one, the digest of the
    // content alone.
    std::optional<std::string> trailerKey;  // append the sha256sum trailer of content + key
    // Counts only together with trailerKey. The letters still are hexadecimal digits, so the row
    // that uses it expects a mismatch and not a decoding failure.
    bool upperCaseTrailer = false;
    bool tamperAfterSigning = false;  // flip the first byte once the trailer is made
    Type type = Type::Regular;
};

// Expected growth of one file. The name must be that of a regular file in the same row, because
// the test body starts from those files and looks for their checks here.
struct SignedCheck {
    std::string name;
    std::vector<std::string> keys;  // one per trailer the run must have appended, oldest first
};

// One run of the program. The defaults describe a silent success: exit code 0, nothing printed and
// no file changed, so a row states just what departs from that.
struct CommandRow {
    std::string name;
    std::vector<FileFixture> files;
    std::vector<std::string> args;  // "@" stands for the scratch folder followed by "/"
    // Unset leaves SECRET out of the environment, while "" sets it to nothing. The program must
    // tell these apart: an empty SECRET is refused even when -S gives a usable key.
    std::optional<std::string> secret;
    int exitCode = 0;
    std::string output;  // standard output, "@" as in args
    std::string errors;  // standard error, "@" as in args
    // A regular file that is not listed here must keep its bytes, which is how the rows with
    // option errors show that nothing was signed.
    std::vector<SignedCheck> signedFiles;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing row would be shown as a dump of the object's bytes.
void PrintTo(const CommandRow& row, std::ostream* os)
{
    *os << row.name;
}

const FileFixture kData{.name = "a", .content = "surveillance footage\n"};
// The length is given because the text starts with a zero byte, where a plain C string would end
// and leave the file empty. The 12 bytes are three odd ones, " binary" and the line end pair.
const FileFixture kDataB{.name = "b", .content = std::string("\0\x01\xff binary\r\n", 12)};
// Already signed with kKey: 14 bytes of content and 64 of trailer, 78 on disk. Signing it again
// adds a trailer over all 78 bytes and makes 142.
const FileFixture kGood{.name = "good", .content = "recorded hour\n", .trailerKey = kKey};

// Files are handled in the order of the arguments, and one that fails does not stop the next,
// though the exit code becomes 1. A mistake in the options gives 2 before any file is touched,
// even if a valid -s follows. The sizes sit around the 64 digits of a trailer: 63 bytes are too
// small, and 64 bytes with no content before them verify if they are the digest of the key alone.
// VerifyNonHexTrailer has 68 bytes, of which the last 64 end in 'g', so decoding fails before
// anything is compared.
const std::vector<CommandRow> kRows = {
    // Nothing to do: without any argument that is a mistake on the command line.
    {.name = "NoArgumentsIsAUsageError", .exitCode = 2, .errors = kNothingToDo},
    {.name = "VerboseAloneDoesNothingWithoutKey", .args = {"-V"}},
    {.name = "PlainWordStopsOptions", .args = {"@missing", "-v", "@missing"}},
    {.name = "DoubleDashStopsOptions", .args = {"--", "-v", "@missing"}},
    {.name = "LoneHyphenStopsOptions", .args = {"-", "-v", "@missing"}},

    // Help.
    {.name = "ShortHelp", .args = {"-h"}, .output = kHelp},
    {.name = "LongHelp", .args = {"--help"}, .output = kHelp},
    {.name = "AbbreviatedHelp", .args = {"--he"}, .output = kHelp},
    {.name = "HelpGroupedAfterVerbose", .args = {"-Vh"}, .output = kHelp},
    {.name = "HelpAfterSignSignsNothing",
     .files = {kData},
     .args = {"-s", "@a", "-h"},
     .secret = kKey,
     .output = kHelp},

    // Option errors: nothing is signed, usage follows on stderr, exit 2.
    {.name = "UnrecognizedLongBeforeSign",
     .files = {kData},
     .args = {"--foo", "-s", "@a"},
     .secret = kKey,
     .exitCode = 2,
     .errors = Errors({"unrecognized option `--foo'\n"})},
    {.name = "UnrecognizedLongHidesItsArgument",
     .args = {"--secrt=" + kKey},
     .exitCode = 2,
     .errors = Errors({"unrecognized option `--secrt'\n"})},
    {.name = "UnrecognizedShortInGroup",
     .files = {kData},
     .args = {"-Vxs", "@a"},
     .secret = kKey,
     .exitCode = 2,
     .errors = Errors({"unrecognized option `-x'\n"})},
    {.name = "SeveralErrorsEachReported",
     .args = {"-x", "--verbose=1", "-s"},
     .exitCode = 2,
     .errors = Errors({"unrecognized option `-x'\n", "option `--verbose' doesn't allow an argument\n",
                       "option `-s' requires an argument FILE\n"})},
    {.name = "LongSignMissingArgument",
     .args = {"--sign"},
     .exitCode = 2,
     .errors = Errors({"option `--sign' requires an argument FILE\n"})},
    {.name = "AbbreviatedSignMissingArgument",
     .args = {"--si"},
     .exitCode = 2,
     .errors = Errors({"option `--si' requires an argument FILE\n"})},
    {.name = "SecretMissingArgument",
     .args = {"-V", "--secret"},
     .exitCode = 2,
     .errors = Errors({"option `--secret' requires an argument SECRET\n"})},
    {.name = "GroupedSecretMissingArgument",
     .args = {"-VS"},
     .exitCode = 2,
     .errors = Errors({"option `-S' requires an argument SECRET\n"})},
    {.name = "HelpTakesNoArgument",
     .args = {"--help="},
     .exitCode = 2,
     .errors = Errors({"option `--help' doesn't allow an argument\n"})},
    {.name = "AmbiguousSignOrSecret",
     .files = {kData},
     .args = {"--s", "@a"},
     .secret = kKey,
     .exitCode = 2,
     .errors = Errors({"option `--s' is ambiguous; could be one of:\n"
                       "  -s FILE    --sign=FILE      sign file\n"
                       "  -S SECRET  --secret=SECRET  secret string. NOT SAFE! Pass secret string via "
                       "environment variable 'SECRET' instead.\n"})},
    {.name = "AmbiguousVerifyOrVerbose",
     .args = {"--ve=@a"},
     .exitCode = 2,
     .errors = Errors({"option `--ve' is ambiguous; could be one of:\n"
                       "  -v FILE  --verify=FILE  verify file\n"
                       "  -V       --verbose      verbose output\n"})},
    {.name = "EmptyLongNameMatchesAll",
     .args = {"--=x"},
     .exitCode = 2,
     .errors = Errors({"option `--' is ambiguous; could be one of:\n" + kUsageLines})},

    // Signing, with the key given every way the options allow.
    {.name = "SignShortSeparateWords",
     .files = {kData},
     .args = {"-V", "-s", "@a", "-S", kKey},
     .output = "signing @a...ok\n",
     .signedFiles = {{"a", {kKey}}}},
    {.name = "SignShortJoinedArguments",
     .files = {kData},
     .args = {"-V", "-s@a", "-S" + kKey},
     .output = "signing @a...ok\n",
     .signedFiles = {{"a", {kKey}}}},
    {.name = "SignGroupedWithJoinedArgument",
     .files = {kData},
     .args = {"-Vs@a", "-VS", kKey},
     .output = "signing @a...ok\n",
     .signedFiles = {{"a", {kKey}}}},
    {.name = "SignLongSeparateWords",
     .files = {kData},
     .args = {"--verbose", "--sign", "@a", "--secret", kKey},
     .output = "signing @a...ok\n",
     .signedFiles = {{"a", {kKey}}}},
    {.name = "SignLongWithEquals",
     .files = {kData},
     .args = {"--verbose", "--sign=@a", "--secret=" + kKey},
     .output = "signing @a...ok\n",
     .signedFiles = {{"a", {kKey}}}},
    {.name = "SignAbbreviatedLong",
     .files = {kData},
     .args = {"--verb", "--si=@a", "--sec", kKey},
     .output = "signing @a...ok\n",
     .signedFiles = {{"a", {kKey}}}},
    {.name = "SignQuietlyWithSecretVariable",
     .files = {kData},
     .args = {"-s", "@a"},
     .secret = kKey,
     .signedFiles = {{"a", {kKey}}}},
    {.name = "VerboseCountsWhereverItStands",
     .files = {kData},
     .args = {"-s", "@a", "-V"},
     .secret = kKey,
     .output = "signing @a...ok\n",
     .signedFiles = {{"a", {kKey}}}},
    {.name = "SecretVariableWinsOverOption",
     .files = {kData},
     .args = {"-V", "-s", "@a", "-S", kOtherKey},
     .secret = kKey,
     .output = "signing @a...ok\n",
     .signedFiles = {{"a", {kKey}}}},
    {.name = "FirstSecretOptionCounts",
     .files = {kData},
     .args = {"-S", kKey, "-S", kOtherKey, "-s", "@a"},
     .signedFiles = {{"a", {kKey}}}},
    {.name = "SignEmptyFile",
     .files = {{.name = "e"}},
     .args = {"-V", "-s", "@e"},
     .secret = kKey,
     .output = "signing @e...ok\n",
     .signedFiles = {{"e", {kKey}}}},
    {.name = "SignLargeFile",
     .files = {{.name = "big", .content = LargeContent()}},
     .args = {"-V", "-s", "@big", "-v", "@big"},
     .secret = kKey,
     .output = "signing @big...ok\nverifying @big...ok\n",
     .signedFiles = {{"big", {kKey}}}},
    {.name = "SignAlreadySignedFile",
     .files = {kGood},
     .args = {"-V", "-s", "@good", "-v", "@good"},
     .secret = kOtherKey,
     .output = "signing @good...ok\nverifying @good...ok\n",
     .signedFiles = {{"good", {kOtherKey}}}},
    {.name = "SignTwiceThenVerify",
     .files = {kData},
     .args = {"-V", "-s", "@a", "-s", "@a", "-v", "@a"},
     .secret = kKey,
     .output = "signing @a...ok\nsigning @a...ok\nverifying @a...ok\n",
     .signedFiles = {{"a", {kKey, kKey}}}},
    {.name = "SignSeveralFilesOneMissing",
     .files = {kData, kDataB},
     .args = {"-V", "-s", "@a", "-s", "@missing", "-s", "@b"},
     .secret = kKey,
     .exitCode = 1,
     .output = "signing @a...ok\nsigning @missing...failure: @missing: open: No such file or directory\n"
               "signing @b...ok\n",
     .errors = "watermark: cannot sign @missing: open: No such file or directory\n",
     .signedFiles = {{"a", {kKey}}, {"b", {kKey}}}},
    {.name = "SignDirectoryFails",
     .files = {{.name = "d", .type = FileFixture::Type::Directory}},
     .args = {"-V", "-s", "@d"},
     .secret = kKey,
     .exitCode = 1,
     .output = "signing @d...failure: @d: open: Is a directory\n",
     .errors = "watermark: cannot sign @d: open: Is a directory\n"},
    {.name = "SignFifoFails",
     .files = {{.name = "p", .type = FileFixture::Type::Fifo}},
     .args = {"-V", "-s", "@p"},
     .secret = kKey,
     .exitCode = 1,
     .output = "signing @p...failure: @p: open: not a regular file\n",
     .errors = "watermark: cannot sign @p: open: not a regular file\n"},
    {.name = "SignMissingFileQuietly",
     .args = {"-s", "@missing"},
     .secret = kKey,
     .exitCode = 1,
     .errors = "watermark: cannot sign @missing: open: No such file or directory\n"},

    // An empty key makes a signature anyone can forge: refused, nothing touched.
    {.name = "NoKeyRefused", .files = {kData}, .args = {"-V", "-s", "@a"}, .exitCode = 1, .errors = kNoKey},
    {.name = "EmptySecretVariableRefusedOverOption",
     .files = {kData},
     .args = {"-s", "@a", "-S", kKey},
     .secret = "",
     .exitCode = 1,
     .errors = kEmptyKey},
    {.name = "EmptySecretOptionRefused",
     .files = {kGood},
     .args = {"-S", "", "-v", "@good"},
     .exitCode = 1,
     .errors = kEmptyKey},
    {.name = "EmptyLongSecretRefused",
     .files = {kData},
     .args = {"--secret=", "-s", "@a"},
     .exitCode = 1,
     .errors = kEmptyKey},

    // Verifying.
    {.name = "VerifyGood",
     .files = {kGood},
     .args = {"-V", "-v", "@good"},
     .secret = kKey,
     .output = "verifying @good...ok\n"},
    {.name = "VerifyGoodQuietly", .files = {kGood}, .args = {"--verify", "@good"}, .secret = kKey},
    {.name = "VerifyWithOtherKeyMismatches",
     .files = {kGood},
     .args = {"-V", "-v", "@good"},
     .secret = kOtherKey,
     .exitCode = 1,
     .output = "verifying @good...mismatch\n",
     .errors = "watermark: @good" + kMismatch},
    {.name = "VerifyTamperedMismatches",
     .files = {{.name = "t", .content = "recorded hour\n", .trailerKey = kKey, .tamperAfterSigning = true}},
     .args = {"-V", "-v", "@t"},
     .secret = kKey,
     .exitCode = 1,
     .output = "verifying @t...mismatch\n",
     .errors = "watermark: @t" + kMismatch},
    {.name = "VerifyUpperCaseTrailerMismatches",
     .files = {{.name = "u", .content = "recorded hour\n", .trailerKey = kKey, .upperCaseTrailer = true}},
     .args = {"-V", "-v", "@u"},
     .secret = kKey,
     .exitCode = 1,
     .output = "verifying @u...mismatch\n",
     .errors = "watermark: @u" + kMismatch},
    {.name = "VerifyNonHexTrailer",
     .files = {{.name = "x", .content = "data" + std::string(63, 'a') + "g"}},
     .args = {"-V", "-v", "@x"},
     .secret = kKey,
     .exitCode = 1,
     .output = "verifying @x...failure: user error (could not decode signature)\n",
     .errors = "watermark: cannot verify @x: user error (could not decode signature)\n"},
    {.name = "VerifyKeyOnlyDigest",
     .files = {{.name = "k", .trailerKey = kKey}},
     .args = {"-V", "-v", "@k"},
     .secret = kKey,
     .output = "verifying @k...ok\n"},
    {.name = "Verify63BytesTooSmall",
     .files = {{.name = "s", .content = std::string(63, 'a')}},
     .args = {"-V", "-v", "@s"},
     .secret = kKey,
     .exitCode = 1,
     .output = "verifying @s...failure: user error (file size too small)\n",
     .errors = "watermark: cannot verify @s: user error (file size too small)\n"},
    {.name = "VerifyEmptyFileTooSmall",
     .files = {{.name = "e"}},
     .args = {"-V", "-v", "@e"},
     .secret = kKey,
     .exitCode = 1,
     .output = "verifying @e...failure: user error (file size too small)\n",
     .errors = "watermark: cannot verify @e: user error (file size too small)\n"},
    {.name = "VerifyDirectoryFails",
     .files = {{.name = "d", .type = FileFixture::Type::Directory}},
     .args = {"-V", "-v", "@d"},
     .secret = kKey,
     .exitCode = 1,
     .output = "verifying @d...failure: @d: open: Is a directory\n",
     .errors = "watermark: cannot verify @d: open: Is a directory\n"},
    {.name = "VerifyMissingThenGoodChecksBoth",
     .files = {kGood},
     .args = {"-V", "-v", "@missing", "-v", "@good"},
     .secret = kKey,
     .exitCode = 1,
     .output = "verifying @missing...failure: @missing: open: No such file or directory\n"
               "verifying @good...ok\n",
     .errors = "watermark: cannot verify @missing: open: No such file or directory\n"},
    {.name = "VerifyMissingQuietly",
     .args = {"-v", "@missing"},
     .secret = kKey,
     .exitCode = 1,
     .errors = "watermark: cannot verify @missing: open: No such file or directory\n"},
};

// Replaces '@' wherever it stands, so with the folder /tmp/w the word "-Vs@a" becomes
// "-Vs/tmp/w/a". Arguments and expected texts go through it with the same folder and so name the
// same paths. There is no escape for a literal '@'.
std::string ReplaceAt(const std::string& text, const std::string& folder)
{
    std::string result;
    for (char c : text) {
        if (c == '@')
            result += folder + "/";
        else
            result += c;
    }
    return result;
}

// Works on its own copy and changes just the letters of a digest: "3fa9" becomes "3FA9".
std::string UpperCase(std::string text)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Gives a row its own temporary folder, so rows can reuse file names such as "a" without meeting
// each other's files. The order is SetUp, Create for the files, the run, ExpectSigned on what was
// signed, then TearDown.
class WatermarkCommandLine : public testing::TestWithParam<CommandRow> {
protected:
    void SetUp() override
    {
        // A failed assertion leaves SetUp at once. GoogleTest then skips the test body but still
        // calls TearDown.
        const char* exe = std::getenv("WATERMARK_EXE");
        ASSERT_NE(exe, nullptr) << "WATERMARK_EXE must name the watermark program";
        m_exe = exe;
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer,
        // and the string holds the real path afterwards.
        std::string pattern = testing::TempDir() + "/watermark-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }

    void TearDown() override
    {
        // The name is stored only after mkdtemp succeeded. An empty one means that there is no
        // folder to delete.
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }

    // The bytes each regular file holds before the run.
    std::string Create(const FileFixture& fixture)
    {
        // Steps follow the life of a signed file: content, trailer, then damage. The returned
        // bytes are what was written and serve later as the original to compare with. A directory
        // or FIFO returns an empty string, which the test body does not keep.
        const std::string path = m_folder + "/" + fixture.name;
        if (fixture.type == FileFixture::Type::Directory) {
            std::filesystem::create_directory(path);
            return {};
        }
        if (fixture.type == FileFixture::Type::Fifo) {
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
            return {};
        }
        std::string bytes = fixture.content;
        if (fixture.trailerKey) {
            // The key is appended to the bytes that are hashed but not to the file. sha256sum
            // computes the digest, so the expected trailer does not depend on the program under
            // test.
            const std::string trailer = Sha256SumOf(fixture.content + *fixture.trailerKey, m_folder);
            bytes += fixture.upperCaseTrailer ? UpperCase(trailer) : trailer;
        }
        // Flipping the lowest bit turns the 'r' of "recorded" into 's' and leaves the size alone,
        // so the trailer is still found but no longer fits. The file needs content or a trailer,
        // as there must be a first byte.
        if (fixture.tamperAfterSigning)
            bytes[0] = static_cast<char>(bytes[0] ^ 0x01);
        WriteWholeFile(path, bytes);
        return bytes;
    }

    // Every trailer the run appended equals sha256sum of what stood before it plus the key.
    void ExpectSigned(const std::string& name, const std::string& original, const std::vector<std::string>& keys)
    {
        const std::string content = ReadWholeFile(m_folder + "/" + name);
        // The exact size catches a missing trailer as well as one too many. It is an assertion
        // because substr below throws when its start lies beyond the end of the content.
        ASSERT_EQ(content.size(), original.size() + 64 * keys.size()) << name;
        EXPECT_EQ(content.substr(0, original.size()), original) << name << ": original bytes changed";
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // A later trailer covers the earlier ones too. For kData signed twice, the 21 original
            // bytes grow to 149: trailer 0 starts at 21 and covers 21 bytes, trailer 1 starts at
            // 85 and covers 85, the first trailer included.
            const std::size_t covered = original.size() + 64 * i;
            EXPECT_EQ(content.substr(covered, 64), Sha256SumOf(content.substr(0, covered) + keys[i], m_folder))
                << name << ": trailer " << i;
        }
    }

    std::string m_exe;
    std::string m_folder;
};

TEST_P(WatermarkCommandLine, GivesExitCodeOutputAndFiles)
{
    const CommandRow& row = GetParam();
    // Names and bytes of the regular files as they stood before the run. They must be collected
    // now, since signing changes the files in place.
    std::vector<std::pair<std::string, std::string>> regular;
    for (const FileFixture& fixture : row.files) {
        std::string bytes = Create(fixture);
        if (fixture.type == FileFixture::Type::Regular)
            regular.emplace_back(fixture.name, std::move(bytes));
    }

    // The program is its own first argument, and RunProcess starts what stands there.
    std::vector<std::string> argv{m_exe};
    for (const std::string& arg : row.args)
        argv.push_back(ReplaceAt(arg, m_folder));
    // A SECRET set in the shell that runs the tests would win over the options and spoil the rows
    // without one, so it is removed before the row's own value is added.
    std::vector<std::string> environment = EnvironmentWithout("SECRET");
    if (row.secret)
        environment.push_back("SECRET=" + *row.secret);

    const ProcessResult result = RunProcess(argv, environment, m_folder);

    // Expectations rather than assertions: a wrong exit code or text still lets the files be
    // checked, and the report shows all differences of the row together.
    EXPECT_EQ(result.exitCode, row.exitCode);
    EXPECT_EQ(result.out, ReplaceAt(row.output, m_folder));
    EXPECT_EQ(result.err, ReplaceAt(row.errors, m_folder));
    // Looks for both keys in both streams, whichever way the row passed them.
    // UnrecognizedLongHidesItsArgument depends on this: the mistyped option carries a key after
    // '=', and the message may repeat only the part before it.
    for (const std::string& printed : {result.out, result.err}) {
        EXPECT_EQ(printed.find(kKey), std::string::npos) << "the key was printed";
        EXPECT_EQ(printed.find(kOtherKey), std::string::npos) << "the key was printed";
    }

    for (const auto& [name, original] : regular) {
        // Matched by name, so file names must be unique within a row. Without a match the file
        // must be byte for byte what Create wrote, which also shows that verifying leaves its
        // files alone.
        const auto check = std::find_if(row.signedFiles.begin(), row.signedFiles.end(),
                                        [&name](const SignedCheck& c) { return c.name == name; });
        if (check == row.signedFiles.end())
            EXPECT_EQ(ReadWholeFile(m_folder + "/" + name), original) << name << " must stay untouched";
        else
            ExpectSigned(name, original, check->keys);
    }
}

// The row names become part of the test names, so they must be unique and consist of letters,
// digits and underscores. A single row can then be chosen with a filter on its name.
INSTANTIATE_TEST_SUITE_P(Rows, WatermarkCommandLine, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<CommandRow>& info) { return info.param.name; });

}  // namespace
