/*
 * Runs the whole decoding path: CDecompressor passes a frame to a HalvikVantrix bridge, the bridge
 * loads the host library, and the host picks a plug-in or libavcodec. Three things show who
 * answered: the fill byte of the picture, the log lines, and the events file the plug-ins write.
 * Live bridges share one loaded host and the last one to go unloads it, so tests that check
 * unloading keep their decompressors in an inner scope. The folder and its settings have to be in
 * place before a test makes its first bridge.
 */
#include <cstring>
#include <fstream>

#include "compress_1/src/codectags.h"
#include "compress_1/src/decompressor.h"
#include "compress_1/src/halvikvantrix.h"
#include "compress_1/src/multimediabuffers.h"
#include "misc/memory/simpleallocator.h"
#include "host_fixture.h"

namespace {

using codectest::Bytes;
using codectest::CompressedFrame;
using codectest::HostTest;
using codectest::Payload;

// A frame that only the fake plug-ins decode: filler bytes with the key flag and the tag.
VideoFramePtr FakeFrame(const char* tag, size_t payload = 1000, uint8_t flag = 1, bool flagByte = true) {
    // `payload` is the total size: 1000 means 995 filler bytes, the flag byte and the tag, or 996
    // and the tag without a flag. It must be at least 5 (4 without the flag), or the unsigned
    // subtraction wraps round.
    std::vector<uint8_t> bytes(payload - (flagByte ? 5 : 4), 0x11);
    if (flagByte) bytes.push_back(flag);
    bytes.insert(bytes.end(), tag, tag + 4);
    return CompressedFrame(bytes);
}

// The fill byte of a fake plug-in's grey picture, or -1 without a picture.
int Fill(const VideoFramePtr& picture) {
    // One pixel is enough, because the fakes fill the whole plane with a single value: 90 for
    // Zeta, 200 for Nvidia, 77 for the older host.
    if (!picture || !picture->m_pData) return -1;
    return picture->m_pData[0];
}

TEST_F(HostTest, DiscoveryLoadsTheMatchingPluginsAndSkipsTheBrokenOnes) {
    const std::string folder = UseHostWith({"Quarn.Zeta.so", "Quarn.Broken.so"});
    // Both copies are working libraries, but one lacks the "Quarn." prefix and the other the .so
    // ending, so only their names can keep them out.
    std::filesystem::copy_file(folder + "/Quarn.Zeta.so", folder + "/Other.so");
    std::filesystem::copy_file(folder + "/Quarn.Zeta.so", folder + "/Quarn.Zeta.txt");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // host looks at it.
    std::ofstream(folder + "/Quarn.Garbage.so") << "not a library";
    {
        CDecompressor decompressor("");
        EXPECT_EQ(Fill(decompressor.Decompress(FakeFrame("H264").get(), 0)), 90);
        EXPECT_EQ(CountLines("Loaded Vantrix manager library " + folder + "/MediaConverterManager.so."), 1);
        EXPECT_EQ(CountLines("[HOST] plug-in Quarn.Zeta.so: Zeta Decoder 1.0 offers H264->YUV4xx, MJPEG->YUV4xx"), 1);
        EXPECT_EQ(CountLines("[HOST] plug-in Quarn.Broken.so skipped: no export SetLogger"), 1);
        EXPECT_EQ(CountLines("[HOST] plug-in Quarn.Garbage.so skipped: "), 1);
        EXPECT_EQ(CountLines("[HOST] plug-in "), 3);  // Other.so and the .txt copy are not plug-ins
        // Only Zeta gets this far: Broken has no SetLogger and Garbage never loads. The line shows
        // that a plug-in's message reaches the player's log.
        EXPECT_EQ(CountLines("[FAKE] logger received"), 1);
        EXPECT_EQ(CountEvents("zeta SetLogger"), 1);
        EXPECT_EQ(CountEvents("zeta GetMediaConverter"), 1);
    }
    // The last bridge unloads the host, which closes its plug-ins after their Release.
    EXPECT_FALSE(HalvikVantrix::IsHostLoaded());
    EXPECT_EQ(CountEvents("zeta converter released"), 1);
    EXPECT_EQ(CountEvents("zeta module released"), 1);
}

TEST_F(HostTest, ChainTriesTheGpuPluginsFirstUnlessHardwareDecodingIsOff) {
    UseHostWith({"Quarn.Intel.so", "Quarn.Nvidia.so", "Quarn.Zeta.so"});
    {
        CDecompressor decompressor("");
        // Zeta offers H264 as well, so 200 rather than 90 proves the order. The chain stops at the
        // first decoder that accepts, hence no create call to Intel.
        EXPECT_EQ(Fill(decompressor.Decompress(FakeFrame("H264").get(), 0)), 200);  // NVDEC first
        EXPECT_EQ(CountEvents("intel create"), 0);
        // MJPEG: NVDEC does not offer it, Intel refuses it, Zeta takes it.
        EXPECT_EQ(Fill(decompressor.Decompress(FakeFrame("JPEG", 1000, 0, false).get(), 0)), 90);
        EXPECT_EQ(CountEvents("intel create MJPEG"), 1);
        EXPECT_EQ(CountLines("[HOST] Intel Quick Sync cannot decode MJPEG here; trying the next decoder"), 1);
        EXPECT_EQ(Fill(decompressor.Decompress(FakeFrame("JPEG", 1000, 0, false).get(), 0)), 90);
    }
    const std::vector<std::string> order = Events();
    ASSERT_GE(order.size(), 3u);

    // No bridge is alive at this point, so the next host starts with the new setting. The events
    // file is deleted as well, so the counts below belong to the second run alone; the plug-ins
    // create it again on their next event.
    codectest::SetWord(codectest::kAddonKey, "HardwareDecoding", 0);
    ::unlink(m_events.c_str());
    {
        CDecompressor decompressor("");
        EXPECT_EQ(Fill(decompressor.Decompress(FakeFrame("H264").get(), 0)), 90);
        EXPECT_EQ(CountEvents("nvidia create"), 0);
        EXPECT_EQ(CountEvents("intel create"), 0);
        EXPECT_EQ(CountEvents("nvidia GetMediaConverter"), 1);  // loaded, never chosen
    }
}

TEST_F(HostTest, RefusalIsRememberedAndLibavcodecDecodes) {
    UseHostWith({"Quarn.Intel.so"});
    const auto stream = SmallH264();
    CDecompressor decompressor("");
    for (size_t n = 0; n < stream.packets.size(); ++n) {
        // Packets go in stream order because later pictures build on earlier ones. The stream has
        // no B-frames, so each packet can give its picture at once.
        auto picture = decompressor.Decompress(codecprobe::MakeArchiveFrame(stream.packets[n], "H264", true, n).get(), 0);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->m_nWidth, 64);
        EXPECT_EQ(picture->m_nHeight, 48);
        EXPECT_EQ(picture->m_nFormat, VideoFrame::kFormatYuv420);
        // 4:2:0 holds 3072 luma bytes and two chroma planes of 768 each, 4608 in all.
        EXPECT_EQ(picture->m_nDataLen, 64u * 48 * 3 / 2);
    }
    // Five packets went through, yet Intel was asked once and its refusal logged once: the answer
    // is kept for the rest of the stream.
    EXPECT_EQ(CountEvents("intel create H264"), 1);
    EXPECT_EQ(CountLines("cannot decode H264 here"), 1);
}

