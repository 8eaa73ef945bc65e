// Press, drag and release in every region of the panel.
#include <cmath>

#include "panel/panel.hpp"

namespace tl {
namespace {

constexpr double kDialDivisor = 135;
constexpr double kFineDialDivisor = 780; // Shift held
constexpr double kHorizontalWeight = 0.25;
constexpr double kDragStart = 3;      // points the pointer moves before an export drag starts
constexpr double kTrackStart = 63;    // slider track, from the region's left edge
constexpr double kTrackShorter = 132; // slider track length, less than the region's width
constexpr uint32_t kDryWetID = 100, kOutputID = 101, kHostPlayID = 102; // host parameters

bool isDial(int64_t id) {
    return id >= kDial && id < kDial + kDials;
}

double unit(double v) {
    return std::isfinite(v) ? std::fmin(1.0, std::fmax(0.0, v)) : 0.0;
}

uint32_t parameterOf(int64_t slider) {
    return slider == kMix ? kDryWetID : kOutputID;
}

} // namespace

void MIRLTESKPanel_100::apply(int id) {
    _engine->click(id);
    markChanged();
}

void MIRLTESKPanel_100::press(Point p, int clickCount, bool shift) {
    if (!_engine) return;
    if (_prompt.open()) {
        pressSheet(p, clickCount, shift);
        return;
    }
    _down = p;
    _moved = false;
    const int id = hit(p);
    _dragging = 0;
    const Snapshot s = snapshot();
    const Patch& patch = s.patch;

    if (id == kNothing) {
        return;
    } else if ((id == kUndo || id == kShuffle || id == kReset) && !enabled(id, s)) {
        return; // nothing to undo, shuffle or reset: the project stays as it was
    } else if (id == kSampleBox) {
        pickFile();
    } else if (id == kTempo || id == kSeed) {
        prompt(id);
    } else if (id == kPreview) {
        const bool on = !_engine->preview.load() && !_silence;
        _engine->preview.exchange(on);
        if (_silence) notice(*_silence, Tone::failure); // nothing to hear it through
        _platform.repaint();
    } else if (id == kTrigger) {
        const double v = _engine->hostPlay.load();
        const double next = v > 0.5 ? 0.0 : 1.0;
        if (_sink) _sink->begin(kHostPlayID);
        _engine->hostPlay.exchange(next);
        if (_sink) _sink->edit(kHostPlayID, next);
        if (_sink) _sink->end(kHostPlayID);
        markChanged();
    } else if (id == kUndo) {
        _engine->undo();
        markChanged();
    } else if (id == kMix || id == kLevel) {
        _dragging = id;
        if (_sink) _sink->begin(parameterOf(id));
        slider(id, _down.x);
    } else if (id == kSave) {
        saveFile();
    } else if (id == kDragOut) {
        _dragging = kDragOut;
    } else if (id == kGyrate) {
        if (!enabled(kGyrate, s)) {
            notice(Said::unlockBar);
            return;
        }
        apply(id);
    } else if (isDial(id)) {
        if (clickCount > 1) {
            apply(id); // double click: the style's default
        } else {
            _dragging = id;
            _baseVal = patch.dials[id - kDial];
        }
    } else if (id >= kBarBody && id < kBarBody + kMaxBars) {
        if (patch.barLocks >> (id - kBarBody) & 1u) {
            notice(Said::lockedBar);
            return;
        }
        apply(id);
    } else {
        apply(id);
    }
}

void MIRLTESKPanel_100::drag(Point p, bool shift) {
    if (!_engine) return;
    if (_prompt.open()) {
        dragSheet(p);
        return;
    }
    if (_dragging == 0) return;
    if (_dragging == kMix || _dragging == kLevel) {
        slider(int(_dragging), p.x);
    } else if (_dragging == kDragOut) {
        if (std::hypot(p.x - _down.x, p.y - _down.y) > kDragStart) {
            _dragging = 0;
            startDrag(p);
        }
    } else if (isDial(_dragging)) {
        const int d = int(_dragging - kDial);
        const double divisor = shift ? kFineDialDivisor : kDialDivisor;
        const double v =
            unit(_baseVal + ((p.x - _down.x) * kHorizontalWeight + (_down.y - p.y)) / divisor);
        _engine->change([d, v](Patch& patch, SourceRef&) { patch.dials[d] = float(v); }, !_moved);
        _moved = true;
        _platform.repaint();
    }
}

void MIRLTESKPanel_100::release(Point p) {
    if (!_engine) return;
    if (_prompt.open()) {
        releaseSheet(p);
        return;
    }
    if (_dragging == kMix || _dragging == kLevel) {
        if (_sink) _sink->end(parameterOf(_dragging));
        markChanged();
    } else if (_dragging == kDragOut) {
        notice(Said::dragHint);
    } else if (_moved) {
        markChanged();
    }
    _dragging = 0;
}

void MIRLTESKPanel_100::slider(int id, double x) {
    const Rect r = area(id);
    const double v = unit((x - r.x - kTrackStart) / (r.width - kTrackShorter));
    (id == kMix ? _engine->mix : _engine->level).exchange(v);
    if (_sink) _sink->edit(parameterOf(id), v);
    _platform.repaint();
}

} // namespace tl
