// The UI through suil on an X server of the test's own: in the host's window
// at the panel's size, served from idle calls, clicks reaching the engine and
// slider drags arriving as port writes between touch gestures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <suil/suil.h>

// Before Xlib, whose Bool and Status macros the atom forge and the panel would meet.
#include "lv2/ui.hpp"
#include "lv2_host.hpp"

#include "audiofile/fixture.hpp"
#include "host/x11_host.hpp"
#include "instrument/params.hpp"
#include "lv2/plugin.hpp"
#include "support/xserver.hpp"

namespace {

// Bound during static initialisation, before a fixture is built, because host::Parent is a member
// and needs a display by the time SetUp looks at it.
xtest::Server& server = xtest::server();

constexpr uint32_t kAccent = 0xD1F879; // GYRATE's fill
// A point inside the button at scale 1. The scale test multiplies both by 1.5 and truncates, to
// 1252 and 945.
constexpr int kGyrateX = 835, kGyrateY = 630;

// What the UI told the host, in order: "touch <port> <1|0>" and "write <port> <value>".
struct Log {
    std::vector<std::string> lines;
    std::vector<float> written; // the values of the writes
    int width = 0, height = 0;  // from ui:resize
};

void write(SuilController controller, uint32_t port, uint32_t size, uint32_t protocol,
           const void* buffer) {
    auto* log = static_cast<Log*>(controller);
    // Protocol 0 is LV2's plain float port write. Anything else leaves a line that matches no
    // expected one and adds no value to `written`.
    if (protocol != 0 || size != sizeof(float)) {
        log->lines.push_back("bad write");
        return;
    }
    const float v = *static_cast<const float*>(buffer);
    // The line holds the port alone; the value goes to `written`, so that the sequence of calls
    // can be compared without knowing the floats.
    log->lines.push_back("write " + std::to_string(port));
    log->written.push_back(v);
}

void touch(SuilController controller, uint32_t port, bool grabbed) {
    static_cast<Log*>(controller)
        ->lines.push_back("touch " + std::to_string(port) + (grabbed ? " 1" : " 0"));
}

// `handle` is the one stored in `resizer`, the fixture's log. Zero tells the UI that the host
// accepted the size.
int resize(LV2UI_Feature_Handle handle, int width, int height) {
    auto* log = static_cast<Log*>(handle);
    log->width = width;
    log->height = height;
    return 0;
}

class Ui : public ::testing::Test {
  protected:
    // The members are already built here, so these checks come before anything dereferences them.
    // Strings from lilv belong to the UI collection or must be released with lilv_free, so each is
    // copied into a std::string before its owner goes.
    void SetUp() override {
        ASSERT_TRUE(server.error.empty()) << server.error;
        ASSERT_NE(parent.display, nullptr);
        ASSERT_NE(world.plugin, nullptr);
        ASSERT_NE(plugin.instance, nullptr);
        ASSERT_TRUE(host::waitForLoop(engine()));
        LilvUIs* uis = lilv_plugin_get_uis(world.plugin);
        const LilvUI* found = lilv_uis_get(uis, lilv_uis_begin(uis));
        ASSERT_NE(found, nullptr);
        uiURI = lilv_node_as_uri(lilv_ui_get_uri(found));
        char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(found)), nullptr);
        bundle = path;
        lilv_free(path);
        path = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(found)), nullptr);
        binary = path;
        lilv_free(path);
        lilv_uis_free(uis);
        // The null callbacks are port lookup by symbol, subscription and unsubscription; this host
        // offers none of them.
        suilHost = suil_host_new(write, nullptr, nullptr, nullptr);
        suil_host_set_touch_func(suilHost, touch);
    }
    void TearDown() override {
        // The UI goes before the suil host that made it, and both go before the plug-in instance,
        // a member destroyed after TearDown, since the UI was given that instance's handle.
        if (ui) suil_instance_free(ui);
        if (suilHost) suil_host_free(suilHost);
    }

    tl::Engine& engine() {
        return static_cast<tllv2::Plugin*>(lilv_instance_get_handle(plugin.instance))->engine;
    }

    // The UI in the parent window; `scale` 0 offers no scale factor.
    bool open(float scale) {
        // The options array stores the address of this value, and `resizer` is handed out by
        // address too. They are members so that they outlive this call and stay valid while the UI
        // does.
        scaleValue = scale;
        options[0] = {LV2_OPTIONS_INSTANCE,   0,          urids(LV2_UI__scaleFactor), sizeof(float),
                      urids(LV2_ATOM__Float), &scaleValue};
        // A zero key with a null value ends an LV2 options array; the feature list below ends in a
        // null pointer for the same reason.
        options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        resizer = {&log, resize};
        const LV2_Feature parentF{LV2_UI__parent, parent.id()};
        const LV2_Feature instanceF{LV2_INSTANCE_ACCESS_URI,
                                    lilv_instance_get_handle(plugin.instance)};
        const LV2_Feature idleF{LV2_UI__idleInterface, nullptr};
        const LV2_Feature resizeF{LV2_UI__resize, &resizer};
        const LV2_Feature optionsF{LV2_OPTIONS__options, options};
        std::vector<const LV2_Feature*> features{&parentF, &instanceF, &idleF, &resizeF,
                                                 &urids.mapFeature};
        if (scale > 0) features.push_back(&optionsF);
        features.push_back(nullptr);
        // Container and UI type are both X11UI, so suil embeds the window directly and needs no
        // toolkit wrapper around it.
        ui = suil_instance_new(suilHost, &log, LV2_UI__X11UI, tllv2::kPluginURI, uiURI.c_str(),
                               LV2_UI__X11UI, bundle.c_str(), binary.c_str(), features.data());
        if (!ui) return false;
        idle = static_cast<const LV2UI_Idle_Interface*>(
            suil_instance_extension_data(ui, LV2_UI__idleInterface));
        return idle != nullptr;
    }

    // Calls the UI's idle until `done`, or false after a generous limit.
    template <class Done> bool serveUntil(Done done) {
        // Idle runs at least once before `done` is asked, so a condition sees the result of fresh
        // work. A non-zero idle means the UI has closed and ends the wait with false, as does the
        // 60 second limit.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (idle->idle(suil_instance_get_handle(ui)) != 0) return false;
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Serves for a while so the UI handles what xdotool did.
    void serveFor(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The condition is the clock itself, so the result says nothing and is dropped. Times
        // above the 60 second limit would be cut short.
        serveUntil([&] { return std::chrono::steady_clock::now() > until; });
    }
    std::string child() const { return std::to_string(parent.child()); }

    host::Parent parent;
    lv2host::World world;
    lv2host::Urids urids;
    // Must stay below `world` and `urids`: members are built in this order and destroyed in
    // reverse, and the instance is made from both.
    lv2host::Instance plugin{world, urids, 48000, 512};
    std::string uiURI, bundle, binary; // the UI's, from lilv
    SuilHost* suilHost = nullptr;
    SuilInstance* ui = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    Log log;
    LV2UI_Resize resizer{};
    float scaleValue = 1;
    LV2_Options_Option options[2]{};
};