TEST_F(HostTest, PreferredNamesKnownUnknownAndLibavcodec) {
    UseHostWith({"Quarn.Nvidia.so", "Quarn.Zeta.so"});
    {
        CDecompressor decompressor("Zeta Decoder");
        // Without the name Nvidia would answer with 200, so 90 shows that the preference overrides
        // the usual order.
        EXPECT_EQ(Fill(decompressor.Decompress(FakeFrame("H264").get(), 0)), 90);
        EXPECT_EQ(CountLines("Trying to use codec: Zeta Decoder"), 1);
        EXPECT_EQ(CountLines("Stream is not supported by preferred codec"), 0);
    }
    ClearLog();
    {
        CDecompressor decompressor("Nope");
        // An unknown name falls back to the default chain, where Nvidia comes first.
        EXPECT_EQ(Fill(decompressor.Decompress(FakeFrame("H264").get(), 0)), 200);
        EXPECT_EQ(CountLines("Stream is not supported by preferred codec Nope. Codec will be set to default."), 1);
        EXPECT_EQ(Fill(decompressor.Decompress(FakeFrame("H264").get(), 0)), 200);
        // Still one after a second frame: the warning is given once per decompressor, not per
        // frame.
        EXPECT_EQ(CountLines("Stream is not supported by preferred codec"), 1);
    }
    const auto stream = SmallH264();
    {
        // This needs a real stream, because libavcodec reads the payload while the fakes ignore
        // it. The width of 64 also rules out a fake, whose pictures are 16 wide.
        CDecompressor decompressor("libavcodec");
        auto picture = decompressor.Decompress(codecprobe::MakeArchiveFrame(stream.packets[0], "H264", true, 0).get(), 0);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->m_nWidth, 64);
    }
}

