// Resizes, grabs, deliveries, geometry changes and a stop thrown at a running renderer from
// several threads at once. Meant for ThreadSanitizer as much as for its own checks: everything
// ends, and every grab either has the asked size or is null.
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_fixture.h"

TEST(RendererStress, RandomResizeGrabAndStopFromOtherThreads) {
    RendererRig rig;
    rig.Start(QRect(0, 0, 640, 480));
    std::vector<std::shared_ptr<render::MediaSamplePin>> pins;
    for (int i = 0; i < 4; ++i) {
        auto pin = std::static_pointer_cast<render::MediaSamplePin>(rig.renderer->CreatePin(i));
        rig.renderer->AddPin(pin);
        // Four tiles in two rows of two: channel 3 gets (320, 240). They stay put while the window
        // is resized around them.
        rig.renderer->SetTileRect(i, QRect((i % 2) * 320, (i / 2) * 240, 320, 240));
        pins.push_back(pin);
    }
    std::atomic<bool> done{false};
    std::atomic<int> badGrabs{0};
    // A waiting grab needs passes or passing time to end, so the ticker must outlive the workers:
    // done is set after they have been joined.
    std::thread ticker([&] {
        while (!done) {
            rig.ticks->Advance(4);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
        // Fixed seeds repeat the same sequence of values in each run; how the threads interleave
        // still varies.
        std::mt19937 random(1);
        for (int i = 0; i < 60; ++i)
            rig.renderer->Resize(QRect(0, 0, 100 + int(random() % 900), 100 + int(random() % 700)));
    });
    workers.emplace_back([&] {
        for (int i = 0; i < 30; ++i) {
            // 16 x 8 fits even the smallest window of 100 x 100. Null is accepted, since the
            // renderer may stop before or during the grab.
            const QImage image = rig.renderer->Grab(QRect(0, 0, 16, 8));
            if (!image.isNull() && image.size() != QSize(16, 8)) ++badGrabs;
        }
    });
    for (int p = 0; p < 4; ++p)
        workers.emplace_back([&, p] {
            std::mt19937 random(10 + p);
            for (int i = 0; i < 200; ++i) {
                int pitch = 0;
                auto& sample = pins[p]->Sample();
                sample.LockBuffer(QSize(64 + int(random() % 64), 48), pitch, false);
                sample.UnlockBuffer();
                sample.SetTime(1000 * i);
                pins[p]->Deliver();
                switch (random() % 4) {
                // Values up to 299 are asked for on purpose, so that the clamp to 255 is exercised
                // too.
                case 0: rig.renderer->SetShade(p, int(random() % 300)); break;
                case 1: rig.renderer->SetZoomRect(p, QRectF(-0.5, -0.5, 2, 2)); break;
                case 2: rig.renderer->DrawOnTop(p); break;
                default: rig.renderer->SetPrevFrameAlpha(int(random() % 256)); break;
                }
                (void)rig.renderer->GetPictureRect(p);
            }
        });
    workers.emplace_back([&] {
        // The yields let the others get going, so the stop tends to land among their calls. They
        // then carry on with a stopped renderer, which must not block them.
        for (int i = 0; i < 100; ++i) std::this_thread::yield();
        rig.renderer->Stop();
    });
    for (auto& worker : workers) worker.join();
    done = true;
    ticker.join();
    EXPECT_EQ(badGrabs.load(), 0);
    EXPECT_FALSE(rig.renderer->IsRunning());
    EXPECT_TRUE(rig.renderer->Grab(QRect(0, 0, 4, 4)).isNull());
}
