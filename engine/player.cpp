// The loop player: runs on the host's audio thread, once per block.
// Real-time code: no lock, no allocation or release, no system call. Loops are
// reached through `live`/`inUse` and never owned here.
#include <algorithm>
#include <cmath>

#include "engine/blend.hpp"
#include "engine/engine.hpp"
#include "engine/maths.hpp"

namespace tl {

namespace {

static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<const Loop*>::is_always_lock_free);

constexpr int32_t kLoopFade = 192;    // frames a new loop fades in over
constexpr int32_t kNoteFade = 96;     // a retrigger starts at half of kLoopFade
constexpr float kFadeSpan = 192.0f;   // the fade weight is remaining / kFadeSpan
constexpr double kSmoothing = 0.004;  // seconds for the gate and the parameter smoothing
constexpr double kBeatsPerBar = 4;
constexpr double kBarSeconds = kBeatsPerBar * 60; // one bar at 1 BPM
constexpr int32_t kNotes = 128;

// Frame index of x wrapped into [0, n).
double wrap(double x, double n) {
    return x - std::floor(x / n) * n;
}

// One trigger on the held keys and the note gain; true for a note on, which
// restarts a stopped loop.
bool takeNote(const Trigger& t, bool (&held)[kNotes], int32_t& heldAt, float& noteAt) {
    const int32_t note = std::clamp<int32_t>(t.pitch, 0, kNotes - 1);
    if (t.on && t.velocity > 0) {
        if (!held[note]) ++heldAt;
        held[note] = true;
        noteAt = std::isfinite(t.velocity) ? std::min(t.velocity, 1.0f) : 0.0f;
        return true;
    }
    if (held[note]) {
        held[note] = false;
        --heldAt;
    }
    return false;
}

} // namespace

void Engine::takeNotes(const Clock& clock, const Trigger* triggers, int32_t count) {
    if (count <= 0) return;
    if (resync.exchange(false)) resetPlayer();
    const bool running = preview.load() || (hostPlay.load() > 0.5 && clock.playing);
    for (int32_t i = 0; i < count; ++i) {
        if (takeNote(triggers[i], held, heldCount, noteGain) && !running) {
            cursor = 0;
            fadeFrame = lastFrame;
            fadeCount = kNoteFade;
        }
    }
}

void Engine::resetPlayer() {
    gate = 0;
    cursor = 0;
    playhead.store(-1.0f);
    wasPreview = false;
    fadeFrame = Frame{};
    seenRevision = 0;
    heldCount = 0;
    std::fill(std::begin(held), std::end(held), false);
    lastFrame = Frame{};
    fadeCount = 0;
    mixNow = mix.load();
    gainNow = outputGain(level.load());
    noteGain = 1.0f;
}

void Engine::takeHostTempo(double tempo) {
    // Halves away from zero, to two decimals.
    if (followable(tempo)) hostTempo.exchange(std::round(tempo * 100) / 100);
}

