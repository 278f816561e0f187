// Opens one window and draws the test card through the OpenGL device (--render 0) or the software
// Direct3D 9 device (--render 1) from a render thread of its own; --out writes the device's read-back.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QDir>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "platform/threads/thread_start.h"
#include "render/d3drendererdevice.h"
#include "render/oglrendererdevice.h"
#include "tools/common/tool_cli.h"
#include "tools/device-demo/test_card.h"

#if defined(HALVIK_SANITIZED)
#include <sanitizer/lsan_interface.h>
// The desktop bus and Mesa's software driver keep blocks for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:swrast_dri.so\n"; }
// Keeps LeakSanitizer from listing the suppressions it matched, so a passing run adds nothing to
// stderr.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

constexpr const char* kProgram = "device-demo";

int PrintHelp() {
    const std::string text =
        "Usage: device-demo [--render 0|1] [--size WxH] [--out read.png] [--hold <seconds>]\n"
        "Opens one window at the top-left of the X screen and draws a fixed test card with a render\n"
        "thread: a picture at 0, 90, 180 and 270 degrees, the picture as YV12, the picture with the\n"
        "watermark badge and a shade, black bars, and a premultiplied overlay over it all.\n"
        "  --render 0|1       0 OpenGL (GLX), 1 Direct3D 9 in software (default 0)\n"
        "  --size WxH         the window's client size (default 1536x768)\n"
        "  --out <file.png>   write the device's own read-back of the first frame, then close\n"
        "  --hold <seconds>   keep the window that long after --out was written (default 0)\n"
        "  -h, --help         this text\n"
        "Without --out the window stays until it is closed. \"drawn, the YV12 tile as YV12\" (or RGB32,\n"
        "when the device takes no YV12) goes to stdout once the first frame is on the screen; errors (no X server, no GLX, no device) go to stderr.\n";
    return ToolCli::PrintHelp(text, false);
}

// Exactly three conversions must succeed: "1536x768" gives 3, "1536x768p" also fills tail and
// gives 4, and "1536" stops at 1. size is written only on success.
bool ParseSize(const std::string& text, QSize& size) {
    int w = 0, h = 0;
    char x = 0, tail = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &tail) != 3 || x != 'x') return false;
    if (w < 16 || h < 16 || w > 8192 || h > 8192) return false;
    size = QSize(w, h);
    return true;
}

std::unique_ptr<render::IRendererDevice> MakeDevice(int render) {
    if (render == 0) return std::make_unique<render::OGLRendererDevice>();
    return std::make_unique<render::D3DRendererDevice>();
}

// The window: drawn only by the render thread, never by Qt's painter.
class DemoWindow : public QWidget {
public:
    // These attributes keep Qt's own drawing out of the way: the widget gets a native window for
    // the device to draw into, and Qt erases no background before a paint event.
    DemoWindow() {
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowTitle("device-demo");
    }
    QPaintEngine* paintEngine() const override { return nullptr; }
    // main sets these callbacks after the window is shown. Events arrive before that, so the
    // handlers test for an empty function.
    std::function<void()> m_onClose;
    std::function<void(QSize)> m_onResize;
    std::function<void()> m_onExpose;

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_onExpose) m_onExpose();
    }
    void resizeEvent(QResizeEvent*) override {
        if (m_onResize) m_onResize(size());
    }
    void closeEvent(QCloseEvent* event) override {
        // The render thread stops before the native window goes.
        if (m_onClose) m_onClose();
        event->accept();
    }
};

// Owns the render thread and passes it requests from the GUI thread. They meet in m_size, under
// m_mutex, and in the two atomic flags; the device and the card live on Run()'s stack, so only the
// render thread touches them.
class RenderLoop {
public:
    RenderLoop(DemoWindow& window, int render, QString out) : m_window(window), m_render(render), m_out(std::move(out)) {
        m_size = window.size();
    }
    // Destroying a std::thread that is still joinable ends the process, so the join has to happen
    // here at the latest.
    ~RenderLoop() { Stop(); }

