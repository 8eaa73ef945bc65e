// Loading a sample by dialog or drop, saving and drag export of the loop.
#include <filesystem>
#include <new>
#include <system_error>

#include "audiofile/load.hpp"
#include "audiofile/location.hpp"
#include "audiofile/paths.hpp"
#include "audiofile/write.hpp"
#include "panel/panel.hpp"

namespace tl {
namespace {

constexpr const char* kExportFolder = "MIRL TESK 1.0 Exports";
constexpr const char* kWav = ".wav";

// A save dialog's answer with ".wav" added when its name has no extension,
// as a save panel that allows one type does; nothing when that would replace
// a file the user was never asked about, or when whether one is there cannot
// be told (`why` then says why).
std::optional<std::string> withExtension(const std::string& location, std::string& why) {
    const std::optional<std::string> path = localPath(location);
    if (!path || !fsPath(*path).extension().empty()) return location;
    std::error_code failure;
    const bool taken = std::filesystem::exists(fsPath(*path + kWav), failure);
    if (failure) why = failure.message();
    if (taken || failure) return std::nullopt;
    return location + kWav;
}

// The first location that names a local file: a file URI or an absolute path.
// A relative one would resolve against the process's working directory.
std::optional<std::string> firstLocal(const std::vector<std::string>& locations) {
    for (const std::string& l : locations)
        if (auto path = localPath(l); path && absolutePath(*path)) return l;
    return std::nullopt;
}

} // namespace

// A dialog that ended in trouble is told; true when it did.
bool MIRLTESKPanel_100::dialogTrouble(const DialogAnswer& answer, Said unavailable) {
    switch (answer.end) {
    case DialogAnswer::End::unavailable:
        notice(unavailable);
        return true;
    case DialogAnswer::End::busy:
        notice(Said::dialogBusy);
        return true;
    case DialogAnswer::End::unclear:
        notice(Said::dialogUnclear);
        return true;
    default:
        return false;
    }
}

void MIRLTESKPanel_100::pickFile() {
    std::weak_ptr<MIRLTESKPanel_100*> life = _self;
    const bool shown = _platform.openDialog([life](DialogAnswer answer) {
        auto self = life.lock();
        if (!self) return;
        MIRLTESKPanel_100& panel = **self;
        if (panel.dialogTrouble(answer, Said::noOpenDialog) || !answer.location) return;
        if (panel._engine) panel.importAudio(*answer.location);
    });
    if (!shown) notice(Said::noOpenDialog);
}

void MIRLTESKPanel_100::importAudio(const std::string& location) {
    if (location.empty() || !_engine) return;
    std::string message;
    SourceRef source;
    try {
        source = loadURL(location, &message);
    } catch (...) {
        notice(Said::notLoaded);
        return;
    }
    if (!source) {
        notice(message, Tone::failure);
        return;
    }
    const bool truncated = source->truncated;
    try {
        _engine->install(std::move(source));
    } catch (...) {
        notice(Said::notLoaded);
        return;
    }
    markChanged();
    notice(truncated ? Said::loadedFirst30 : Said::loaded);
}

DragOperation MIRLTESKPanel_100::dragEntered(const std::vector<std::string>& locations) {
    _over = firstLocal(locations).has_value();
    _platform.repaint();
    return _over ? DragOperation::copy : DragOperation::none;
}

void MIRLTESKPanel_100::dragExited() {
    _over = false;
    _platform.repaint();
}

bool MIRLTESKPanel_100::performDrop(const std::vector<std::string>& locations) {
    _over = false;
    _platform.repaint();
    std::optional<std::string> first = firstLocal(locations);
    if (!first) return false;
    importAudio(*first); // the drop is taken whatever the import makes of it
    return true;
}

void MIRLTESKPanel_100::saveFile() {
    if (!_engine) return;
    Snapshot s = snapshot();
    if (!ready(s)) return;
    // What the dialog's answer writes, whatever changes while it is open.
    LoopRef loop = s.loop;
    const double mix = _engine->mix.load(), level = _engine->level.load();
    std::weak_ptr<MIRLTESKPanel_100*> life = _self;
    const bool shown = _platform.saveDialog(
        exportName(loop->patch), [life, loop, mix, level](DialogAnswer answer) {
            auto self = life.lock();
            if (!self) return;
            MIRLTESKPanel_100& panel = **self;
            if (panel.dialogTrouble(answer, Said::noSaveDialog) || !answer.location) return;
            if (!panel._engine) return;
            std::string why;
            const std::optional<std::string> target = withExtension(*answer.location, why);
            if (!target) {
                if (why.empty())
                    panel.notice(Said::nameTaken);
                else
                    panel.notice(Said::notSaved, why);
                return;
            }
            if (const Written written = writeURL(*loop, mix, level, *target))
                panel.notice(Said::saved);
            else
                panel.notice(Said::notSaved, written.why);
        });
    if (!shown) notice(Said::noSaveDialog);
}

void MIRLTESKPanel_100::startDrag(Point at) {
    if (!_engine) return;
    Snapshot s = snapshot();
    if (!ready(s)) return;

    std::optional<std::string> music = _platform.musicFolder();
    std::error_code failure;
    std::filesystem::path folder;
    if (music) {
        folder = fsPath(*music) / fsPath(kExportFolder);
        std::filesystem::create_directories(folder, failure);
        if (!failure && !std::filesystem::is_directory(folder, failure))
            failure = std::make_error_code(std::errc::not_a_directory);
    }
    if (!music || failure) {
        if (failure)
            notice(Said::noExportFolder, failure.message());
        else
            notice(Said::noExportFolder);
        return;
    }

    std::string name = exportName(s.loop->patch);
    name.resize(name.size() - std::char_traits<char>::length(kWav));
    name += "-" + _platform.uniqueTag() + kWav;
    const std::string path = utf8Path(folder / fsPath(name));
    if (const Written written = writeURL(*s.loop, _engine->mix.load(), _engine->level.load(), path);
        !written) {
        notice(Said::notCopied, written.why);
        return;
    }
    _platform.drag(path, at);
}

} // namespace tl
