// Fonts and text made ready before the first panel asks for them.
#include <mutex>
#include <thread>

#include "cairo/fonts.hpp"
#include "cairo/image.hpp"

namespace tl {
namespace {

struct Warmer {
    std::mutex lock;
    std::thread thread;   // lock
    bool started = false; // lock
    ~Warmer() {
        if (thread.joinable()) thread.join();
    }
};

Warmer& warmer() {
    static Warmer w;
    return w;
}

// The sizes and weights the panel writes in, each with the characters it
// writes: the glyphs rasterised here are those the panel's text then finds.
struct Face {
    double size;
    Weight weight;
    bool digits; // monospaced digits
};
constexpr Face kFaces[] = {
    {9.5, Weight::semibold, true},   {10, Weight::semibold, false}, {10.5, Weight::semibold, false},
    {10.5, Weight::semibold, true},  {10.5, Weight::bold, false},   {11, Weight::bold, false},
    {11.5, Weight::medium, false},   {11.5, Weight::bold, false},   {12, Weight::medium, false},
    {12, Weight::medium, true},      {12, Weight::bold, false},     {12.2, Weight::medium, false},
    {12.5, Weight::medium, false},   {12.5, Weight::medium, true},  {12.5, Weight::semibold, false},
    {12.5, Weight::semibold, true},  {13, Weight::semibold, false}, {13, Weight::semibold, true},
    {13.5, Weight::semibold, false}, {14, Weight::bold, false},     {15, Weight::semibold, false},
    {25, Weight::bold, false},
};
constexpr const char* kCharacters =
    "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz %+-./:() \u00B7\u00D7\u2026";

void warm() {
    const std::string fonts = bundleFonts();
    useFonts(fonts.empty() ? programFonts() : fonts);
    Image image(kPanelWidth, 40, 1);
    image.draw([](Canvas& c) {
        for (const Face& f : kFaces) {
            const Font font{f.size, f.weight, f.digits};
            c.metrics(font);
            c.text(kCharacters, {0, 4, kPanelWidth, 30}, font, Align::left);
        }
    });
}

} // namespace

void warmText() {
    makeTextCache(); // before the warmer, so that it outlives the warmer's thread
    Warmer& w = warmer();
    std::lock_guard guard(w.lock);
    if (w.started) return;
    w.started = true;
    try {
        w.thread = std::thread(warm);
    } catch (const std::system_error&) {
        // no thread: the first panel does it all
    }
}

void warmedText() {
    Warmer& w = warmer();
    std::lock_guard guard(w.lock);
    if (w.thread.joinable()) w.thread.join();
}

} // namespace tl
