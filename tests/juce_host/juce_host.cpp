// Loads the built bundle into JUCE's VST 3 host and checks what a user of a
// JUCE-based host would see and hear. Usage: juce-host <path to the .vst3 bundle>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "support/patience.hpp"
#include "support/xvfb.hpp"

namespace {

// The rate and block size go into instance creation and every prepareToPlay, and run and Transport
// count frames with them, so one instance must never see two values. kGateFrames depends on the
// rate as well: 0.004 s x 48000 = 192 frames.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kGateFrames = 192; // the gate closes within 4 ms at 48 kHz
constexpr int kNote = 60;
// Upper bound for the polling in waitForSound and followTempo. Both leave as soon as they see what
// they wait for, so the full time is spent only when a check is about to fail.
constexpr auto kRenderWait = testing_support::kPatience;
constexpr auto kPollPause = std::chrono::milliseconds(10);
constexpr auto kSettle = std::chrono::milliseconds(300); // beyond the worker's 110 ms tempo poll

// Changed only in check. main prints both counters and derives the exit status from the second.
int passed = 0;
int failed = 0;

// Records a result and carries on, whatever it is. A caller whose next step needs the checked
// thing, such as a created instance, has to return by itself.
void check(bool ok, const std::string& what, const std::string& detail = {}) {
    std::printf("%s %s%s%s%s\n", ok ? "PASS" : "FAIL", what.c_str(), detail.empty() ? "" : " (",
                detail.c_str(), detail.empty() ? "" : ")");
    // Flushed line by line, so the results so far survive if the plug-in brings the process down
    // while stdout is a pipe or a file.
    std::fflush(stdout);
    // Both operands are int variables, so the conditional yields the chosen counter itself and the
    // increment lands in it.
    ++(ok ? passed : failed);
}

std::string text(const juce::String& s) {
    return s.toStdString();
}

// Assertions inside the host code are logged (JUCE_LOG_ASSERTIONS) rather than
// lost in a release build; they usually point at a plug-in answer the host
// did not expect.
struct Log final : juce::Logger {
    int assertions = 0;
    void logMessage(const juce::String& message) override {
        // Recognised by the opening words of JUCE's assertion message. Any other message is
        // printed too but does not count, and main expects a count of 0 at the end.
        if (message.startsWith("JUCE Assertion")) ++assertions;
        std::fprintf(stderr, "host: %s\n", message.toRawUTF8());
    }
};

// A playhead whose clock is moved from outside: run advances frame after each block, and the tests
// set playing and frame directly. Nothing here moves with real time.
struct Transport final : juce::AudioPlayHead {
    bool playing = false;
    double bpm = 120.0;
    juce::int64 frame = 0;

