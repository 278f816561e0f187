/*
 * Checks the zip archive writer, the zlib-format buffer compressor and the GUID text maker.
 * Outside tools (unzip, python3, gzip) read what the code writes, and python3 also writes a stream
 * for it to read, so an error shared by both directions would still show. Tests that need a
 * missing tool are skipped. Sample data comes from a seeded generator, and the archive tests work
 * in a temporary folder that is removed after each test.
 */
#include "misc/files/compression.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class CompressionTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "halvik-zip-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable string, which
        // afterwards holds the real path.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string In(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

// Runs a shell command; returns its exit code and fills its standard output.
int RunCommand(const std::string& command, std::string* output = nullptr) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    // The output is read to its end before this call. Closing earlier could break off a command
    // that is still writing.
    const int status = ::pclose(pipe);
    // The text replaces what the caller's string held before, so one string can serve several
    // commands.
    if (output) *output = text;
    // A shell ended by a signal has no exit code and gives -1, the same as a pipe that could not
    // be opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const char* name) { return RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1") == 0; }

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into it.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream is closed at the end of this statement, so the file is complete when a
    // command opens it next.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The same size and seed give the same bytes on each run. Bytes 0 to 1023 repeat the
// nine-character text, bytes 1024 to 2047 are random, and so on in turn.
std::vector<uint8_t> Sample(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    // Half text-like, half noise: compressible but not trivially.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = (i / 1024) % 2 ? static_cast<uint8_t>(random()) : "log line "[i % 9];
    return bytes;
}

}  // namespace

TEST_F(CompressionTest, ZipOfOneFilePassesUnzipTest) {
    if (!HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
    const auto content = Sample(300000, 1);
    WriteAll(In("app.BAK"), content);
    ASSERT_EQ(AddFileToZip(In("app.BAK"), In("old.zip")), 0);
    std::string listing;
    EXPECT_EQ(RunCommand("unzip -t " + In("old.zip") + " 2>&1", &listing), 0) << listing;
    EXPECT_EQ(RunCommand("unzip -Z1 " + In("old.zip"), &listing), 0);
    // The entry carries the bare file name, although the file was added by its full path.
    EXPECT_EQ(listing, "app.BAK\n");
    std::string extracted;
    ASSERT_EQ(RunCommand("unzip -p " + In("old.zip") + " app.BAK", &extracted), 0);
    // The extracted bytes may contain zeros. They survive because RunCommand appends by length and
    // not as a C string.
    EXPECT_EQ(std::vector<uint8_t>(extracted.begin(), extracted.end()), content);
}

TEST_F(CompressionTest, ZipReplacesAnExistingArchive) {
    if (!HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
    WriteAll(In("a.txt"), {'a'});
    WriteAll(In("b.txt"), {'b'});
    ASSERT_EQ(AddFileToZip(In("a.txt"), In("x.zip")), 0);
    // The second call names the same archive, and the listing below must show its entry alone, not
    // both.
    ASSERT_EQ(AddFileToZip(In("b.txt"), In("x.zip")), 0);
    std::string listing;
    EXPECT_EQ(RunCommand("unzip -Z1 " + In("x.zip"), &listing), 0);
    EXPECT_EQ(listing, "b.txt\n");
}

TEST_F(CompressionTest, MissingFileLeavesAnEmptyArchive) {
    testing::internal::CaptureStderr();
    AddFileToZip(In("missing.log"), In("empty.zip"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error file open: " + In("missing.log") + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Error add file."), std::string::npos) << err;
    const auto bytes = ReadAll(In("empty.zip"));
    ASSERT_EQ(bytes.size(), 22u);  // the end-of-central-directory record alone
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{'P', 'K', 5, 6}));
}

TEST(Compression, EmptyInputGivesEmptyOutput) {
    // A null pointer counts as empty even with a length of 10, and a length of 0 counts as empty
    // even with a valid pointer.
    EXPECT_TRUE(CompressBuffer(nullptr, 10).empty());
    EXPECT_TRUE(CompressBuffer("x", 0).empty());
    EXPECT_TRUE(DecompressBuffer(nullptr, 10).empty());
}

TEST(Compression, StreamHasTheHeaderOfLevelNine) {
    const auto out = CompressBuffer("hello", 5);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], 0x78);  // deflate, 32 KiB window
    EXPECT_EQ(out[1], 0xDA);  // maximum compression level
}

