#pragma once
// A platform for panel tests: records what the panel asks for and lets the
// test answer dialogs and advance the clock.
#include <optional>
#include <string>
#include <vector>

#include "panel/platform.hpp"

namespace tl {

struct FakePlatform final : Platform {
    int fullRepaints = 0;
    std::vector<Rect> partRepaints;
    Cursor shape = Cursor::arrow;
    double clock = 1000.0;
    bool window = true;
    bool timer = false;
    double interval = 0;
    bool dialogs = true; // false: no dialog can be shown
    std::optional<Answer> open;
    std::optional<Answer> save;
    std::string proposedName;
    std::optional<std::string> music;
    std::vector<std::string> tags{"0000000A", "0000000B", "0000000C"};
    size_t nextTag = 0;
    struct Drag {
        std::string path;
        Point at;
    };
    std::vector<Drag> drags;
    std::string clipboard;       // what was copied last
    std::optional<Pasted> paste; // a paste waiting for its answer

    void repaint() override { ++fullRepaints; }
    void repaint(const Rect& dirty) override { partRepaints.push_back(dirty); }
    void cursor(Cursor c) override { shape = c; }
    double now() override { return clock; }
    bool inWindow() override { return window; }
    void startTimer(double seconds) override {
        timer = true;
        interval = seconds;
    }
    void stopTimer() override { timer = false; }
    bool openDialog(Answer done) override {
        if (!dialogs) return false;
        open = std::move(done);
        return true;
    }
    bool saveDialog(const std::string& name, Answer done) override {
        if (!dialogs) return false;
        proposedName = name;
        save = std::move(done);
        return true;
    }
    std::optional<std::string> musicFolder() override { return music; }
    std::string uniqueTag() override { return tags[nextTag++ % tags.size()]; }
    bool drag(const std::string& path, Point at) override {
        drags.push_back({path, at});
        return true;
    }
    void copyText(const std::string& utf8) override { clipboard = utf8; }
    void pasteText(Pasted done) override { paste = std::move(done); }

    // Delivers the pending dialog's answer, as the main thread would later.
    void answerOpen(std::optional<std::string> location) { answerOpen(DialogAnswer(location)); }
    void answerSave(std::optional<std::string> location) { answerSave(DialogAnswer(location)); }
    void answerOpen(DialogAnswer answer) {
        Answer done = std::move(*open);
        open.reset();
        done(std::move(answer));
    }
    void answerSave(DialogAnswer answer) {
        Answer done = std::move(*save);
        save.reset();
        done(std::move(answer));
    }
    // Answers the waiting paste with `text`, as the clipboard's owner would.
    void answerPaste(PasteAnswer text) {
        Pasted done = std::move(*paste);
        paste.reset();
        done(std::move(text));
    }
    void forget() {
        fullRepaints = 0;
        partRepaints.clear();
    }
};

} // namespace tl