TEST_F(HostTest, SurfaceWithEmptyNameIsReleasedOnceAndRefused) {
    UseHostWith({"Quarn.Surface.so"});
    CDecompressor decompressor("");
    EXPECT_FALSE(decompressor.Decompress(FakeFrame("H263").get(), 0));
    // Exactly one release matters: none would leak the surface, and a second would act on an
    // object that has already deleted itself.
    EXPECT_EQ(CountEvents("surface released"), 1);
    EXPECT_EQ(CountLines("[VANTRIX][CONVERT3] Converting video from H263 to YUV4xx failed. ERROR code: -2"), 1);
    EXPECT_EQ(CountEvents("surface reset"), 1);  // a negative status resets the converter
}

TEST_F(HostTest, HostSeesThePayloadWithoutItsTrailer) {
    UseHostWith({"Quarn.Zeta.so"});
    CDecompressor decompressor("");
    struct Row {
        const char* tag;
        bool flagByte;
        uint8_t flag;
        const char* event;
    };
    // An event holds the type, the size without trailer and the key flag. 1000 bytes less tag and
    // flag byte leave 995; JPEG has no flag byte and leaves 996. JPEG and XVID arrive as key
    // frames although their flag is 0, while H264 and MPG4 keep the flag they carry.
    const Row rows[] = {
        {"H264", true, 1, "zeta convert H264 995 1"},
        {"H264", true, 0, "zeta convert H264 995 0"},
        {"JPEG", false, 0, "zeta convert MJPEG 996 1"},
        {"XVID", true, 0, "zeta convert XVID 995 1"},
        {"MPG4", true, 0, "zeta convert MPEG4 995 0"},
    };
    for (const auto& row : rows) {
        ::unlink(m_events.c_str());
        // One decompressor takes all rows, so the type changes in mid-stream. The events file is
        // deleted before each row, which keeps the two H264 rows from being counted together.
        EXPECT_EQ(Fill(decompressor.Decompress(FakeFrame(row.tag, 1000, row.flag, row.flagByte).get(), 0)), 90);
        EXPECT_EQ(CountEvents(row.event), 1) << row.event;
    }
}