TEST_F(Ui, ShowsAtThePanelSizeAndTakesClicksAndDrags) {
    ASSERT_TRUE(open(0));
    // An X11 UI's widget is its window id cast to a pointer, so it can be compared with the child
    // found under the parent.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(suil_instance_get_widget(ui)), parent.child());
    EXPECT_EQ(parent.childSize(), std::make_pair(940, 672));
    EXPECT_EQ(log.width, 940);
    EXPECT_EQ(log.height, 672);
    // The accent colour in the button shows that the panel has painted; the clicks wait for that.
    ASSERT_TRUE(serveUntil([&] { return parent.pixel(kGyrateX, kGyrateY) == kAccent; }));

    const uint32_t mode = engine().snapshot().patch.mode;
    // Gives 2 when the mode is 1 and 1 otherwise, so the click is a change in each case. The x
    // below comes to 625 for style 1 and 741 for style 2.
    const int style = mode == 1 ? 2 : 1; // a style button other than the current one
    ASSERT_EQ(xtest::xdotool({"mousemove", "--window", child(),
                              std::to_string(116 * (20 + style) - 1868 + 57), "97", "click", "1"}),
              0);
    EXPECT_TRUE(serveUntil([&] { return engine().snapshot().patch.mode == uint32_t(style); }));
    plugin.run(64);
    EXPECT_EQ(plugin.stateChanges(), 1) << "the host is told of the click";

    // Dry/Wet from a third of its track to two thirds.
    ASSERT_EQ(xtest::xdotool({"mousemove", "--window", child(), "450", "573", "mousedown", "1",
                              "mousemove", "--window", child(), "500", "573", "mousemove",
                              "--window", child(), "540", "573", "mouseup", "1"}),
              0);
    ASSERT_TRUE(serveUntil([&] { return !log.lines.empty() && log.lines.back() == "touch 3 0"; }));
    // Three lines at the least: the grab, one write and the release. The loop then demands that
    // nothing but writes lies between the two touches.
    ASSERT_GE(log.lines.size(), 3u);
    EXPECT_EQ(log.lines.front(), "touch 3 1");
    for (size_t i = 1; i + 1 < log.lines.size(); ++i)
        EXPECT_EQ(log.lines[i], "write 3") << i;
    const double mix = engine().mix.load();
    EXPECT_LT(mix, 1.0);
    EXPECT_EQ(log.written.back(), float(mix * 100));

    // The host echoes the written value into the port: the cell keeps its own.
    plugin.controls[0] = log.written.back();
    plugin.run(64);
    // Exact equality is the point: the port carries float(mix * 100), and reading it back would
    // round the double. An unchanged cell shows that the echo was recognised.
    EXPECT_EQ(engine().mix.load(), mix);
    // One again, not two: reports already seen at the earlier check are not counted a second time.
    EXPECT_EQ(plugin.stateChanges(), 1) << "the host is told of the drag";
    // 20 differs from the echoed value, so the host itself has moved the port and needs no report
    // about it.
    plugin.controls[0] = 20.0f;
    plugin.run(64);
    EXPECT_EQ(plugin.stateChanges(), 0) << "the host's own port change";

    // Freed here to see the window disappear; the pointer is cleared so that TearDown does not
    // free it again.
    suil_instance_free(ui);
    ui = nullptr;
    EXPECT_TRUE(parent.children().empty());
}