    void Start() {
        m_thread = linuxhost::StartThread([this] { Run(); });
    }
    // Can be called again, as closeEvent, main and the destructor do: after the first join
    // joinable() is false. It blocks its caller until Run() next tests the flag, so the render
    // thread must never wait for the GUI thread.
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // Only notes the newest size; several resizes between two rounds of Run() become one device
    // resize.
    void Resize(QSize size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_size = size;
        m_dirty = true;
    }
    void Invalidate() { m_dirty = true; }

    // Both run on the render thread and are called without a test for an empty function, so set
    // them before Start().
    std::function<void(bool)> m_onDrawn;  // whether the YV12 tile went to the device as YV12
    std::function<void(std::string)> m_onError;

private:
    // Each round takes over a new size, revives a device that is not ready, and draws if a frame
    // was asked for. A std::exception from any step ends the loop and goes to m_onError.
    void Run() {
        try {
            // device is declared before card, so the card releases its textures while the device
            // they came from still exists.
            std::unique_ptr<render::IRendererDevice> device = MakeDevice(m_render);
            QSize size;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                size = m_size;
            }
            bool created = false;
            device->Init(&m_window, size, created);
            devicecard::TestCard card(*device, size);
            bool reported = false;
            while (!m_stop) {
                QSize wanted;
                {
                    // The lock covers only the copy. The device calls below run without it, so a
                    // slow device resize does not hold up the GUI thread in Resize().
                    std::lock_guard<std::mutex> lock(m_mutex);
                    wanted = m_size;
                }
                if (wanted != size) {
                    size = wanted;
                    device->Resize(size);
                    card.Resize(size);
                    m_dirty = true;
                }
                // Init() is tried again every 16 ms until the device is ready. created is cleared
                // first because it is the call's report of new device objects, which decides
                // whether the card must make its textures again.
                if (!device->IsReady()) {
                    created = false;
                    device->Init(&m_window, size, created);
                    if (created) card.Recreate();
                    if (!device->IsReady()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(16));
                        continue;
                    }
                    m_dirty = true;
                }
                // The flag is cleared before drawing, so an expose or resize that arrives during
                // Draw() sets it again and gets a frame in the next round. Clearing it afterwards
                // would lose that request.
                if (m_dirty.exchange(false)) {
                    if (!card.Draw()) {
                        m_dirty = true;
                        continue;
                    }
                    if (!reported) {
                        // Only the first successful frame is written and reported. The write comes
                        // first: if it throws, m_onError is called and m_onDrawn is not.
                        reported = true;
                        if (!m_out.isEmpty()) WriteReadBack(*device, size);
                        m_onDrawn(card.YuvDrawnAsYuv());
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
        } catch (const std::exception& e) {
            m_onError(e.what());
        }
    }

    void WriteReadBack(render::IRendererDevice& device, const QSize& size) {
        QImage image(size, QImage::Format_RGB32);
        // A new QImage has undefined pixels; this makes whatever the device leaves unwritten
        // black.
        image.fill(0);
        device.ReadPixels(QRect(QPoint(0, 0), size), image.bits(), image.bytesPerLine());
        // The alpha bytes of a frame mean nothing on the screen.
        QImage opaque = image.convertToFormat(QImage::Format_RGB888);
        if (!opaque.save(m_out, "PNG")) throw std::runtime_error("cannot write " + m_out.toStdString());
    }

    DemoWindow& m_window;
    int m_render;
    QString m_out;
    std::mutex m_mutex;
    // The size last asked for, guarded by m_mutex; Run() keeps the size in use in a local.
    QSize m_size;
    // Starts true so that the first frame needs no expose event.
    std::atomic<bool> m_dirty{true};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void FatalToStderr(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        // Qt gives up when no display can be reached: say why and end like any other failure.
        std::fprintf(stderr, "%s: %s\n", kProgram, message.toLocal8Bit().constData());
        // _Exit() runs no exit handlers and need not flush streams, hence the explicit flush.
        std::fflush(stderr);
        std::_Exit(ToolCli::kExitFailure);
    }
    if (type == QtDebugMsg && !std::getenv("DEVICE_DEMO_DEBUG")) return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
    int render = 0;
    QSize size(1536, 768);
    std::string out;
    double hold = 0;
    // Options are read left to right and the first bad one ends the program, so --help works only
    // if it is reached before that. A repeated option takes its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") return PrintHelp();
        if (option != "--render" && option != "--size" && option != "--out" && option != "--hold")
            return ToolCli::UnknownOption(kProgram, option);
        if (i + 1 >= argc) return ToolCli::MissingValue(kProgram, option);
        const std::string value = argv[++i];
        if (option == "--render") {
            if (value != "0" && value != "1") return ToolCli::UsageError(kProgram, "--render takes 0 or 1, not '" + value + "'");
            render = value == "1" ? 1 : 0;
        } else if (option == "--size") {
            if (!ParseSize(value, size)) return ToolCli::UsageError(kProgram, "--size takes WxH (16..8192), not '" + value + "'");
        } else if (option == "--out") {
            out = value;
        } else {
            char* end = nullptr;
            hold = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end || hold < 0 || hold > 3600)
                return ToolCli::UsageError(kProgram, "--hold takes seconds (0..3600), not '" + value + "'");
        }
    }
    // A file that cannot be written is known before any window opens.
    if (!out.empty()) {
        // For a bare name such as read.png, absolutePath() is the current directory, so that is
        // the folder tested.
        const QFileInfo info(QString::fromStdString(out));
        const QFileInfo folder(info.absolutePath());
        if (!folder.isDir() || !folder.isWritable())
            return ToolCli::Failure(kProgram, "cannot write " + out + ": its folder is missing or not writable");
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return ToolCli::Failure(kProgram, "no X server: DISPLAY is not set");

    qInstallMessageHandler(FatalToStderr);
    // The devices draw into X windows: this program needs the xcb platform whatever the environment says.
    static char platformOption[] = "-platform";
    // QApplication refers to argc and argv for its whole life, so these are declared before app.
    // The tool's own options are not passed to Qt.
    static char platformName[] = "xcb";
    int qtArgc = 3;
    char* qtArgv[] = {argv[0], platformOption, platformName, nullptr};
    QApplication app(qtArgc, qtArgv);

    DemoWindow window;
    window.resize(size);
    window.move(0, 0);
    window.show();
    // The render thread draws only into a window that is on the screen.
    for (int i = 0; i < 500 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i) {
        app.processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    int status = ToolCli::kExitOk;
    // Declared after window and app, so its destructor joins the thread before either of them is
    // destroyed.
    RenderLoop loop(window, render, QString::fromStdString(out));
    loop.m_onDrawn = [&](bool yuv) {
        // Queued, so the lambda runs on the GUI thread while the render thread carries on. A
        // blocking call would deadlock if closeEvent were already waiting in Stop().
        QMetaObject::invokeMethod(&app, [&, yuv] {
            std::printf("drawn, the YV12 tile as %s\n", yuv ? "YV12" : "RGB32");
            std::fflush(stdout);
            // --hold 2.5 becomes 2500 ms; 0 closes the window as soon as the event loop runs
            // again.
            if (!out.empty()) QTimer::singleShot(static_cast<int>(hold * 1000), &window, [&] { window.close(); });
        }, Qt::QueuedConnection);
    };
    loop.m_onError = [&](std::string reason) {
        QMetaObject::invokeMethod(&app, [&, reason] {
            std::fprintf(stderr, "%s: %s\n", kProgram, reason.c_str());
            // Written and read on the GUI thread only, so a plain int is enough.
            status = ToolCli::kExitFailure;
            window.close();
        }, Qt::QueuedConnection);
    };
    window.m_onClose = [&] { loop.Stop(); };
    window.m_onResize = [&](QSize s) { loop.Resize(s); };
    window.m_onExpose = [&] { loop.Invalidate(); };
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    loop.Start();
    const int ran = app.exec();
    // Covers an event loop that ended without a closeEvent.
    loop.Stop();
#if defined(HALVIK_SANITIZED)
    // Checked while the GL driver is still loaded: once the display closes it is unloaded, and what
    // it keeps for the process can no longer be told from a leak.
    __lsan_do_leak_check();
#endif
    // A render error outranks the event loop's own exit code, which is 0 after a normal close.
    return status != ToolCli::kExitOk ? status : ran;
}