TEST_F(HostTest, BridgeReusesItsConverterAndReplacesItForAnotherTarget) {
    UseHostWith({"Quarn.Zeta.so"});
    SimpleAllocator* allocator = SimpleAllocator::Instance();
    // Declared before the bridge and so destroyed after it: a plug-in converter still calls the
    // factory in its Release.
    MFF::MultimediaFrameFactory factory(allocator);
    HalvikVantrix bridge("");
    ASSERT_TRUE(bridge.HasManager());
    std::vector<uint8_t> payload(100, 0x22);
    MFF::IMultimediaBuffer* input = factory.CreateCompressedBuffer("H264", 100, 1, 1);
    std::memcpy(static_cast<MFF::ICompressedBuffer*>(input->QueryContract("MFF::ICompressedBuffer"))->GetData(),
                payload.data(), payload.size());
    for (int i = 0; i < 2; ++i) {
        // The result belongs to the caller, who releases it in each round. The second round must
        // find the converter of the first, so the creation lines and the create event below stay
        // at one.
        MFF::IMultimediaBuffer* out = bridge.Convert(input, "YUV4xx", &factory, 0);
        ASSERT_NE(out, nullptr);
        out->Release();
    }
    EXPECT_EQ(CountLines("Created media converter H264 -> YUV4xx"), 1);
    // 16 x 16 is the size of the picture the plug-in made; the input buffer was given no
    // resolution.
    EXPECT_EQ(CountLines("[VANTRIX][INIT][PLANAR] Created decompressor from H264 to YUV4xx. Resolution: 16 x 16"), 1);
    EXPECT_EQ(CountEvents("zeta create H264"), 1);
    // Target "H264": the converter is replaced; the SVC road of the host takes only S264/T264.
    EXPECT_EQ(bridge.Convert(input, "H264", &factory, 0), nullptr);
    // The creation line appears although the conversion itself gives null, so making the converter
    // and using it are separate steps.
    EXPECT_EQ(CountLines("Created media converter H264 -> H264"), 1);
    EXPECT_EQ(CountEvents("zeta converter released"), 1);
    input->Release();

    // A second bridge shares the loaded host: no second search.
    HalvikVantrix second("");
    // The log has not been cleared since the start of the test, so this one line is the first
    // bridge's.
    EXPECT_EQ(CountLines("Loaded Vantrix manager library"), 1);
    EXPECT_EQ(HalvikVantrix::LiveBridges(), 2);
}

TEST_F(HostTest, LastBridgeUnloadsTheHostAndTheNextLoadsItAgain) {
    UseHostWith({"Quarn.Zeta.so"});
    for (int round = 1; round <= 2; ++round) {
        CDecompressor decompressor("");
        EXPECT_EQ(Fill(decompressor.Decompress(FakeFrame("H264").get(), 0)), 90);
        EXPECT_TRUE(HalvikVantrix::IsHostLoaded());
        // The log and the events file run on across both rounds, so a count equal to `round` means
        // one fresh load in each.
        EXPECT_EQ(CountLines("Loaded Vantrix manager library"), round);
        EXPECT_EQ(CountEvents("zeta GetMediaConverter"), round);
    }
    EXPECT_FALSE(HalvikVantrix::IsHostLoaded());
    EXPECT_EQ(CountEvents("zeta module released"), 2);
    // The plug-in writes this only if its factory still answers while the converter is being
    // released. Two of them mean that the factory outlived the converter at both unloads.
    EXPECT_EQ(CountEvents("zeta factory alive at release"), 2);
}

TEST_F(HostTest, SvcFramesPassTheirBaseLayerToTheDecoder) {
    UseHostWith({});
    const auto stream = SmallH264();
    // One decompressor per tag, because each decoder keeps its own reference pictures and has to
    // see the stream from the first packet on.
    CDecompressor plain("");
    CDecompressor svc("");
    CDecompressor svct("");
    for (size_t n = 0; n < stream.packets.size(); ++n) {
        auto reference = plain.Decompress(codecprobe::MakeArchiveFrame(stream.packets[n], "H264", true, n).get(), 0);
        ASSERT_TRUE(reference);
        // The same access unit with an SVC prefix unit (14) and an extension slice (20) mixed in.
        codecprobe::Packet layered = stream.packets[n];
        // The low five bits of the byte after the start code give the unit type: 0x6E gives 14 and
        // 0x74 gives 20. One start code has four bytes and the other three, so both lengths are
        // met.
        const uint8_t prefix[] = {0, 0, 0, 1, 0x6E, 0x80, 0x11, 0x22};
        const uint8_t extension[] = {0, 0, 1, 0x74, 0x99, 0x88, 0x77};
        layered.data.insert(layered.data.begin(), prefix, prefix + sizeof(prefix));
        layered.data.insert(layered.data.end(), extension, extension + sizeof(extension));
        // The address picks the tag, so each decompressor sees one tag only and keeps its
        // converter.
        for (auto* decompressor : {&svc, &svct}) {
            const char* tag = decompressor == &svc ? "S264" : "T264";
            auto picture = decompressor->Decompress(codecprobe::MakeArchiveFrame(layered, tag, true, n).get(), 0);
            ASSERT_TRUE(picture) << tag << " " << n;
            ASSERT_EQ(picture->m_nDataLen, reference->m_nDataLen);
            // Equal bytes in every frame mean that the added units were dropped and the base layer
            // reached the decoder undamaged.
            EXPECT_EQ(std::memcmp(picture->m_pData, reference->m_pData, reference->m_nDataLen), 0) << tag << " " << n;
        }
    }
    EXPECT_EQ(CountLines("Created media converter S264 -> H264"), 1);
    EXPECT_EQ(CountLines("Created media converter T264 -> H264"), 1);
    ClearLog();
    // No start code at all: the pass-through refuses and the frame has no picture.
    EXPECT_FALSE(svc.Decompress(FakeFrame("S264").get(), 0));
    EXPECT_EQ(CountLines("Failed to convert H264SVC-->H264"), 1);
    EXPECT_FALSE(svct.Decompress(FakeFrame("T264").get(), 0));
    EXPECT_EQ(CountLines("Camera: 3. Failed to convert H264SVCT-->H264"), 1);
}