TEST_F(Ui, TakesTheHostsScaleFactor) {
    ASSERT_TRUE(open(1.5f));
    EXPECT_EQ(parent.childSize(), std::make_pair(1410, 1008));
    EXPECT_EQ(log.width, 1410);
    EXPECT_EQ(log.height, 1008);
    EXPECT_TRUE(serveUntil(
        [&] { return parent.pixel(int(kGyrateX * 1.5), int(kGyrateY * 1.5)) == kAccent; }));
}

// Scales beyond 0.5 .. 4 are clamped, at instantiation and through the
// options interface, whose get_options answers with the scale taken.
TEST_F(Ui, ClampsTheScaleAndAnswersWhatItTook) {
    ASSERT_TRUE(open(100.0f));
    // 100 is taken as 4: 940 × 4 = 3760 and 672 × 4 = 2688.
    EXPECT_EQ(std::make_pair(log.width, log.height), std::make_pair(3760, 2688));
    const auto* face = static_cast<const LV2_Options_Interface*>(
        suil_instance_extension_data(ui, LV2_OPTIONS__interface));
    ASSERT_NE(face, nullptr);
    LV2UI_Handle handle = suil_instance_get_handle(ui);
    // Asks for the scale through the same interface a host uses. A wrong status, type or size
    // gives -1, which no clamped scale can equal, so the value is not read through a pointer of
    // unknown type.
    auto taken = [&] {
        LV2_Options_Option ask[2] = {
            {LV2_OPTIONS_INSTANCE, 0, urids(LV2_UI__scaleFactor), 0, 0, nullptr}, {}};
        const uint32_t status = face->get(handle, ask);
        return status == LV2_OPTIONS_SUCCESS && ask[0].type == urids(LV2_ATOM__Float) &&
                       ask[0].size == sizeof(float)
                   ? *static_cast<const float*>(ask[0].value)
                   : -1.0f;
    };
    EXPECT_EQ(taken(), 4.0f);
    const float tiny = 1e-9f;
    const LV2_Options_Option set[2] = {{LV2_OPTIONS_INSTANCE, 0, urids(LV2_UI__scaleFactor),
                                        sizeof(float), urids(LV2_ATOM__Float), &tiny},
                                       {}};
    // An out-of-range value is still answered with success. The window is resized through the host
    // again: 470 × 336 is half of 940 × 672.
    EXPECT_EQ(face->set(handle, set), uint32_t(LV2_OPTIONS_SUCCESS));
    EXPECT_EQ(std::make_pair(log.width, log.height), std::make_pair(470, 336));
    EXPECT_EQ(taken(), 0.5f);
}

TEST_F(Ui, TellsTheHostOfASampleLoadedOnThePanel) {
    ASSERT_TRUE(open(0));
    // The process id in the name keeps test processes running at the same time from writing each
    // other's file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("tesk-ui-" + std::to_string(getpid()) + ".wav"))
            .string();
    ASSERT_TRUE(fixture::writeSound(path, fixture::kWav16, 2, 44100, 44100));
    // A first run with nothing changed, so that the 1 at the end can come from the import alone.
    plugin.run(64);
    EXPECT_EQ(plugin.stateChanges(), 0);
    static_cast<tllv2::Ui*>(suil_instance_get_handle(ui))
        ->session->window()
        .panel()
        .importAudio(path);
    std::filesystem::remove(path);
    // Checked without waiting for a render: the source is replaced within importAudio, and the
    // file is already removed by now.
    EXPECT_EQ(engine().snapshot().source->name, std::filesystem::path(path).filename().string());
    plugin.run(64);
    EXPECT_EQ(plugin.stateChanges(), 1);
}

TEST_F(Ui, RefusesWithoutAParentTheInstanceOrIdleCalls) {
    const LV2_Feature parentF{LV2_UI__parent, parent.id()};
    const LV2_Feature instanceF{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(plugin.instance)};
    const LV2_Feature idleF{LV2_UI__idleInterface, nullptr};
    const LV2_Feature* noParent[] = {&instanceF, &idleF, nullptr};
    const LV2_Feature* noInstance[] = {&parentF, &idleF, nullptr};
    const LV2_Feature* noIdle[] = {&parentF, &instanceF, nullptr};
    // Each list leaves out one of the three features and keeps the other two, so a refusal can be
    // laid to the missing one.
    for (const LV2_Feature** features : {noParent, noInstance, noIdle}) {
        SuilInstance* none =
            suil_instance_new(suilHost, &log, LV2_UI__X11UI, tllv2::kPluginURI, uiURI.c_str(),
                              LV2_UI__X11UI, bundle.c_str(), binary.c_str(), features);
        EXPECT_EQ(none, nullptr);
        if (none) suil_instance_free(none);
    }
    // A refusal must also leave no window behind in the parent.
    EXPECT_TRUE(parent.children().empty());
}

} // namespace
