// Times one drawing pass of 1, 4, 9 and 16 channel tiles of 384x216 in a 1920x1080 window, every
// picture new (uploaded) in each pass, RGB32 against YV12, on the software Direct3D 9 device
// (headless) and, with an X server, on OpenGL; beside ffmpeg -threads 1 scaling the same 16
// pictures to 384x216 (bilinear) and joining them with xstack into one bgra frame.
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <GL/gl.h>
#include <QApplication>
#include <QWidget>
#include <QWindow>

#include "platform/d3d9sw/testing.h"
#include "render/d3drendererdevice.h"
#include "render/oglrendererdevice.h"
#include "tools/bench/common/bench_timing.h"
#include "tools/device-demo/test_card.h"

namespace {

// Builds a set of different pictures, then for each tile count and pixel format times a pass that
// fills every texture, draws the tiles in a square grid and presents the window. The same
// measuring code serves the software device and OpenGL through one device interface, and the same
// pictures then go to ffmpeg as raw files. Within a pass the pictures are delivered either in turn
// on the calling thread or by one thread a channel, which meets the caller at two barriers. The
// pictures are made once and only read afterwards, so all figures rest on the same input.
const QSize kWindow(1920, 1080);
const QSize kTile(384, 216);
// Also the largest tile count RunDevice may use, since a tile's number indexes its picture. The
// ffmpeg graph has 16 inputs and a grid of four columns written out, so they must change together
// with this.
constexpr int kPictures = 16;

struct Picture {
    QImage rgb;
    // Packed planes without row padding, in the order Y, V, U. At 704x576 that is 405504 bytes of
    // luma and twice 101376 of chroma, 608256 in all.
    std::vector<uint8_t> yv12;
};

std::vector<Picture> MakePictures() {
    std::vector<Picture> pictures;
    const QImage base = devicecard::MakePicture();
    for (int i = 0; i < kPictures; ++i) {
        // Each channel its own picture: the card's, with its colours rolled.
        QImage rgb = base.copy();
        for (int y = 0; y < rgb.height(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(rgb.scanLine(y));
            // The sum is taken on the whole 24-bit value, so a carry runs from blue into green and
            // from green into red; the mask drops what passes red, and alpha is set to opaque
            // again. Picture 0 keeps its colours, while in picture 1 a black pixel becomes
            // 0xFF0B0713.
            for (int x = 0; x < rgb.width(); ++x) row[x] = 0xFF000000u | ((row[x] + 0x0B0713u * i) & 0xFFFFFFu);
        }
        // The planar copy is made from the rolled picture, so both formats show the same content
        // for a channel.
        pictures.push_back({rgb, devicecard::MakeYv12(rgb)});
    }
    return pictures;
}

// Writes one picture into a texture's staging copy, as a decoder does.
void Deliver(render::ITexture& texture, const Picture& picture, bool planar) {
    const int w = picture.rgb.width(), h = picture.rgb.height();
    int pitch = 0;
    // The textures are created as 1x1, so the real size comes with each Lock. It also hands back
    // the pitch, from which all the row offsets below are built.
    uint8_t* staging = texture.Lock(picture.rgb.size(), pitch, planar);
    // Without a staging pointer there is nothing to write to: the picture is skipped, and Unlock
    // is not called.
    if (!staging) return;
    if (!planar) {
        // Copied row by row because the staging pitch may be larger than the 4 bytes a pixel that
        // a row holds, 2816 for a width of 704.
        for (int y = 0; y < h; ++y) std::memcpy(staging + y * pitch, picture.rgb.constScanLine(y), w * 4);
    } else {
        const int cw = w / 2, ch = h / 2;
        const uint8_t* luma = picture.yv12.data();
        const uint8_t* v = luma + w * h;
        const uint8_t* u = v + cw * ch;
        for (int y = 0; y < h; ++y) std::memcpy(staging + y * pitch, luma + y * w, w);
        // V follows h full rows of luma. Its own rows are pitch / 2 wide and h / 2 in number, a
        // quarter of the luma's size, so U starts at 5/4 of it. With a pitch of 704 and a height
        // of 576, V is at 405504 and U at 506880.
        uint8_t* vDst = staging + pitch * h;
        uint8_t* uDst = staging + pitch * h * 5 / 4;
        for (int y = 0; y < ch; ++y) {
            // The source rows are packed at cw bytes, while the staging rows are half a luma pitch
            // apart, so the two sides step differently.
            std::memcpy(vDst + y * (pitch / 2), v + y * cw, cw);
            std::memcpy(uDst + y * (pitch / 2), u + y * cw, cw);
        }
    }
    texture.Unlock();
}

// One thread a channel writes that channel's picture into its texture, as the players' source pins
// do, all at once; Run returns when every picture is in.
class ChannelDeliverers {
public:
    // Each barrier counts one party a channel and one more for the thread that calls Run, so 16
    // textures make 17. The threads hold both vectors by reference: these must outlive the object
    // and must not be resized while it exists.
    ChannelDeliverers(std::vector<std::shared_ptr<render::ITexture>>& textures, const std::vector<Picture>& pictures,
                      bool planar)
        : m_start(static_cast<std::ptrdiff_t>(textures.size()) + 1),
          m_done(static_cast<std::ptrdiff_t>(textures.size()) + 1) {
        for (std::size_t i = 0; i < textures.size(); ++i)
            m_threads.emplace_back([this, &textures, &pictures, planar, i] {
                for (;;) {
                    // The threads wait here between passes, so starting them is no part of a
                    // pass's time. A barrier resets itself once all parties have arrived, which
                    // lets the same two serve every pass.
                    m_start.arrive_and_wait();
                    // Read only after the barrier, since the destructor raises the flag before it
                    // arrives there. A thread that leaves here does not go to m_done, and the
                    // destructor does not wait at that one either.
                    if (m_stopping.load()) return;
                    Deliver(*textures[i], pictures[i], planar);
                    m_done.arrive_and_wait();
                }
            });
    }
    // Must run on the thread that calls Run, or at least when no Run is in progress, because it
    // takes the caller's place at the start barrier. The flag has to be set before that arrival,
    // or the threads would deliver once more and then wait at m_done for good.
    ~ChannelDeliverers() {
        m_stopping = true;
        m_start.arrive_and_wait();
        for (auto& thread : m_threads) thread.join();
    }
    ChannelDeliverers(const ChannelDeliverers&) = delete;
    ChannelDeliverers& operator=(const ChannelDeliverers&) = delete;

    // The caller is the extra party at both barriers. Its arrival at the first lets the waiting
    // threads go, and the second holds it until the last of them has delivered.
    void Run() {
        m_start.arrive_and_wait();
        m_done.arrive_and_wait();
    }

private:
    std::barrier<> m_start;
    std::barrier<> m_done;
    std::atomic<bool> m_stopping{false};
    // Declared last, so the barriers and the flag exist before the first thread uses them.
    std::vector<std::thread> m_threads;
};

// Median milliseconds of one pass: deliver every picture, draw every tile, present.
// Where a pass's time goes: the median of each part over the passes.
struct PassParts {
    // All in milliseconds. Upload and draw are summed over the tiles of a pass before the median
    // is taken. Each part has a median of its own, so the five need not add up to the time of a
    // whole pass.
    double deliver = 0, clear = 0, upload = 0, draw = 0, present = 0;
};

// Returns -1 when YV12 is asked for and the textures do not support it. The tile count must lie
// between 1 and the number of pictures, as textures[0] and pictures[i] are used without a check.
// The parts are measured in additional passes after the returned median, so their clock readings
// do not weigh on it.
double TimePasses(render::IRendererDevice& device, const std::vector<Picture>& pictures, int tiles, bool planar,
                  bool finish, int passes, bool filtered, bool channelThreads, PassParts* parts = nullptr) {
    std::vector<std::shared_ptr<render::ITexture>> textures;
    for (int i = 0; i < tiles; ++i) textures.push_back(device.CreateTexture(QSize(1, 1), filtered));
    if (planar && !textures[0]->SupportsYuv()) return -1;
    // Declared after the textures, so its threads are joined before the textures they refer to are
    // released.
    std::unique_ptr<ChannelDeliverers> deliverers;
    if (channelThreads) deliverers = std::make_unique<ChannelDeliverers>(textures, pictures, planar);
    // Columns in the grid: 1, 4, 9 and 16 tiles give 1, 2, 3 and 4. Rounding keeps a root that
    // falls just short of a whole number from losing a column.
    const int side = static_cast<int>(std::lround(std::sqrt(tiles)));
    std::vector<double> times[5];
    // The clock is read between the parts only when they are asked for.
    auto pass = [&](bool split) {
        auto mark = bench::Clock::now();
        auto part = [&](int index) {
            if (!split) return;
            const auto now = bench::Clock::now();
            // Added to the entry rather than stored, because upload and draw are marked once for
            // every tile. Moving the mark on makes each stretch of time count for exactly one
            // part.
            times[index].back() += bench::Ms(now - mark);
            mark = now;
        };
        // Opens a zero entry in each of the five lists, so back() above belongs to this pass.
        if (split)
            for (auto& t : times) t.push_back(0);
        if (deliverers)
            deliverers->Run();
        else
            for (int i = 0; i < tiles; ++i) Deliver(*textures[i], pictures[i], planar);
        part(0);
        device.BeginDraw();
        device.SetViewport(QRect(QPoint(0, 0), kWindow));
        device.SetBlendMode(0);
        device.SetTexture(nullptr, false);
        device.DrawRect(QRectF(0, 0, kWindow.width(), kWindow.height()), QRectF(0, 0, 0, 0), 0xFF000000u, 0);
        part(1);
        for (int i = 0; i < tiles; ++i) {
            // Tiles fill the grid row by row: with 9 tiles, tile 5 is in column 2 and row 1, at
            // 768,216. Four columns and rows take 1536x864, so the largest grid still fits the
            // window.
            const QRectF tile((i % side) * kTile.width(), (i / side) * kTile.height(), kTile.width(), kTile.height());
            const devicecard::Layout layout = devicecard::LayoutPicture(tile, textures[i]->GetPictureSize(),
                                                                        textures[i]->GetTextureRect(), 0);
            // The time up to the next mark is booked as upload and includes working out the layout
            // above.
            device.SetTexture(textures[i], filtered);
            part(2);
            device.DrawRect(layout.picture, layout.source, 0xFFFFFFFFu, 0);
            // The bars are plain black, so the picture's texture is taken off before they are
            // drawn.
            device.SetTexture(nullptr, false);
            device.DrawRect(layout.bar1, QRectF(0, 0, 0, 0), 0xFF000000u, 0);
            device.DrawRect(layout.bar2, QRectF(0, 0, 0, 0), 0xFF000000u, 0);
            part(3);
        }
        // No mark is taken from here to the end of the pass, so ending the scene, the copy, the
        // present and glFinish all count as the last part.
        device.EndDraw();
        const QRect region(QPoint(0, 0), kWindow);
        device.CopyToScreen(region);
        device.Present(region);
        // The driver may still be drawing: the pass ends when the picture is done.
        if (finish) glFinish();
        part(4);
    };
    // Left out of the figures: in this pass the 1x1 textures get a full-size picture for the first
    // time.
    pass(false);
    const double whole = bench::MedianMs(passes, [&] { pass(false); });
    if (parts) {
        for (int i = 0; i < passes; ++i) pass(true);
        *parts = PassParts{bench::Median(times[0]), bench::Median(times[1]), bench::Median(times[2]),
                           bench::Median(times[3]), bench::Median(times[4])};
    }
    return whole;
}

// Measures eight combinations of tile count and format, each with new textures for the two ways of
// delivering. The parts belong to the first figure, delivered on the drawing thread. Set finish
// only for a device that draws with OpenGL, since it leads to a glFinish in every pass.
void RunDevice(const char* name, render::IRendererDevice& device, const std::vector<Picture>& pictures, bool finish,
               int passes, bool filtered, bool split) {
    for (int tiles : {1, 4, 9, 16})
        for (bool planar : {false, true}) {
            PassParts parts;
            const double ms =
                TimePasses(device, pictures, tiles, planar, finish, passes, filtered, false, split ? &parts : nullptr);
            if (ms < 0) {
                std::printf("%-8s %2d tiles %-5s  (no YV12 textures)\n", name, tiles, planar ? "YV12" : "RGB32");
            } else {
                // In the player each channel's source pin writes its own picture, all at once.
                const double channels = TimePasses(device, pictures, tiles, planar, finish, passes, filtered, true);
                std::printf("%-8s %2d tiles %-5s %8.2f ms per pass; %.2f with each channel delivering on its own thread\n",
                            name, tiles, planar ? "YV12" : "RGB32", ms, channels);
                if (split)
                    std::printf("%-8s   parts: deliver %.2f, clear %.2f, upload %.2f, draw %.2f, "
                                "copy+present %.2f ms\n",
                                "", parts.deliver, parts.clear, parts.upload, parts.draw, parts.present);
            }
            // Shows each figure as soon as it is known, even when the output goes to a pipe or a
            // file.
            std::fflush(stdout);
        }
}

// Returns the wall time of the whole process, its start included, or -1 when the command does not
// exit with 0.
double FfmpegSeconds(const std::string& folder, bool planar, int frames) {
    std::string command = "ffmpeg -v error -threads 1 -filter_threads 1 -filter_complex_threads 1";
    // Each file holds a single picture, so it is looped without end and -frames:v alone stops the
    // run.
    for (int i = 0; i < kPictures; ++i)
        command += std::string(" -f rawvideo -pix_fmt ") + (planar ? "yuv420p" : "bgra") +
                   " -s 704x576 -stream_loop -1 -i " + folder + "/p" + std::to_string(i) + (planar ? ".yuv" : ".bgra");
    std::string graph, layout;
    for (int i = 0; i < kPictures; ++i) {
        graph += "[" + std::to_string(i) + ":v]scale=384:216:flags=bilinear[s" + std::to_string(i) + "];";
        // Gives xstack the top left corner of every input as x_y, parted by bars: picture 5 lands
        // at 384_216.
        layout += (i ? "|" : "") + std::to_string((i % 4) * 384) + "_" + std::to_string((i / 4) * 216);
    }
    for (int i = 0; i < kPictures; ++i) graph += "[s" + std::to_string(i) + "]";
    graph += "xstack=inputs=16:layout=" + layout + ",format=bgra";
    // The single quotes keep the shell from reading the semicolons and bars in the graph as its
    // own. The null output leaves encoding and file writing out of the time.
    command += " -filter_complex '" + graph + "' -frames:v " + std::to_string(frames) + " -f null -";
    const auto start = bench::Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return bench::Seconds(bench::Clock::now() - start);
}

void RunFfmpeg(const std::vector<Picture>& pictures) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folderPattern = std::string(tmp ? tmp : "/tmp") + "/render-bench-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer that ends
    // in a zero byte.
    std::vector<char> buffer(folderPattern.begin(), folderPattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return;
    const std::string folder = buffer.data();
    for (int i = 0; i < kPictures; ++i) {
        std::ofstream rgb(folder + "/p" + std::to_string(i) + ".bgra", std::ios::binary);
        for (int y = 0; y < pictures[i].rgb.height(); ++y)
            rgb.write(reinterpret_cast<const char*>(pictures[i].rgb.constScanLine(y)), pictures[i].rgb.width() * 4);
        // ffmpeg's yuv420p has U before V; the staging layout has V first.
        const Picture& p = pictures[i];
        const std::size_t luma = 704 * 576, chroma = 352 * 288;
        std::ofstream yuv(folder + "/p" + std::to_string(i) + ".yuv", std::ios::binary);
        yuv.write(reinterpret_cast<const char*>(p.yv12.data()), luma);
        // U comes out of the buffer first, from behind V at 405504 + 101376 = 506880, and V
        // follows from 405504.
        yuv.write(reinterpret_cast<const char*>(p.yv12.data() + luma + chroma), chroma);
        yuv.write(reinterpret_cast<const char*>(p.yv12.data() + luma), chroma);
    }
    // The runs of 102 and 2 frames differ by 100 frames, so a difference of 0.5 seconds is printed
    // as 5 ms per frame.
    for (bool planar : {false, true}) {
        // Start-up cancels out between a short and a long run.
        const double one = FfmpegSeconds(folder, planar, 2), many = FfmpegSeconds(folder, planar, 102);
        if (one < 0 || many < 0)
            std::printf("ffmpeg   16 tiles %-5s  (ffmpeg failed)\n", planar ? "YV12" : "RGB32");
        else
            std::printf("ffmpeg   16 tiles %-5s %8.2f ms per frame (-threads 1, scale bilinear + xstack to bgra)\n",
                        planar ? "YV12" : "RGB32", (many - one) * 1000 / 100);
    }
    std::system(("rm -rf '" + folder + "'").c_str());
}

// The devices' start-up chatter would bury the figures.
void QuietDebug(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// A native window that Qt does not paint: WA_PaintOnScreen with a null paint engine keeps it out
// of Qt's backing store, and the empty paintEvent leaves the device's picture alone.
class BenchWindow : public QWidget {
public:
    BenchWindow() {
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NativeWindow);
    }
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

int main(int argc, char** argv) {
    int passes = 30;
    bool ffmpeg = true, opengl = true;
    bool filtered = true;
    bool oneThread = false;
    bool split = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--passes" && i + 1 < argc) {
            // Text that is not a number reads as 0 and is raised to one pass, since a median needs
            // at least one value. A --passes without a value falls through to the usage text.
            passes = std::max(1, std::atoi(argv[++i]));
        } else if (option == "--no-ffmpeg") {
            ffmpeg = false;
        } else if (option == "--no-opengl") {
            opengl = false;
        } else if (option == "--nearest") {
            filtered = false;
        } else if (option == "--parts") {
            split = true;
        } else if (option == "--one-thread") {
            oneThread = true;
        } else {
            std::printf("usage: render_bench [--passes N] [--nearest] [--one-thread] [--parts] [--no-ffmpeg] [--no-opengl]\n"
                        "--nearest draws the tiles unfiltered (the Antialiasing setting off).\n"
                        "--one-thread keeps the software device on the drawing thread, as ffmpeg -threads 1.\n"
                        "Each figure is given twice: every picture delivered on the drawing thread, one after the\n"
                        "  other, and each delivered by a thread of its channel's, all at once, as the players do.\n"
                        "--parts adds a line per figure that splits a pass into its parts (timed apart); the software\n"
                        "  device draws on threads of its own, so its drawing shows where the caller waits for it.\n"
                        "OpenGL runs only with an X server with GLX (xvfb-run -a -s \"-screen 0 1920x1080x24 +extension GLX\").\n");
            return option == "--help" || option == "-h" ? 0 : 2;
        }
    }
    // An empty DISPLAY counts as no X server.
    const bool display = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    static char platformOption[] = "-platform";
    static char xcb[] = "xcb";
    static char offscreen[] = "offscreen";
    // QApplication keeps references to this count and array, so both have to live as long as it
    // does. It gets a command line of its own, which keeps the bench's options away from Qt.
    int qtArgc = 3;
    char* qtArgv[] = {argv[0], platformOption, display ? xcb : offscreen, nullptr};
    // Installed before the application object, so messages from Qt's own start are filtered too.
    qInstallMessageHandler(QuietDebug);
    QApplication app(qtArgc, qtArgv);
    const std::vector<Picture> pictures = MakePictures();
    std::printf("one pass: %d pictures of 704x576 delivered, tiles of 384x216 drawn %s into 1920x1080, presented\n",
                kPictures, filtered ? "filtered" : "unfiltered");

    {
        // The software device draws into a window that exists only in memory.
        QWidget window;
        window.resize(kWindow);
        const auto handle = render::D3DRendererDevice::WindowHandle(&window);
        // Done before Init, which is given the same window.
        d3d9sw::testing::RegisterHeadlessWindow(handle, kWindow.width(), kWindow.height());
        // One band a call: every row on the calling thread.
        if (oneThread) d3d9sw::testing::SetDrawingBands(1);
        render::D3DRendererDevice device;
        bool created = false;
        device.Init(&window, kWindow, created);
        RunDevice("d3d9sw", device, pictures, false, passes, filtered, split);
        d3d9sw::testing::UnregisterHeadlessWindow(handle);
        d3d9sw::testing::SetDrawingBands(0);
    }
    if (opengl && display) {
        BenchWindow window;
        window.resize(kWindow);
        window.move(0, 0);
        window.show();
        // Handles events until the window is exposed, in at most 500 rounds of up to 10 ms each,
        // so a window that never appears cannot hold up the bench.
        for (int i = 0; i < 500 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i)
            app.processEvents(QEventLoop::AllEvents, 10);
        // A device that throws costs only its own figures; the ffmpeg comparison still runs.
        try {
            render::OGLRendererDevice device;
            bool created = false;
            device.Init(&window, kWindow, created);
            RunDevice("opengl", device, pictures, true, passes, filtered, split);
        } catch (const std::exception& e) {
            std::printf("opengl   (no device: %s)\n", e.what());
        }
    } else if (opengl) {
        std::printf("opengl   (no X server: run under xvfb-run for indicative figures)\n");
    }
    if (ffmpeg) RunFfmpeg(pictures);
    return 0;
}