TEST_F(HostTest, BrokenHostFileIsPassedOverForTheNextPlace) {
    std::filesystem::create_directories(m_dir + "/reg");
    // Stands in the place searched first, so the search has to survive a file that exists but
    // cannot be loaded.
    std::ofstream(m_dir + "/reg/MediaConverterManager.so") << "not a library";
    codectest::SetText(codectest::kAddonKey, "Modules", m_dir + "/reg");
    PlaceHost(m_dir + "/prog/bin");
    HalvikVantrix::SetProgramFolderOverride(m_dir + "/prog/bin");
    CDecompressor decompressor("");
    const auto stream = SmallH264();
    EXPECT_TRUE(decompressor.Decompress(codecprobe::MakeArchiveFrame(stream.packets[0], "H264", true, 0).get(), 0));
    EXPECT_EQ(CountLines("Couldn't load Vantrix manager library " + m_dir + "/reg/MediaConverterManager.so"), 1);
}

TEST_F(HostTest, MissingHostGivesNullsAndTheSearchLines) {
    // The program folder does not exist and neither "Modules" nor "InstallPath" is set, so the
    // search runs through its places and ends without a host.
    HalvikVantrix::SetProgramFolderOverride(m_dir + "/nowhere/bin");
    CDecompressor decompressor("");
    EXPECT_FALSE(decompressor.Decompress(FakeFrame("H264").get(), 0));
    EXPECT_EQ(CountLines("Couldn't load Vantrix manager library MediaConverterManager.so"), 1);
    EXPECT_EQ(CountLines("Error (2) while reading InstallPath SOFTWARE\\Halvik\\Sentara."), 1);
    EXPECT_EQ(CountLines("Camera: 3. Failed to convert media buffer from \"H264\" to \"YUV4xx\", width(0), using Vantrix."), 1);
}

// Where the host is placed, the settings, and the lines the search must leave.
struct SearchRow {
    const char* name;
    const char* hostFolder;    // below the test folder
    const char* modules;       // "Modules" value ("" none); $ = the test folder
    const char* installPath;   // "InstallPath" value ("" none); $ = the test folder
    int registryErrors;        // "Couldn't load Vantrix manager library" lines
    int loadingDetails;        // "while loading Vantrix manager library" lines
};

std::string Expand(const std::string& text, const std::string& dir) {
    // Only the first $ is replaced; text without one, the empty string included, comes back
    // unchanged.
    std::string out = text;
    const auto at = out.find('$');
    if (at != std::string::npos) out.replace(at, 1, dir);
    return out;
}

