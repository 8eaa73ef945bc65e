#pragma once
// A platform that shows nothing and offers no dialogs, for panel benchmarks.
#include "panel/platform.hpp"

namespace bench {

struct QuietPlatform final : tl::Platform {
    void repaint() override {}
    void repaint(const tl::Rect&) override {}
    void cursor(tl::Cursor) override {}
    double now() override { return 0; }
    bool inWindow() override { return true; }
    void startTimer(double) override {}
    void stopTimer() override {}
    bool openDialog(tl::Answer) override { return false; }
    bool saveDialog(const std::string&, tl::Answer) override { return false; }
    std::optional<std::string> musicFolder() override { return std::nullopt; }
    std::string uniqueTag() override { return "00000000"; }
    bool drag(const std::string&, tl::Point) override { return false; }
    void copyText(const std::string&) override {}
    void pasteText(tl::Pasted) override {}
};

} // namespace bench
