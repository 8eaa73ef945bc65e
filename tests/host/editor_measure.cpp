// Figures of the editor in our own host on an X server (not a test: it prints
// them). Time from attach to the first frame, main-thread CPU while a loop
// plays and while idle, memory per open editor. With --first-frames, the
// first frames only, quick enough to repeat in many fresh processes.
#include <cairo.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cairo/fonts.hpp"
#include "host/editor.hpp"
#include "support/xvfb.hpp"
#include "x11_host.hpp"

namespace {

using host::HostFrame;
using host::Parent;
using host::PollLoop;
using std::chrono::milliseconds;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// CPU seconds of a process (user + system), from /proc.
double processSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 15 && in >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

long residentKiB() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Session {
    tlvst::Unit* unit = new tlvst::Unit();
    mv::View* view = nullptr;
    ~Session() {
        if (view) view->dropRef();
        unit->dropRef();
    }
    tlvst::Editor* editor() const { return static_cast<tlvst::Editor*>(view); }
    // A new editor on `frame` at `scale`, attached to `parent`.
    void open(Parent& parent, HostFrame& frame, double scale = 1) {
        view = unit->view("editor");
        view->frame(&frame);
        if (scale != 1)
            static_cast<mv::ContentScale*>(editor())->setContentScaleFactor(float(scale));
        view->attach(parent.id(), "X11EmbedWindowID");
    }
};

void firstFrames(Parent& parent, PollLoop& loop, HostFrame& frame) {
    Session s;
    host::waitForLoop(s.unit->engine);
    std::vector<double> drawn, shown;
    for (int i = 0; i < 21; ++i) {
        s.view = s.unit->view("editor");
        s.view->frame(&frame);
        const double start = steadySeconds();
        s.view->attach(parent.id(), "X11EmbedWindowID");
        const double first = s.editor()->panel->firstFrame();
        loop.runUntil([&] { return parent.pixel(835, 630) == 0xD1F879; });
        const double seen = steadySeconds();
        drawn.push_back((first - start) * 1000);
        shown.push_back((seen - start) * 1000);
        if (i == 0)
            std::printf(
                "first frame, first editor of the process: %.1f ms drawn, %.1f ms on screen\n",
                drawn[0], shown[0]);
        s.view->detach();
        s.view->dropRef();
        s.view = nullptr;
    }
    drawn.erase(drawn.begin());
    shown.erase(shown.begin());
    std::sort(drawn.begin(), drawn.end());
    std::sort(shown.begin(), shown.end());
    std::printf(
        "first frame, later editors (20): median %.1f ms drawn (max %.1f), %.1f ms on screen "
        "(max %.1f)\n",
        drawn[10], drawn.back(), shown[10], shown.back());

    // Editors of instances that never had one open.
    drawn.clear();
    for (int i = 0; i < 10; ++i) {
        Session other;
        host::waitForLoop(other.unit->engine);
        const double start = steadySeconds();
        other.open(parent, frame);
        drawn.push_back((other.editor()->panel->firstFrame() - start) * 1000);
        loop.runUntil([&] { return parent.pixel(835, 630) == 0xD1F879; });
        other.view->detach();
    }
    std::sort(drawn.begin(), drawn.end());
    std::printf("first frame, first editors of later instances (10): median %.1f ms drawn (max "
                "%.1f)\n",
                drawn[5], drawn.back());
}

void cpu(Parent& parent, PollLoop& loop, HostFrame& frame, pid_t server, double scale,
         bool playing) {
    Session s;
    host::waitForLoop(s.unit->engine);
    s.open(parent, frame, scale);
    loop.run(milliseconds(500));

    std::atomic<bool> stop{false};
    std::thread player([&] {
        float head = 0;
        while (!stop.load()) {
            if (playing) s.unit->engine.playhead.store(head = head >= 1 ? 0 : head + 0.001f);
            std::this_thread::sleep_for(milliseconds(2));
        }
    });
    const uint64_t frames = s.editor()->panel->frames();
    const double cpu0 = threadSeconds(), wall0 = steadySeconds();
    const double x0 = server ? processSeconds(server) : 0;
    loop.run(milliseconds(5000));
    const double cpu = threadSeconds() - cpu0, wall = steadySeconds() - wall0;
    const double x = server ? processSeconds(server) - x0 : 0;
    stop = true;
    player.join();
    std::printf("%s at scale %.0f: main thread %.2f %% of a core, %.1f frames/s",
                playing ? "playing" : "idle", scale, 100 * cpu / wall,
                double(s.editor()->panel->frames() - frames) / wall);
    if (server) std::printf("; the X server %.2f %%", 100 * x / wall);
    std::printf("\n");
    s.view->detach();
}

void memory(Parent& parent, PollLoop& loop, HostFrame& frame) {
    constexpr int kEditors = 10;
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i <= kEditors; ++i) {
        sessions.push_back(std::make_unique<Session>());
        host::waitForLoop(sessions.back()->unit->engine);
    }
    auto open = [&](Session& s) { s.open(parent, frame); };
    open(*sessions[0]); // fonts and libraries loaded once per process
    loop.run(milliseconds(300));
    const long before = residentKiB();
    for (int i = 1; i <= kEditors; ++i)
        open(*sessions[i]);
    loop.run(milliseconds(500));
    const long after = residentKiB();
    std::printf("memory: %.0f KiB resident per open editor at scale 1 (%d editors)\n",
                double(after - before) / kEditors, kEditors);
    for (auto& s : sessions)
        s->view->detach();
}

// The editor's window as the X server shows it, written as a PNG.
void screenshot(Parent& parent, PollLoop& loop, HostFrame& frame, double scale,
                const std::string& path) {
    Session s;
    host::waitForLoop(s.unit->engine);
    s.open(parent, frame, scale);
    s.unit->engine.playhead.store(0.3f);
    loop.run(milliseconds(800));
    const auto [w, h] = parent.childSize();
    XImage* image = XGetImage(parent.display, parent.child(), 0, 0, unsigned(w), unsigned(h),
                              AllPlanes, ZPixmap);
    if (image) {
        cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(png));
        const int stride = cairo_image_surface_get_stride(png) / 4;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                data[y * stride + x] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
        cairo_surface_mark_dirty(png);
        cairo_surface_write_to_png(png, path.c_str());
        cairo_surface_destroy(png);
        XDestroyImage(image);
        std::printf("screenshot at scale %.0f: %s (%d x %d)\n", scale, path.c_str(), w, h);
    }
    s.view->detach();
}

} // namespace

int main(int argc, char** argv) {
    tl::warmText(); // as the module does when a host loads it
    xtest::Xvfb xvfb;
    const std::string why = xvfb.start();
    if (!why.empty()) {
        std::fprintf(stderr, "no display: %s\n", why.c_str());
        return 1;
    }
    Parent parent;
    if (!parent.display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    PollLoop loop;
    HostFrame frame(&loop);
    if (argc == 2 && std::string(argv[1]) == "--first-frames") { // these figures only
        firstFrames(parent, loop, frame);
        return 0;
    }
    if (argc == 2) { // a folder for screenshots instead of the figures
        screenshot(parent, loop, frame, 1, std::string(argv[1]) + "/editor-1x.png");
        screenshot(parent, loop, frame, 2, std::string(argv[1]) + "/editor-2x.png");
        return 0;
    }
    firstFrames(parent, loop, frame);
    cpu(parent, loop, frame, xvfb.pid(), 1, false);
    cpu(parent, loop, frame, xvfb.pid(), 1, true);
    cpu(parent, loop, frame, xvfb.pid(), 2, true);
    memory(parent, loop, frame);
    return 0;
}