    // Tempo and position are reported while stopped too; only the playing flag differs. That is
    // how followTempo can offer a tempo without starting the transport.
    juce::Optional<PositionInfo> getPosition() const override {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setTimeInSamples(frame);
        info.setTimeInSeconds(double(frame) / kRate);
        // Quarter notes since frame 0, at a constant tempo: frame 24000 is 0.5 s, and 0.5 x 120 /
        // 60 gives position 1.0. Changing bpm at a frame other than 0 would make this position
        // jump.
        info.setPpqPosition(double(frame) / kRate * bpm / 60.0);
        info.setIsPlaying(playing);
        return info;
    }
};

struct Note {
    int frame; // from the start of a run
    bool on;
};

// Interleaved left/right samples of a run of blocks.
using Samples = std::vector<float>;

// Renders blocks back to back, without waiting for real time, and returns blocks x 512 x 2 floats.
// T has to match the precision the plug-in is prepared for. The transport argument only says whose
// frame to advance: the plug-in reads the one given to setPlayHead, so with nullptr here it sees
// that transport stand still.
template <typename T>
Samples run(juce::AudioPluginInstance& plugin, Transport* transport, int blocks,
            const std::vector<Note>& notes = {}, bool bypassed = false) {
    juce::AudioBuffer<T> buffer(2, kBlock);
    juce::MidiBuffer midi;
    Samples out;
    out.reserve(size_t(blocks) * kBlock * 2);
    for (int b = 0; b < blocks; ++b) {
        // Both are reused from block to block. Without clearing, old samples could pass for new
        // output and earlier events would be sent again.
        buffer.clear();
        midi.clear();
        for (const Note& n : notes) {
            // Turns a frame of the run into an offset in this block. A note at frame 10240 gives
            // 512 in block 19 (too early), 0 in block 20 (sent) and -512 in block 21 (over), so it
            // is sent exactly once. A frame beyond the run is never sent.
            int offset = n.frame - b * kBlock;
            if (offset >= 0 && offset < kBlock)
                midi.addEvent(n.on ? juce::MidiMessage::noteOn(1, kNote, 1.0f)
                                   : juce::MidiMessage::noteOff(1, kNote),
                              offset);
        }
        if (bypassed)
            plugin.processBlockBypassed(buffer, midi);
        else
            plugin.processBlock(buffer, midi);
        for (int i = 0; i < kBlock; ++i) {
            // Narrowed to float for either T, so that runs of both precisions can be compared
            // sample by sample.
            out.push_back(float(buffer.getSample(0, i)));
            out.push_back(float(buffer.getSample(1, i)));
        }
        // Advanced after the block, so the plug-in is told the frame at which the block starts. A
        // stopped transport keeps its place.
        if (transport != nullptr && transport->playing) transport->frame += kBlock;
    }
    return out;
}

// Largest magnitude over both channels. The start is doubled because the samples are interleaved:
// frame 192 is index 384. A start beyond the end gives 0, which reads as silence, so it must lie
// within the run.
float peak(const Samples& s, size_t fromFrame = 0) {
    float p = 0;
    for (size_t i = fromFrame * 2; i < s.size(); ++i)
        p = std::max(p, std::abs(s[i]));
    return p;
}

// Largest gap between two runs. Runs of unequal length count as infinitely different, so they
// cannot pass as equal. Callers that compare the result with 0 ask for exact equality, without
// tolerance.
float difference(const Samples& a, const Samples& b) {
    if (a.size() != b.size()) return INFINITY;
    float d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

std::string number(double x) {
    return text(juce::String(x, 6));
}

// The worker publishes the first loop some time after the instance is made:
// hold a note until it sounds.
bool waitForSound(juce::AudioPluginInstance& plugin, Transport* transport, std::string& detail) {
    // On success the note is still held, since only the first block carries a note-on and no
    // note-off is sent. The caller has to release it, as midiGate and state do.
    auto start = std::chrono::steady_clock::now();
    bool first = true;
    while (std::chrono::steady_clock::now() - start < kRenderWait) {
        auto samples = run<float>(plugin, transport, 1,
                                  first ? std::vector<Note>{{0, true}} : std::vector<Note>{});
        first = false;
        if (peak(samples) > 0) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            detail = "after " + std::to_string(ms.count()) + " ms";
            return true;
        }
        // Leaves the worker time to render between blocks; the run itself takes no real time to
        // speak of.
        std::this_thread::sleep_for(kPollPause);
    }
    detail = "silent all along";
    return false;
}

// Gives nullptr when no parameter has the name. Callers turn that into a failed check instead of
// using it.
juce::AudioProcessorParameter* find(juce::AudioPluginInstance& plugin, const juce::String& name) {
    for (auto* p : plugin.getParameters())
        if (p->getName(128) == name) return p;
    return nullptr;
}

// Sets a parameter as a host's automation would and lets one block carry it
// to the processor.
void set(juce::AudioPluginInstance& plugin, juce::AudioProcessorParameter* p, float value) {
    // A missing parameter is passed over without rendering a block; the caller's checks have to
    // notice it.
    if (p == nullptr) return;
    p->setValueNotifyingHost(value);
    // No transport is passed, so this extra block does not move the song position even while the
    // transport plays.
    run<float>(plugin, nullptr, 1);
}

// Looks only at what the scan of the bundle reported; no instance exists yet.
void describe(const juce::PluginDescription& d) {
    check(d.name == "MIRL TESK 1.0", "name", text(d.name));
    check(d.manufacturerName == "MIRL", "vendor", text(d.manufacturerName));
    check(d.version == "1.0", "version", text(d.version));
    check(d.category == "Instrument|Sampler", "category", text(d.category));
    check(d.isInstrument, "listed as an instrument");
    check(d.numInputChannels == 0, "no audio input", std::to_string(d.numInputChannels));
    check(d.numOutputChannels == 2, "two output channels", std::to_string(d.numOutputChannels));
}

void buses(juce::AudioPluginInstance& plugin) {
    check(plugin.getBusCount(true) == 0, "no input bus", std::to_string(plugin.getBusCount(true)));
    check(plugin.getBusCount(false) == 1, "one output bus",
          std::to_string(plugin.getBusCount(false)));
    // Null when there is no output bus, a case the count check above has already failed.
    if (auto* bus = plugin.getBus(false, 0)) {
        check(bus->getName() == "MIRL TESK 1.0 Stereo", "output bus name", text(bus->getName()));
        check(bus->getCurrentLayout() == juce::AudioChannelSet::stereo(), "output bus is stereo",
              text(bus->getCurrentLayout().getDescription()));
    }
    check(plugin.acceptsMidi(), "accepts MIDI");
    check(!plugin.producesMidi(), "produces no MIDI");
    check(plugin.supportsDoublePrecisionProcessing(), "offers 64-bit processing");
}

void parameters(juce::AudioPluginInstance& plugin) {
    auto& params = plugin.getParameters();
    check(params.size() == 5, "four parameters and the program", std::to_string(params.size()));
    // Guarded by the size, since the index would otherwise reach past the list.
    if (params.size() == 5) check(params[4]->getName(128) == "Program", "the fifth is the program");

    struct Row {
        const char* name;
        const char* label;
        float fallback;
    };
    // Matched by index, so the order of the plug-in's parameters is part of what is checked. The
    // later tables look parameters up by name. Defaults are normalised values from 0 to 1.
    const Row rows[] = {{"Dry/Wet", "%", 1.0f},
                        {"Output", "dB", 0.78f},
                        {"Host Play", "", 0.0f},
                        {"Bypass", "", 0.0f}};
    // Bounded by the real count as well, so a plug-in with too few parameters fails its checks
    // rather than crashing the test.
    for (int i = 0; i < 4 && i < params.size(); ++i) {
        auto* p = params[i];
        std::string name = rows[i].name;
        check(p->getName(128) == rows[i].name, "parameter " + std::to_string(i) + " is " + name,
              text(p->getName(128)));
        check(p->getLabel() == rows[i].label, name + " unit", text(p->getLabel()));
        check(std::abs(p->getDefaultValue() - rows[i].fallback) < 1e-6f, name + " default",
              number(p->getDefaultValue()));
        check(std::abs(p->getValue() - rows[i].fallback) < 1e-6f, name + " starts at its default",
              number(p->getValue()));
    }

    struct Text {
        const char* name;
        float value;
        const char* shown;
    };
    // The Output readings follow 40 x log10(value): 0.78 gives -4.32 and 1.0 gives 0.00, while 0,
    // which has no logarithm, is expected to read -120.00. Bypass at 0.49 checks that a switch
    // shows one of its two states for a value in between.
    const Text texts[] = {
        {"Dry/Wet", 0.5f, "50.0"},  {"Dry/Wet", 1.0f, "100.0"},  {"Output", 0.78f, "-4.32"},
        {"Output", 1.0f, "0.00"},   {"Output", 0.0f, "-120.00"}, {"Host Play", 1.0f, "On"},
        {"Host Play", 0.0f, "Off"}, {"Bypass", 1.0f, "On"},      {"Bypass", 0.49f, "Off"}};
    for (const Text& t : texts) {
        auto* p = find(plugin, t.name);
        juce::String shown = p != nullptr ? p->getText(t.value, 128) : "(missing)";
        check(shown == t.shown,
              std::string(t.name) + " at " + number(t.value) + " reads " + t.shown, text(shown));
    }

    struct Typed {
        const char* name;
        const char* typed;
        float value;
    };
    // The way back from text to value. For Output it inverts the curve above: 10 to the power of
    // -6/40 is about 0.707946.
    const Typed typed[] = {
        {"Dry/Wet", "50", 0.5f}, {"Output", "-6", 0.70794576f}, {"Bypass", "On", 1.0f}};
    for (const Typed& t : typed) {
        auto* p = find(plugin, t.name);
        // -1 lies outside the normalised range, so a missing parameter cannot match an expected
        // value.
        float v = p != nullptr ? p->getValueForText(t.typed) : -1.0f;
        check(std::abs(v - t.value) < 1e-6f, std::string(t.name) + " typed \"" + t.typed + "\"",
              number(v));
    }

    auto* bypass = plugin.getBypassParameter();
    check(bypass != nullptr && bypass->getName(128) == "Bypass", "the host's bypass is \"Bypass\"");
    auto* hostPlay = find(plugin, "Host Play");
    check(hostPlay != nullptr && hostPlay->isDiscrete() && hostPlay->getNumSteps() == 2,
          "Host Play is a switch");
}

// Comes before the other sound checks because it waits for the first loop; until that is there,
// they would hear silence for the wrong reason.
void midiGate(juce::AudioPluginInstance& plugin) {
    std::string waited;
    check(waitForSound(plugin, nullptr, waited), "a held note sounds", waited);

    auto held = run<float>(plugin, nullptr, 4);
    check(peak(held) > 0, "it keeps sounding while held", "peak " + number(peak(held)));

    // The note-off sits at frame 0 of this run, so the gate may still be closing in frames 0 to
    // 191. The remaining 832 of the 1024 frames must be exactly zero.
    auto released = run<float>(plugin, nullptr, 2, {{0, false}});
    check(peak(released, kGateFrames) == 0, "silent 4 ms after the note-off",
          "peak " + number(peak(released, kGateFrames)));
}

// A note from a reset player: the same blocks every time.
template <typename T> Samples phrase(juce::AudioPluginInstance& plugin) {
    // The note lasts 20 blocks (10240 frames), and the 4 blocks after it take in the release.
    // Since reset comes first, two phrases differ only if the loop or a parameter changed in
    // between, which the comparisons below rely on.
    plugin.reset();
    return run<T>(plugin, nullptr, 24, {{0, true}, {20 * kBlock, false}});
}

// The built-in loop is made at 122 BPM; a transport at 120 BPM has the worker
// render it again at the host's tempo. Later checks need that render done.
void followTempo(juce::AudioPluginInstance& plugin, Transport& transport) {
    auto before = phrase<float>(plugin);
    // JUCE keeps this pointer, so the transport stays in force for all later runs of this instance
    // and has to live as long as it is processing.
    plugin.setPlayHead(&transport);
    auto start = std::chrono::steady_clock::now();
    bool changed = false;
    while (!changed && std::chrono::steady_clock::now() - start < kRenderWait) {
        std::this_thread::sleep_for(kPollPause);
        // Always compared with the phrase from before the playhead was set. Rendering it again
        // also gives the plug-in blocks in which to see the new tempo.
        changed = difference(phrase<float>(plugin), before) > 0;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    check(changed, "the loop is rendered again at the host's tempo",
          changed ? "after " + std::to_string(ms.count()) + " ms" : "unchanged all along");
    // The first change might not be the last. A further render arriving during the pause, which
    // outlasts the worker's poll, would show up as a difference between these two phrases.
    auto settled = phrase<float>(plugin);
    std::this_thread::sleep_for(kSettle);
    auto later = phrase<float>(plugin);
    check(peak(later) > 0 && difference(settled, later) == 0, "and then stays the same",
          "difference " + number(difference(settled, later)));
}

void hostPlay(juce::AudioPluginInstance& plugin, Transport& transport) {
    auto* param = find(plugin, "Host Play");
    plugin.reset();
    transport.playing = true;
    transport.frame = 0;
    // No note is held after the reset, so any sound here could only come from the transport.
    auto off = run<float>(plugin, &transport, 8);
    check(peak(off) == 0, "Host Play off: a running transport alone stays silent",
          "peak " + number(peak(off)));

    set(plugin, param, 1.0f);
    check(param != nullptr && param->getText(param->getValue(), 128) == "On", "Host Play shows On");
    auto on = run<float>(plugin, &transport, 8);
    check(peak(on) > 0, "Host Play on: the running transport plays without a note",
          "peak " + number(peak(on)));

    transport.playing = false;
    // The gate may close during the first 192 frames after the stop; silence is required from
    // there on.
    auto stopped = run<float>(plugin, &transport, 2);
    check(peak(stopped, kGateFrames) == 0, "stopping the transport silences it",
          "peak " + number(peak(stopped, kGateFrames)));

    // Locked to the host's position, starting mid-way sounds like reaching
    // that point by playing from the start (once the gate has opened).
    constexpr int kLead = 8;
    // Reset before each of the two runs, so that they differ only in the frame they start from.
    plugin.reset();
    transport.frame = 0;
    transport.playing = true;
    auto through = run<float>(plugin, &transport, 2 * kLead);
    plugin.reset();
    transport.frame = juce::int64(kLead) * kBlock;
    auto jumped = run<float>(plugin, &transport, kLead);
    // Lines the two runs up at transport frame 4608. The long run drops 9 of its 16 blocks and the
    // short one the first of its 8, in which the gate opens. Each keeps 7 blocks, or 7168 samples,
    // as difference needs equal lengths.
    Samples a(through.begin() + (kLead + 1) * kBlock * 2, through.end());
    Samples b(jumped.begin() + kBlock * 2, jumped.end());
    check(peak(a) > 0 && difference(a, b) == 0, "the loop follows the host position",
          "difference " + number(difference(a, b)));

    // Stopped and switched off again, so that the following tests hear only their own notes.
    transport.playing = false;
    set(plugin, param, 0.0f);
}

void bypass(juce::AudioPluginInstance& plugin) {
    auto* param = find(plugin, "Bypass");
    plugin.reset();
    // This one note stays held until the last line of the function. No second note-on is sent, so
    // sound returning after a bypass shows that the held note outlived it.
    auto before = run<float>(plugin, nullptr, 4, {{0, true}});
    check(peak(before) > 0, "a held note sounds before Bypass", "peak " + number(peak(before)));

    set(plugin, param, 1.0f);
    // The block rendered inside set has already taken the change, so nothing of the transition is
    // left in what is measured here.
    auto bypassed = run<float>(plugin, nullptr, 2);
    check(peak(bypassed) == 0, "Bypass on silences the held note",
          "peak " + number(peak(bypassed)));

    set(plugin, param, 0.0f);
    auto back = run<float>(plugin, nullptr, 2);
    check(peak(back) > 0, "Bypass off brings it back", "peak " + number(peak(back)));

    // A host's own bypass button drives the same parameter.
    run<float>(plugin, nullptr, 1, {}, true);
    // The bypassed block before this one takes the transition and is not measured. The parameter
    // has to read 1 as well, which tells a bypass through the plug-in from one where the host
    // merely mutes the output.
    auto hostBypassed = run<float>(plugin, nullptr, 2, {}, true);
    check(peak(hostBypassed) == 0 && param != nullptr && param->getValue() == 1.0f,
          "the host's bypass silences it through Bypass", "peak " + number(peak(hostBypassed)));
    // One ordinary block ends the host's bypass; its output is dropped, as it may still hold the
    // transition.
    run<float>(plugin, nullptr, 1);
    auto unbypassed = run<float>(plugin, nullptr, 2);
    check(peak(unbypassed) > 0 && param != nullptr && param->getValue() == 0.0f,
          "leaving the host's bypass brings it back", "peak " + number(peak(unbypassed)));

    run<float>(plugin, nullptr, 2, {{0, false}});
}

// Plays the same phrase at both ends of the mix, so only the mix can make them differ. The limit
// of 0.001 asks for more than rounding noise. The parameter goes back to 1, its default.
void dryWet(juce::AudioPluginInstance& plugin) {
    auto* param = find(plugin, "Dry/Wet");
    set(plugin, param, 1.0f);
    auto wet = phrase<float>(plugin);
    set(plugin, param, 0.0f);
    auto dry = phrase<float>(plugin);
    check(peak(dry) > 0, "Dry/Wet 0 plays the dry sample", "peak " + number(peak(dry)));
    check(difference(dry, wet) > 1e-3f, "Dry/Wet 0 differs from Dry/Wet 1",
          "difference " + number(difference(dry, wet)));
    set(plugin, param, 1.0f);
}

void precision(juce::AudioPluginInstance& plugin) {
    auto single = phrase<float>(plugin);
    // The precision has to be chosen before prepareToPlay, hence the release and the new
    // preparation around each switch.
    plugin.releaseResources();
    plugin.setProcessingPrecision(juce::AudioProcessor::doublePrecision);
    plugin.prepareToPlay(kRate, kBlock);
    // run narrows these samples to float, so the equality below holds at float precision, not to
    // the last bit of a double.
    auto twice = phrase<double>(plugin);
    check(peak(single) > 0 && difference(single, twice) == 0, "64-bit output equals 32-bit output",
          "difference " + number(difference(single, twice)));
    // Back to single precision, because the tests that follow render with run<float>.
    plugin.releaseResources();
    plugin.setProcessingPrecision(juce::AudioProcessor::singlePrecision);
    plugin.prepareToPlay(kRate, kBlock);
}

int hostXErrors = 0;

// Xlib ignores the returned value; what counts is that the handler returns, after which the
// program goes on.
int logXError(Display*, XErrorEvent* e) {
    ++hostXErrors;
    std::fprintf(stderr, "host: X error %d, request %d\n", int(e->error_code), int(e->request_code));
    return 0;
}

// Lets the host's message loop run: JUCE's run loop drives the editor.
void pump(int milliseconds) {
    // Blocks for about the given time while messages are delivered. It must be called on the
    // message thread, here the one that runs main.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// The editor inside JUCE's plug-in window, clicked through xdotool at a point
// of the panel given in panel points.
void editor(juce::AudioPluginInstance& plugin) {
    check(plugin.hasEditor(), "has an editor");
    // The caller owns the editor, so resetting this pointer is what closes it.
    std::unique_ptr<juce::AudioProcessorEditor> window(plugin.createEditorIfNeeded());
    check(window != nullptr, "the editor opens");
    if (window == nullptr) return;
    window->setTopLeftPosition(0, 0);
    window->addToDesktop(0);
    window->setVisible(true);
    // The window needs a running message loop to be mapped and laid out, so its size is read only
    // afterwards.
    pump(300);
    check(window->getWidth() == 940 && window->getHeight() == 672, "the editor is 940 x 672",
          std::to_string(window->getWidth()) + " x " + std::to_string(window->getHeight()));

    // The panel's host-play switch reports its edit to the host.
    auto* hostPlay = find(plugin, "Host Play");
    const float before = hostPlay != nullptr ? hostPlay->getValue() : -1.0f;
    // Read back instead of assumed to be 0, 0, since the window may end up elsewhere. With the
    // origin at 0, 0 the click lands at 699, 34.
    const auto origin = window->getScreenPosition();
    const int status = xtest::xdotool({"mousemove", std::to_string(origin.x + 699),
                                       std::to_string(origin.y + 34), "click", "1"});
    check(status == 0, "xdotool clicks", "status " + std::to_string(status));
    bool flipped = false;
    // Waits in steps of 20 ms, one second at most, because the click travels through the X server
    // and the message loop before the parameter changes.
    for (int i = 0; i < 50 && !flipped; ++i) {
        pump(20);
        flipped = hostPlay != nullptr && hostPlay->getValue() != before;
    }
    check(flipped, "a click on the panel's Host Play switch reaches the host's parameter",
          hostPlay != nullptr ? number(hostPlay->getValue()) : "(missing)");

    // Destroys the editor while the plug-in is still alive; the pump then lets pending window
    // messages run out.
    window = nullptr;
    pump(100);
    check(plugin.getActiveEditor() == nullptr, "the editor closes");
    if (hostPlay != nullptr) hostPlay->setValueNotifyingHost(before);
}

// Gives nullptr on failure, with JUCE's reason in the check's detail. Callers return early in that
// case.
std::unique_ptr<juce::AudioPluginInstance> create(juce::VST3PluginFormat& format,
                                                  const juce::PluginDescription& d) {
    juce::String error;
    auto plugin = format.createInstanceFromDescription(d, kRate, kBlock, error);
    check(plugin != nullptr, "instance created", text(error));
    return plugin;
}

// Saves one instance, loads the data into a second one, then compares parameter readings and
// sound. Both stay alive until the end, since the phrases are rendered side by side.
void state(juce::VST3PluginFormat& format, const juce::PluginDescription& d) {
    // A fresh instance without a transport, so that no host tempo enters its loop.
    auto saved = create(format, d);
    if (saved == nullptr) return;
    saved->prepareToPlay(kRate, kBlock);
    std::string waited;
    check(waitForSound(*saved, nullptr, waited), "a second instance sounds", waited);
    run<float>(*saved, nullptr, 2, {{0, false}});
    set(*saved, find(*saved, "Dry/Wet"), 0.3f);
    set(*saved, find(*saved, "Output"), 0.6f);
    juce::MemoryBlock data;
    saved->getStateInformation(data);
    // The values set above, 0.3 and 0.6, are away from the defaults 1.0 and 0.78, so an instance
    // that ignored the data would be noticed below.
    check(data.getSize() > 0, "state saved", std::to_string(data.getSize()) + " bytes");

    auto restored = create(format, d);
    if (restored == nullptr) return;
    // Handed over before the first prepareToPlay, so the restored instance never processes a block
    // with its default patch.
    restored->setStateInformation(data.getData(), int(data.getSize()));
    restored->prepareToPlay(kRate, kBlock);
    // The restored patch renders on the instance's worker.
    check(waitForSound(*restored, nullptr, waited), "the restored instance sounds", waited);
    run<float>(*restored, nullptr, 2, {{0, false}});
    auto* mix = find(*restored, "Dry/Wet");
    auto* level = find(*restored, "Output");
    check(mix != nullptr && mix->getCurrentValueAsText() == "30.0", "restored Dry/Wet reads 30.0",
          mix != nullptr ? text(mix->getCurrentValueAsText()) : "");
    check(level != nullptr && std::abs(level->getValue() - 0.6f) < 1e-6f, "restored Output",
          level != nullptr ? text(level->getCurrentValueAsText()) : "");

    // phrase resets both players, and neither instance has a playhead, so position and tempo
    // cannot account for a difference.
    auto original = phrase<float>(*saved);
    auto copy = phrase<float>(*restored);
    check(peak(original) > 0 && difference(original, copy) == 0,
          "the restored instance sounds the same",
          "difference " + number(difference(original, copy)) + ", peak " + number(peak(copy)));
    restored->releaseResources();
    saved->releaseResources();
}

// The factory bank as the host's program list; choosing one loads it.
void programs(juce::AudioPluginInstance& plugin) {
    check(plugin.getNumPrograms() == 24, "24 programs", std::to_string(plugin.getNumPrograms()));
    check(plugin.getProgramName(0) == "Morning Haze", "the first program",
          text(plugin.getProgramName(0)));
    check(plugin.getProgramName(23) == "Night Engine", "the last program",
          text(plugin.getProgramName(23)));
    // Counted from 0, so this is the eighth program. The patch stays loaded afterwards, which is
    // why this test comes after those that compare sound on the same instance.
    plugin.setCurrentProgram(7);
    run<float>(plugin, nullptr, 1);
    check(plugin.getCurrentProgram() == 7, "program 7 chosen",
          std::to_string(plugin.getCurrentProgram()));
}

// The order of the tests matters: midiGate waits for the first loop, and followTempo installs the
// transport that hostPlay then drives. Each test leaves notes released and switches restored for
// the next.
void test(const juce::String& path) {
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, path);
    check(found.size() == 1, "the bundle offers one plug-in", std::to_string(found.size()));
    if (found.isEmpty()) return;
    describe(*found[0]);

    auto plugin = create(format, *found[0]);
    if (plugin == nullptr) return;
    Transport transport;
    plugin->prepareToPlay(kRate, kBlock);
    check(plugin->getLatencySamples() == 0, "no latency",
          std::to_string(plugin->getLatencySamples()));
    // 4096 / 48000 is about 0.0853 s. kRate is a double, so the division keeps its fraction.
    check(std::abs(plugin->getTailLengthSeconds() - 4096 / kRate) < 1e-9, "tail of 4096 samples",
          number(plugin->getTailLengthSeconds()));
    buses(*plugin);
    parameters(*plugin);
    midiGate(*plugin);
    followTempo(*plugin, transport);
    hostPlay(*plugin, transport);
    bypass(*plugin);
    dryWet(*plugin);
    precision(*plugin);
    programs(*plugin);
    editor(*plugin);
    plugin->releaseResources();
    // Destroyed here by hand: transport is declared later and would go first at the end of the
    // scope, leaving the plug-in with a dangling playhead.
    plugin = nullptr;
    state(format, *found[0]);
}

} // namespace

// Exit status 0 means that no check failed, 1 that at least one did, and 2 that the arguments were
// wrong and nothing ran.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <path to MIRL TESK 1.0.vst3>\n", argv[0]);
        return 2;
    }
    // A relative argument is taken from the working directory; an absolute path is used as it is.
    auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    check(bundle.isDirectory(), "a bundle at " + text(bundle.getFullPathName()));
    // The editor needs a display: an Xvfb of our own unless DISPLAY names one.
    xtest::Xvfb xvfb;
    const std::string noDisplay = xvfb.start();
    check(noDisplay.empty(), "a display for the editor", noDisplay);
    // A console program of JUCE installs no X error handler, and JUCE's window
    // code asks for atoms that only a window manager creates: on a bare server
    // the default handler would end the test. Its errors are logged instead.
    XSetErrorHandler(logXError);
    // When either condition fails, its check above has already been counted, so skipping the tests
    // still ends with status 1.
    if (bundle.isDirectory() && noDisplay.empty()) {
        Log log;
        juce::Logger::setCurrentLogger(&log);
        {
            // The host's message thread is this one.
            juce::ScopedJuceInitialiser_GUI gui;
            test(bundle.getFullPathName());
        }
        // Read only after the JUCE scope has closed, so assertions raised during its shutdown
        // count too. The logger is then unset before log is destroyed, because JUCE keeps just a
        // pointer to it.
        check(log.assertions == 0, "the host raised no assertion", std::to_string(log.assertions));
        juce::Logger::setCurrentLogger(nullptr);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