template <class Sample>
void Engine::play(Sample* left, Sample* right, int32_t count, Clock clock, const Trigger* triggers,
                  int32_t triggerCount) {
    takeHostTempo(clock.tempo);
    if (!triggers) triggerCount = 0;
    if (!left || !right || count <= 0) {
        takeNotes(clock, triggers, triggerCount); // a block without frames still has its notes
        return;
    }
    if (resync.exchange(false)) resetPlayer();

    // Announce the loop before reading it; retry while a publication overtakes us.
    const Loop* p;
    do {
        p = live.load();
        inUse.exchange(p);
    } while (live.load() != p);

    const bool previewOn = preview.load();
    bool running = false, synced = false;
    if (previewOn) {
        running = true;
    } else if (hostPlay.load() > 0.5) {
        running = synced = clock.playing;
    }

    const float mixTarget = float(mix.load());
    const float gainTarget = outputGain(level.load());
    const bool bypassOn = bypass.load() > 0.5;

    const int64_t n = p ? int64_t(p->frames.size()) : 0;
    const bool noLoop = n == 0;
    const double frames = double(n);
    double step = kRate / sampleRate;
    double at = cursor;
    if (!noLoop) {
        const Patch& lp = p->patch;
        const bool locked = synced && lp.followHost;
        if (locked && followable(clock.tempo))
            step = clock.tempo * frames / (double(lp.bars) * kBarSeconds * sampleRate);
        if (p->revision != seenRevision) {
            at = wrap(at, frames); // same frame index in the new loop
            seenRevision = p->revision;
            fadeFrame = lastFrame;
            fadeCount = kLoopFade;
        }
        if (locked && clock.positionValid && std::isfinite(clock.position)) {
            double x = clock.position / (double(lp.bars) * kBeatsPerBar);
            at = frames * (x - std::floor(x));
        } else if (previewOn && !wasPreview) {
            at = 0;
        }
    } else if (previewOn && !wasPreview) {
        at = 0;
    }
    wasPreview = previewOn;

    const double tau = sampleRate * kSmoothing;
    const double coef = 1 - maths::exp(-1 / tau);
    const float gateStep = float(1 / tau);
    const bool forced = previewOn || bypassOn || noLoop || synced;
    const bool open = !(bypassOn || noLoop);

    // The dry source repeats under the loop every `period` frames.
    const Frame* wet = noLoop ? nullptr : p->frames.data();
    const Frame* dry = nullptr;
    int64_t period = 1;
    float ramp = 1, dryGain = 0;
    if (!noLoop && p->source) {
        dry = p->source->frames.data();
        period = std::min<int64_t>(n, int64_t(p->source->frames.size()));
        ramp = dryRamp(period);
        dryGain = p->dryGain;
    }

    // Locals, so that stores to the output cannot alias the player state.
    double mixAt = mixNow, gainAt = gainNow;
    float gateAt = gate, noteAt = noteGain;
    int32_t fading = fadeCount, heldAt = heldCount;
    Frame fadeFrom = fadeFrame, last = lastFrame;

    // Once a smoothed value no longer moves it never will with the same target,
    // so a settled value skips its update for the whole block.
    const bool mixMoves = mixAt + (mixTarget - mixAt) * coef != mixAt;
    const bool gainMoves = gainAt + (gainTarget - gainAt) * coef != gainAt;

    // Source index of the last loop frame looked up, so that the usual step of
    // one frame or less needs no division.
    int64_t lastK = -1, lastJ = 0;
    auto dryIndex = [&](int64_t k) {
        if (k != lastK) {
            if (k > lastK && k - lastK <= 2 && lastK >= 0) {
                lastJ += k - lastK;
                while (lastJ >= period)
                    lastJ -= period;
            } else {
                lastJ = k % period;
            }
            lastK = k;
        }
        return lastJ;
    };

    // F(k) = loop(k) m + source(j) w (1 - m), faded at each repetition's edges
    // and before the loop's end.
    auto blend = [&](Frame wetFrame, int64_t k, int64_t j, float m) {
        const float w = dryWeight(std::min({j, n - 1 - k, period - 1 - j}), ramp, dryGain);
        const float d = 1 - m;
        return Frame{wetFrame.left * m + dry[j].left * w * d,
                     wetFrame.right * m + dry[j].right * w * d};
    };
    int64_t blendK = -1;
    Frame blended;

    int32_t next = 0;
    for (int32_t i = 0; i < count;) {
        for (; next < triggerCount && triggers[next].offset <= i; ++next) {
            if (takeNote(triggers[next], held, heldAt, noteAt) && !running) {
                at = 0;
                fadeFrom = last;
                fading = kNoteFade;
            }
        }
        // Frames up to the next trigger share the gate's direction.
        const int32_t end = next < triggerCount ? std::min(triggers[next].offset, count) : count;
        const float direction = (forced ? open : heldAt > 0) ? 1.0f : -1.0f;
        const float pinned = direction > 0 ? 1.0f : 0.0f;
        const float g = running ? 1.0f : noteAt;

        for (; i < end; ++i) {
            if (gateAt != pinned) gateAt = std::clamp(gateAt + direction * gateStep, 0.0f, 1.0f);
            if (mixMoves) mixAt += (mixTarget - mixAt) * coef;
            if (gainMoves) gainAt += (gainTarget - gainAt) * coef;

            Frame out;
            if (gateAt > 0 && !noLoop) {
                if (at >= frames) at = wrap(at, frames);
                const int64_t k0 = int64_t(at);
                const int64_t k1 = k0 + 1 >= n ? 0 : k0 + 1;
                const float frac = float(at - double(k0));
                const float m = float(mixAt);
                Frame f0 = wet[k0], f1 = wet[k1];
                if (m < 1 && dry) {
                    const int64_t j0 = dryIndex(k0);
                    const int64_t j1 = k1 == 0 ? 0 : (j0 + 1 == period ? 0 : j0 + 1);
                    // With a settled mix, this frame's k0 is often the last frame's k1.
                    if (mixMoves || k0 != blendK)
                        f0 = blend(f0, k0, j0, m);
                    else
                        f0 = blended;
                    f1 = blend(f1, k1, j1, m);
                    blendK = k1;
                    blended = f1;
                }
                const float amp = float(gainAt * gateAt * g);
                out = {(f0.left + (f1.left - f0.left) * frac) * amp,
                       (f0.right + (f1.right - f0.right) * frac) * amp};
                if (fading > 0) {
                    const float t = float(fading) / kFadeSpan;
                    out = {out.left * (1 - t) + fadeFrom.left * t,
                           out.right * (1 - t) + fadeFrom.right * t};
                    --fading;
                }
                at += step;
            } else {
                at = 0;
                fading = 0;
                out = Frame{};
            }
            last = out;
            left[i] = Sample(out.left);
            right[i] = Sample(out.right);
        }
    }

    cursor = at;
    mixNow = mixAt;
    gainNow = gainAt;
    gate = gateAt;
    noteGain = noteAt;
    fadeCount = fading;
    heldCount = heldAt;
    fadeFrame = fadeFrom;
    lastFrame = last;

    playhead.store(noLoop || gateAt <= 0 ? -1.0f : std::min(float(at / frames), 1.0f));
    inUse.exchange(nullptr);
}

template void Engine::play<float>(float*, float*, int32_t, Clock, const Trigger*, int32_t);
template void Engine::play<double>(double*, double*, int32_t, Clock, const Trigger*, int32_t);

} // namespace tl
