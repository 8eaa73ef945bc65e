// The panel object: creation, teardown, refresh, notices and hit testing.
#include "panel/panel.hpp"

#include <cmath>
#include <mutex>
#include <utility>

namespace tl {
namespace {

// Thousandths, truncated toward zero; a value that is not finite counts as 0.
int32_t thousandths(double v) {
    double t = std::trunc(v * 1000);
    return std::isfinite(t) && std::fabs(t) < 2e9 ? int32_t(t) : 0;
}

// Unordered comparison: a NaN on either side counts as a difference.
bool differs(double a, double b) {
    return !(a == b);
}

} // namespace

MIRLTESKPanel_100::MIRLTESKPanel_100(Engine* engine, ControlSink* sink, Platform& platform)
    : _engine(engine), _sink(sink), _platform(platform),
      _self(std::make_shared<MIRLTESKPanel_100*>(this)) {
    _head = -1.0f;
    if (engine && engine->panelArt)
        _art = std::move(*std::static_pointer_cast<ColourMap>(std::exchange(engine->panelArt, {})));
    _platform.startTimer(kRefresh);
    _timer = true;
}

MIRLTESKPanel_100::~MIRLTESKPanel_100() {
    if (_timer) _platform.stopTimer();
}

void MIRLTESKPanel_100::detach() {
    if (_timer) _platform.stopTimer();
    _timer = false;
    if (_engine) {
        _engine->preview.exchange(false);
        _engine->panelArt = std::make_shared<ColourMap>(std::move(_art));
        _art = {};
    }
    _engine = nullptr;
    _sink = nullptr;
    _prompt = Prompt{};
    _dragging = 0;
}

Snapshot MIRLTESKPanel_100::snapshot() const {
    return _engine->snapshot();
}

void MIRLTESKPanel_100::tick() {
    if (!_engine || !_platform.inWindow()) return;
    Snapshot s = snapshot();
    const uint64_t revision = s.loop ? s.loop->revision : 0;
    const float head = _engine->playhead.load();
    const int32_t mix = thousandths(_engine->mix.load());
    const int32_t level = thousandths(_engine->level.load());
    const double tempo = _engine->hostTempo.load();
    const double follow = _engine->hostPlay.load();

    if (revision != _revision || mix != _lastMix || level != _lastLevel || s.failed ||
        differs(tempo, _lastTempo) || differs(follow, _lastFollow)) {
        _revision = revision;
        _lastMix = mix;
        _lastLevel = level;
        _lastTempo = tempo;
        _lastFollow = follow;
        _platform.repaint();
    } else if (differs(head, _head)) {
        _platform.repaint(kBarsView);
    }
    _head = head;

    if (_notice && _platform.now() > _until) {
        _notice.reset();
        _platform.repaint();
    }
}

void MIRLTESKPanel_100::notice(std::string text, Tone tone) {
    _notice = std::move(text);
    _tone = tone;
    _until = _platform.now() + kNoticeSeconds;
    _platform.repaint();
}

void MIRLTESKPanel_100::silence(std::optional<std::string> why) {
    if (why == _silence) return;
    _silence = std::move(why);
    _platform.repaint();
}

void MIRLTESKPanel_100::markChanged() {
    if (_sink) _sink->dirty();
    _platform.repaint();
}

int MIRLTESKPanel_100::hit(Point p) const {
    if (!_engine) return kNothing;
    if (!_sink && kStandaloneTempo.contains(p)) return kTempo;
    for (int d = 0; d < kDials; ++d)
        if (area(kDialLock + d).contains(p)) return kDialLock + d;
    if (area(kDemo).contains(p)) return kDemo;
    for (int id = 1; id < kDial + kDials; ++id) {
        if (!_sink && (id == kTempo || id == kSync || id == kTrigger)) continue;
        if (area(id).contains(p)) return id;
    }
    if (p.x >= kBarsLeft && p.x < kBarsLeft + kBarsWidth && p.y >= kBarsTop && p.y < kBarsBottom) {
        uint32_t bars;
        {
            std::lock_guard<std::mutex> held(_engine->lock);
            bars = _engine->patch.bars;
        }
        if (bars == 0) return kNothing;
        const double slot = kBarsWidth / bars;
        const auto b = uint32_t((p.x - kBarsLeft) / slot);
        if (b < bars && p.x < (b + 1) * slot + kBarsLeft - kCardGap)
            return int(p.y < kLockStripBottom ? kBarLock + b : kBarBody + b);
    }
    return kNothing;
}

Status MIRLTESKPanel_100::status(const Snapshot& s) const {
    Status out;
    out.accent = _notice.has_value();
    if (s.failed) {
        out.text = message(Said::renderFailed).text;
        out.warning = true;
    } else if (s.busy) {
        out.text = message(Said::rendering).text;
    } else if (_notice) {
        out.text = *_notice;
        out.warning = _tone == Tone::failure;
    } else if (_silence && _hover == kNothing) {
        out.text = *_silence;
        out.accent = out.warning = true;
    } else {
        out.text = tipFor(int(_hover));
    }
    return out;
}

bool MIRLTESKPanel_100::enabled(int id, const Snapshot& s) {
    const Patch& p = s.patch;
    constexpr uint32_t kAllDials = (1u << kDials) - 1;
    switch (id) {
    case kUndo:
        return s.undoable;
    case kGyrate: {
        const uint32_t all = p.bars >= 32 ? ~0u : (1u << p.bars) - 1;
        return (p.barLocks & all) != all;
    }
    case kShuffle:
        return (p.dialLocks & kAllDials) != kAllDials;
    case kReset:
        if (p.mode >= std::size(presets)) return true;
        for (int d = 0; d < kDials; ++d)
            if (!(p.dialLocks >> d & 1u) && p.dials[d] != presets[p.mode][d]) return true;
        return false;
    case kSave:
    case kDragOut:
        return ready(s);
    }
    return true;
}

void MIRLTESKPanel_100::move(Point p) {
    if (!_engine) return;
    if (_prompt.open()) { // the sheet is modal: hover stays as it was
        const bool button = kSheetApply.contains(p) || kSheetCancel.contains(p);
        _platform.cursor(button ? Cursor::pointingHand : Cursor::arrow);
        return;
    }
    const int id = hit(p);
    if (id != _hover) {
        _hover = id;
        _platform.repaint();
    }
    _platform.cursor(cursorFor(id));
}

void MIRLTESKPanel_100::leave() {
    if (!_engine) return;
    _hover = kNothing;
    _platform.cursor(Cursor::arrow);
    _platform.repaint();
}

} // namespace tl
