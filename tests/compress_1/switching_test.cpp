// One thread decodes while another resets the decompressor, and the stream's codec changes under
// it (SVC included). Meant for the ThreadSanitizer build; under the others it checks that every
// picture still comes out.
#include <atomic>
#include <thread>

#include "compress_1/src/decompressor.h"
#include "host_fixture.h"

namespace {

using codectest::HostTest;

TEST_F(HostTest, DecodingWhileAnotherThreadResetsAndTheCodecChanges) {
    UseHostWith({"Quarn.Zeta.so"});
    const auto stream = SmallH264(64, 48, 10);
    CDecompressor decompressor("");
    std::atomic<bool> done{false};
    std::atomic<int> resets{0};
    std::thread resetter([&] {
        while (!done.load()) {
            decompressor.Reset();
            resets.fetch_add(1);
            std::this_thread::yield();
        }
    });
    int pictures = 0;
    // H.264 through the plug-in, the same stream as SVC (a second bridge on this thread) and as T264.
    const char* tags[] = {"H264", "S264", "T264", "MJPEG", "S264"};
    for (int round = 0; round < 3; ++round) {
        for (const char* tagName : tags) {
            std::string tag;
            bool flagByte = false;
            ASSERT_TRUE(codecprobe::TrailerOf(tagName, tag, flagByte));
            for (size_t n = 0; n < stream.packets.size(); ++n) {
                auto frame = codecprobe::MakeArchiveFrame(stream.packets[n], tag, flagByte, static_cast<uint32_t>(n));
                if (decompressor.Decompress(frame.get(), 0)) ++pictures;
            }
        }
    }
    done.store(true);
    resetter.join();
    EXPECT_GT(resets.load(), 0);
    // Zeta decodes H.264 and MJPEG alone; SVC frames decode through the pass-through into Zeta too.
    EXPECT_EQ(pictures, 3 * 5 * static_cast<int>(stream.packets.size()));
}

}  // namespace