TEST(Compression, RoundTripsAcrossBlockSizes) {
    // 10 and 11, and 131072 (128 KiB) and 131073, are neighbours, so an error of one at those
    // sizes would show. 700000 bytes is more than five times 128 KiB.
    for (std::size_t size : {1u, 10u, 11u, 1000u, 131072u, 131073u, 700000u}) {
        const auto input = Sample(size, static_cast<unsigned>(size));
        const auto packed = CompressBuffer(input.data(), input.size());
        EXPECT_EQ(DecompressBuffer(packed.data(), static_cast<int>(packed.size())), input) << size;
    }
}

TEST_F(CompressionTest, AnotherZlibReaderDecodesOurStreams) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    const auto input = Sample(400000, 7);
    const auto packed = CompressBuffer(input.data(), input.size());
    WriteAll(In("packed.z"), packed);
    // A decompressobj is used because it tells whether the stream reached its end mark and whether
    // bytes were left over. Both are asserted before the output is written.
    const std::string script =
        "python3 -c 'import zlib,sys; d=zlib.decompressobj(); "
        "out=d.decompress(open(sys.argv[1],\"rb\").read()); assert d.eof and not d.unused_data; "
        "sys.stdout.buffer.write(out)' ";
    std::string decoded;
    ASSERT_EQ(RunCommand(script + In("packed.z"), &decoded), 0);
    EXPECT_EQ(std::vector<uint8_t>(decoded.begin(), decoded.end()), input);
}

// GNU gzip carries its own inflater, independent of the zlib library: the deflate data of
// our stream, rewrapped as a gzip member, must decode there too; the Adler-32 is checked here.
TEST_F(CompressionTest, GzipsOwnInflaterDecodesOurDeflateData) {
    if (!HaveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
    const auto input = Sample(400000, 11);
    const auto packed = CompressBuffer(input.data(), input.size());
    // Two header bytes and four checksum bytes are cut off below, so a shorter stream would make
    // those ranges invalid.
    ASSERT_GT(packed.size(), 6u);
    EXPECT_EQ(packed[0] & 0x0F, 8);                 // deflate
    EXPECT_EQ(packed[1] & 0x20, 0);                 // no preset dictionary
    // The two header bytes, read as one big-endian number, must divide by 31. For 0x78 0xDA that
    // is 30938 = 31 * 998.
    EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0);
    // Adler-32 keeps two sums modulo 65521: a starts at 1 and adds the bytes, b adds up the values
    // of a.
    uint32_t a = 1, b = 0;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : input) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
        crc ^= byte;
        // One CRC-32 step for each bit. 0 - (crc & 1) is all ones when the low bit is set and zero
        // otherwise, so the polynomial is mixed in only for a set bit.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    const std::size_t n = packed.size();
    // The zlib format stores its checksum with the high byte first, unlike the two gzip trailer
    // words written below.
    const uint32_t adler = (uint32_t(packed[n - 4]) << 24) | (uint32_t(packed[n - 3]) << 16) |
                           (uint32_t(packed[n - 2]) << 8) | packed[n - 1];
    EXPECT_EQ(adler, (b << 16) | a);
    std::vector<uint8_t> gz{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF};
    // Without the zlib header and the Adler-32, what is left is the bare deflate data that a gzip
    // member carries.
    gz.insert(gz.end(), packed.begin() + 2, packed.end() - 4);
    const uint32_t size = static_cast<uint32_t>(input.size());
    // The gzip trailer is the CRC-32 followed by the input length, each with the low byte first.
    // gzip checks both, so a wrong word would make the command fail.
    for (uint32_t word : {crc, size})
        for (int k = 0; k < 4; ++k) gz.push_back(static_cast<uint8_t>(word >> (8 * k)));
    WriteAll(In("packed.gz"), gz);
    std::string decoded;
    ASSERT_EQ(RunCommand("gzip -dc " + In("packed.gz"), &decoded), 0);
    EXPECT_EQ(std::vector<uint8_t>(decoded.begin(), decoded.end()), input);
}