TEST_F(HostTest, SearchOrderOfTheHostLibrary) {
    // Rows follow the search order. Without "Modules" there is one registry error. The detail
    // lines grow with each stage passed over: none when the program folder or its Modules serves,
    // one when the search reaches the parent, two when it reaches the install path.
    const SearchRow rows[] = {
        {"registry", "/reg", "$/reg", "", 0, 0},
        {"registry with trailing separators", "/reg", "$/reg\\\\", "", 0, 0},
        {"program folder", "/prog/bin", "", "", 1, 0},
        {"program Modules", "/prog/bin/Modules", "", "", 1, 0},
        {"parent folder", "/prog", "", "", 1, 1},
        {"parent Modules", "/prog/Modules", "", "", 1, 1},
        {"install path", "/inst/Modules", "", "$/inst", 1, 2},
        {"install path with separator", "/inst/Modules", "", "$/inst/", 1, 2},
    };
    for (const auto& row : rows) {
        // A host left from an earlier row would be found first and hide the place under test.
        std::filesystem::remove_all(m_dir + "/reg");
        std::filesystem::remove_all(m_dir + "/prog");
        std::filesystem::remove_all(m_dir + "/inst");
        // The override points here in every row, so the folder must exist even when the host lies
        // elsewhere.
        std::filesystem::create_directories(m_dir + "/prog/bin");
        PlaceHost(m_dir + row.hostFolder);
        // Empty values are written too, since they replace what the previous row set.
        codectest::SetText(codectest::kAddonKey, "Modules", Expand(row.modules, m_dir));
        codectest::SetText("SOFTWARE\\Halvik\\Sentara", "InstallPath", Expand(row.installPath, m_dir));
        HalvikVantrix::SetProgramFolderOverride(m_dir + "/prog/bin");
        ClearLog();
        {
            // The bridge dies at the end of this block and takes the host with it; otherwise the
            // next row would share the loaded host and search nothing.
            HalvikVantrix bridge("");
            EXPECT_TRUE(bridge.HasManager()) << row.name;
        }
        EXPECT_EQ(CountLines("Couldn't load Vantrix manager library"), row.registryErrors) << row.name;
        EXPECT_EQ(CountLines("while loading Vantrix manager library"), row.loadingDetails) << row.name;
        // The "Loaded" line belongs to the registry place alone; a host found further on is used
        // without it.
        EXPECT_EQ(CountLines("Loaded Vantrix manager library"), row.registryErrors ? 0 : 1) << row.name;
    }
}

TEST_F(HostTest, TwoHundredLoadsAndUnloadsWhileDecoding) {
    UseHostWith({"Quarn.Zeta.so"});
    const auto stream = SmallH264(32, 32, 2);
    std::vector<VideoFramePtr> kept;
    for (int cycle = 0; cycle < 200; ++cycle) {
        // Even cycles leave the choice to the chain and get Zeta's grey picture; odd cycles name
        // libavcodec and get the real 32 x 32 one. Each cycle ends with the decompressor, and so
        // with an unload.
        CDecompressor decompressor(cycle % 2 ? "libavcodec" : "");
        auto picture = decompressor.Decompress(codecprobe::MakeArchiveFrame(stream.packets[0], "H264", true, 0).get(), 0);
        if (cycle % 2 == 0) {
            ASSERT_EQ(Fill(picture), 90) << cycle;
        } else {
            ASSERT_TRUE(picture) << cycle;
            ASSERT_EQ(picture->m_nWidth, 32);
        }
        // The first twenty cycles fill the list, ten pictures from each decoder, so both kinds are
        // checked after the unloads.
        if (picture && kept.size() < 20) kept.push_back(picture);
    }
    EXPECT_FALSE(HalvikVantrix::IsHostLoaded());
    // Pictures live in the player's memory: they outlive every unload.
    for (const auto& picture : kept) EXPECT_TRUE(IsBufferReadable(picture->m_pData, picture->m_nDataLen));
    // The plug-in is loaded with the host even when libavcodec decodes, so it is released in all
    // 200 cycles.
    EXPECT_EQ(CountEvents("zeta module released"), 200);
}

}  // namespace

namespace {

TEST_F(HostTest, OlderHostWithoutTheLoggerEntryStillServes) {
    codectest::SetText(codectest::kAddonKey, "Modules", HALVIK_FAKE_HOST_DIR);
    CDecompressor decompressor("Some Decoder");
    EXPECT_EQ(Fill(decompressor.Decompress(FakeFrame("H264", 100, 1).get(), 0)), 77);
    EXPECT_EQ(CountLines("Couldn't get address of GetMediaConverterManagerSL"), 1);
    // "(file:" keeps this pattern apart from the SL line above, whose text begins with the same
    // name.
    EXPECT_EQ(CountLines("Couldn't get address of GetMediaConverterManagerS (file:"), 0);
    // Without the second manager interface the preferred decoder is never named.
    EXPECT_EQ(CountLines("Trying to use codec"), 0);
    // Without LastStatus a null is an error line of its own.
    EXPECT_FALSE(decompressor.Decompress(FakeFrame("H264", 100, 0).get(), 0));
    EXPECT_EQ(CountLines("[VANTRIX][CONVERT] Converting video from H264 to YUV4xx failed."), 1);
}

}  // namespace

