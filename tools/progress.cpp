/*
 * Counts finished files and reports them on one stream, each public call except seconds() taking
 * the mutex so that threads can share the object. On a live terminal, ended() and tick() redraw
 * through draw() only when 100 ms have passed since the last drawing, and began() just changes the
 * name the next drawing will show. Without a terminal, draw() is not used by them and ended()
 * prints its own line. The flag `shown` tells problem() and clear() whether there is a line to
 * erase first.
 */
#include "tools/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace tesk {
namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);

// Falls back to 80 columns when the stream is no terminal or the terminal reports zero columns.
unsigned width(std::FILE* out) {
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string clock(double seconds) {
    // Rounded to the nearest second before splitting, so 59.6 shows as 1:00, not 0:60; 3725 shows
    // as 1:02:05.
    long s = long(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Cut to `columns` characters of UTF-8 text.
std::string fit(const std::string& text, size_t columns) {
    // Counts lead bytes only, as continuation bytes (10xxxxxx) belong to the character before. The
    // cut falls where character `columns` + 1 begins, so none is split: "aéb" cut to 2 gives "aé",
    // three bytes.
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if ((uint8_t(text[i]) & 0xC0) != 0x80 && n++ == columns) return text.substr(0, i);
    return text;
}

} // namespace

std::string printable(const std::string& line) {
    std::string out;
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 whole; a newline or escape in a file
    // name would otherwise break the single line.
    for (char c : line)
        out += (unsigned char)c < 0x20 || c == 0x7f ? '?' : c;
    return out;
}

Progress::Progress(size_t total, bool live, std::FILE* out) : total(total), live(live), out(out) {}

double Progress::seconds() const {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Progress::began(const std::string& file) {
    std::lock_guard<std::mutex> hold(mutex);
    current = file;
}

void Progress::ended(const std::string& file, bool made) {
    std::lock_guard<std::mutex> hold(mutex);
    // Failed files count too, so the count and the rate cover everything that has ended.
    ++done;
    if (live) {
        // The first file done gives the rate: shown at once.
        if (done == 1 || Clock::now() - drawn >= kRedraw) draw();
        return;
    }
    std::fprintf(out, "%zu/%zu %s %s\n", done, total, made ? "made" : "failed",
                 printable(file).c_str());
    std::fflush(out);
}

void Progress::problem(const std::string& message) {
    std::lock_guard<std::mutex> hold(mutex);
    // Back to column 0 and erase to the end of the line, so the message takes the live line's
    // place and the live line is drawn again below it.
    if (shown) std::fputs("\r\033[K", out);
    std::fprintf(out, "tesk: %s\n", printable(message).c_str());
    if (shown) draw();
    std::fflush(out);
}

void Progress::tick() {
    std::lock_guard<std::mutex> hold(mutex);
    if (live && Clock::now() - drawn >= kRedraw) draw();
}

void Progress::clear() {
    std::lock_guard<std::mutex> hold(mutex);
    if (shown) std::fputs("\r\033[K", out);
    shown = false;
    std::fflush(out);
}

void Progress::draw() {
    drawn = Clock::now();
    const double elapsed = seconds();
    // The average since construction, not a recent speed: 20 of 100 done after 10 s is 2.0
    // renders/s, and the 80 left show as 0:40.
    const double rate = elapsed > 0 ? double(done) / elapsed : 0;
    char head[128];
    if (done > 0 && rate > 0)
        std::snprintf(head, sizeof head, "%zu/%zu  %.1f renders/s  %s left  ", done, total, rate,
                      clock(double(total - done) / rate).c_str());
    else
        std::snprintf(head, sizeof head, "%zu/%zu  ", done, total);
    // One column stays free: a line that filled the width could wrap, and "\r" would then return
    // only to the start of its last row.
    std::string line = fit(head + printable(current), width(out) - 1);
    std::fprintf(out, "\r\033[K%s", line.c_str());
    std::fflush(out);
    shown = true;
}

} // namespace tesk