TEST_F(CompressionTest, WeDecodeAnotherZlibWritersStreams) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    const auto input = Sample(50000, 9);
    WriteAll(In("plain"), input);
    // Python compresses at level 1, so this stream was packed with other settings than our own
    // level nine output.
    ASSERT_EQ(RunCommand("python3 -c 'import zlib,sys; open(sys.argv[2],\"wb\").write(zlib.compress(open(sys.argv[1],\"rb\").read(), 1))' " +
                  In("plain") + " " + In("packed")),
              0);
    const auto packed = ReadAll(In("packed"));
    EXPECT_EQ(DecompressBuffer(packed.data(), static_cast<int>(packed.size())), input);
}

TEST(Compression, DamagedStreamsEndWithWhatWasDecoded) {
    const auto input = Sample(20000, 3);
    const auto packed = CompressBuffer(input.data(), input.size());
    // With half of the stream missing, the decoder must still return the bytes it had, and they
    // must be a true beginning of the input.
    const auto cut = DecompressBuffer(packed.data(), static_cast<int>(packed.size() / 2));
    EXPECT_LT(cut.size(), input.size());
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), input.begin()));
    auto damaged = packed;
    damaged[damaged.size() / 2] ^= 0xFF;
    damaged[damaged.size() / 2 + 1] ^= 0x55;
    const auto broken = DecompressBuffer(damaged.data(), static_cast<int>(damaged.size()));
    // Changed bits can decode to other bytes, so the content is not compared. The test only limits
    // how far the output may grow past the input.
    EXPECT_LE(broken.size(), input.size() + 65536);
    const std::string garbage = "this is not a zlib stream";
    // The first letter, 't', is 0x74. Its low four bits are 4 and not the 8 of deflate, so the
    // header is already refused and nothing is decoded.
    EXPECT_TRUE(DecompressBuffer(garbage.data(), static_cast<int>(garbage.size())).empty());
}

TEST(Compression, GuidTextHasTheRegistryForm) {
    const std::string a = CreateGuidText();
    const std::string b = CreateGuidText();
    // 32 hexadecimal digits and 4 hyphens make 36 characters, grouped 8-4-4-4-12. Lower-case
    // digits fail the check below.
    ASSERT_EQ(a.size(), 36u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(a[i], '-') << a;
        } else {
            EXPECT_TRUE((a[i] >= '0' && a[i] <= '9') || (a[i] >= 'A' && a[i] <= 'F')) << a;
        }
    }
    EXPECT_NE(a, b);
}

// ---- Only a regular file goes into an archive ----

namespace {

// One row of the refusal table. The path is made by a function because the folder is not known
// until the test runs.
struct NotAFile {
    const char* name;
    // Makes the thing to add in the test's folder and returns its path.
    std::string (*make)(const std::string& folder);
};

// GoogleTest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const NotAFile& row, std::ostream* os) { *os << row.name; }

// The device row matters because /dev/null opens and reads like an empty file, so a successful
// open is not enough to accept a path.
const NotAFile kNotFiles[] = {
    {"Folder",
     [](const std::string& folder) {
         fs::create_directory(folder + "/logs");
         return folder + "/logs";
     }},
    {"LinkToFolder",
     [](const std::string& folder) {
         fs::create_directory(folder + "/target");
         fs::create_directory_symlink(folder + "/target", folder + "/link");
         return folder + "/link";
     }},
    {"Device", [](const std::string&) { return std::string("/dev/null"); }},
    {"Missing", [](const std::string& folder) { return folder + "/missing.log"; }},
};

class ZipRefuses : public CompressionTest, public testing::WithParamInterface<NotAFile> {};

TEST_P(ZipRefuses, AnythingButARegularFile) {
    const std::string path = GetParam().make(m_dir);
    testing::internal::CaptureStderr();
    const int result = AddFileToZip(path, In("refused.zip"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(result, 0) << "a refused file was reported as archived";
    EXPECT_NE(err.find("Error file open: " + path), std::string::npos) << err;
    EXPECT_NE(err.find("Error add file."), std::string::npos) << err;
    // No entry: the end-of-central-directory record alone, with zero entries.
    const auto bytes = ReadAll(In("refused.zip"));
    ASSERT_EQ(bytes.size(), 22u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{'P', 'K', 5, 6}));
    // Bytes 10 and 11 of the record hold the total number of entries, low byte first. The shift
    // binds tighter than the bitwise or, so no brackets are needed.
    EXPECT_EQ(bytes[10] | bytes[11] << 8, 0);
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, ZipRefuses, testing::ValuesIn(kNotFiles),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