namespace {

// A plug-in file cut short (a copy in progress, a full disk) is skipped with the host's warning;
// the loader never sees it, so no cut can bring the process down.
TEST_F(HostTest, CutShortPluginFilesAreSkippedWithAWarning) {
    // The plug-in is placed only so that its bytes can be read, then removed; the cut file is the
    // only plug-in left.
    const std::string folder = UseHostWith({"Quarn.Zeta.so"});
    const std::string hostBytes = codectest::ReadText(folder + "/MediaConverterManager.so");
    const std::string pluginBytes = codectest::ReadText(folder + "/Quarn.Zeta.so");
    std::filesystem::remove(folder + "/Quarn.Zeta.so");
    // The longest cut is 65536 bytes, so the host file must be larger or that cut would be the
    // whole library.
    ASSERT_GT(hostBytes.size(), 65536u);
    const auto stream = SmallH264(32, 32, 1);
    struct Cut {
        const std::string* bytes;
        size_t length;
    };
    std::vector<Cut> cuts;
    // 63 and 64 stand on either side of a complete 64-byte ELF header; the longer cuts end further
    // inside the file.
    for (size_t length : {1, 16, 63, 64, 120, 1000, 4096, 6000, 8192, 12000, 16384, 24576, 32768, 49152, 65536})
        cuts.push_back({&hostBytes, length});
    for (size_t length : {64, 4096, 8192, 16384, 32768}) {
        // A length that reaches the end of the file would give a whole plug-in, which loads, so it
        // is left out.
        if (length < pluginBytes.size()) cuts.push_back({&pluginBytes, length});
    }
    for (const auto& cut : cuts) {
        // Each cut overwrites the last under the same name, and the temporary stream has closed
        // the file before the decompressor below is made.
        std::ofstream(folder + "/Quarn.Trunc.so", std::ios::binary | std::ios::trunc)
            .write(cut.bytes->data(), static_cast<std::streamsize>(cut.length));
        ClearLog();
        {
            CDecompressor decompressor("");
            auto picture =
                decompressor.Decompress(codecprobe::MakeArchiveFrame(stream.packets[0], "H264", true, 0).get(), 0);
            // The broken plug-in must not cost the picture: libavcodec still decodes the frame.
            ASSERT_TRUE(picture) << cut.length;
            EXPECT_EQ(picture->m_nWidth, 32);
        }
        EXPECT_EQ(CountLines("[HOST] plug-in Quarn.Trunc.so skipped: "), 1) << cut.length;
    }
}

// With no "Modules" value the host is looked for only in the program's own tree: never at the
// root of the file system.
TEST_F(HostTest, NoModulesValueNeverLooksAtTheRoot) {
    const std::string root = "/" + std::string(HalvikVantrix::kHostFileName);
    HalvikVantrix::SetProgramFolderOverride(m_dir + "/nowhere/bin");
    {
        CDecompressor decompressor("");
        EXPECT_FALSE(decompressor.Decompress(FakeFrame("H264").get(), 0));
    }
    // The leading space ties the match to a path that starts at the root; without it, a longer
    // path ending in the same file name would count as well.
    EXPECT_EQ(CountLines(" " + root), 0) << AllLines();
    EXPECT_EQ(CountLines("Couldn't load Vantrix manager library"), 1);
    // A relative value names no folder of its own either: it is not tried against the current one.
    codectest::SetText(codectest::kAddonKey, "Modules", "Modules");
    ClearLog();
    {
        HalvikVantrix bridge("");
        EXPECT_FALSE(bridge.HasManager());
    }
    // This text would appear if the relative value had been joined with the file name and tried as
    // a path.
    EXPECT_EQ(CountLines("library Modules/"), 0) << AllLines();
}

}  // namespace
