// What the panel says and draws, measured with the shipped fonts: every
// message fits the status line, and every glyph comes from Inter.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "audiofile/load.hpp"
#include "cairo/canvas.hpp"
#include "cairo/fonts.hpp"
#include "cairo/image.hpp"
#include "engine/engine.hpp"
#include "engine/probe.hpp"
#include "panel/icons.hpp"
#include "panel/panel.hpp"
#include "standalone/notices.hpp"
#include "tests/cairo/forwarding_canvas.hpp"
#include "tests/panel/fake_platform.hpp"
#include "tests/panel/null_sink.hpp"

namespace tl {
namespace {

// Draws through a Cairo canvas and keeps every text and symbol asked for.
struct Spy final : test::ForwardingCanvas {
    // Repeats are kept, so the size counts calls to text rather than distinct strings. The font
    // stays beside its string because coverage is later asked for that very pair.
    std::vector<std::pair<std::string, Font>> texts;
    std::set<std::string> symbols;

    using ForwardingCanvas::ForwardingCanvas;
    // The view may point at a temporary, so it is copied before the call returns.
    void text(std::string_view s, const Rect& r, const Font& f, Align a) override {
        texts.emplace_back(std::string(s), f);
        to.text(s, r, f, a);
    }
    void symbol(std::string_view name, Point at, double size, Colour c) override {
        symbols.emplace(name);
        to.symbol(name, at, size, c);
    }
    // Nothing is stored in the Picture, so a drawing runs again for each panel and its texts reach
    // the Spy even if an earlier panel drew the same content.
    void picture(Picture&, uint64_t, const Rect&, const Drawing& draw) override {
        draw(*this); // drawn directly, so that what pictures hold is seen too
    }
};

class Wording : public testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(useFonts(programFonts())); }

    // Runs `use` with a canvas on a scratch image.
    void withCanvas(const std::function<void(CairoCanvas&)>& use) {
        Image image(kPanelWidth, kPanelHeight, 1);
        cairo_t* cr = cairo_create(image.surface());
        {
            // The inner block destroys the CairoCanvas while its context is still valid;
            // cairo_destroy comes after it.
            CairoCanvas canvas(cr, 1);
            use(canvas);
        }
        cairo_destroy(cr);
    }
};

TEST_F(Wording, EveryMessageFitsTheStatusLineInInter) {
    std::vector<std::string> all;
    for (const Message& m : kMessages)
        all.push_back(m.text);
    for (const char* m : loadMessages())
        all.push_back(m);
    for (int id = 0; id < 128; ++id)
        all.push_back(tipFor(id));
    for (const char* brief : tesk::kBriefs)
        all.push_back(brief);
    const Font font{kStatusSize, Weight::medium, false};
    withCanvas([&](CairoCanvas& c) {
        // A failed ASSERT leaves just the lambda, which is enough here as nothing follows it.
        // Widths measured in a fallback font would say nothing about Inter.
        ASSERT_EQ(c.family(font), "Inter");
        // A character known to be absent shows that covers can answer false. Without it the loop
        // below would pass even if covers agreed to everything.
        EXPECT_FALSE(c.covers("\u2217", font)) << "Inter has no mathematical asterisk";
        for (const std::string& m : all) {
            EXPECT_LE(c.advance(m, font), kStatusLine.width) << m;
            EXPECT_TRUE(c.covers(m, font)) << m;
        }
    });
}

// The write failures carry the system's reason; the common ones fit too.
TEST_F(Wording, WriteFailuresFitWithTheirReasons) {
    // The wording of strerror belongs to the C library and locale of the machine running the test.
    // Each result is copied into a string, since strerror may reuse its buffer on the next call.
    const std::string reasons[] = {
        std::strerror(ENOSPC), std::strerror(EROFS),  std::strerror(ENAMETOOLONG),
        std::strerror(EACCES), std::strerror(EDQUOT), std::strerror(EFBIG),
        std::strerror(ENOENT), std::strerror(EPERM),  "A block device is there",
    };
    // The first three come from the panel's table through message; the last is looked up in
    // tesk::kBriefs with the enumerator as index, so that enum and that array must keep the same
    // order.
    const std::string failures[] = {message(Said::notSaved).text, message(Said::notCopied).text,
                                    message(Said::noExportFolder).text,
                                    tesk::kBriefs[size_t(tesk::Said::stateNotSaved)]};
    const Font font{kStatusSize, Weight::medium, false};
    withCanvas([&](CairoCanvas& c) {
        for (const std::string& failure : failures)
            for (const std::string& why : reasons)
                EXPECT_LE(c.advance(because(failure, why), font), kStatusLine.width)
                    << because(failure, why);
    });
}

TEST_F(Wording, EveryTextAndSymbolThePanelDrawsIsOurOwn) {
    Engine engine{false};
    ASSERT_TRUE(settle(engine));
    FakePlatform platform;
    NullSink sink;
    // The states that draw different texts and symbols.
    const std::vector<std::function<void(MIRLTESKPanel_100&, Patch&)>> states = {
        [](MIRLTESKPanel_100&, Patch&) {},
        [](MIRLTESKPanel_100&, Patch& p) {
            p.sectioned = false; // a legacy patch
            p.bars = 16;
            p.barLocks = 0x00F0;
            p.dialLocks = 0x0F0;
        },
        [](MIRLTESKPanel_100&, Patch& p) {
            p.bars = 8;
            for (float& d : p.dials)
                d = 0;
        },
        [](MIRLTESKPanel_100& panel, Patch& p) {
            p.bars = 1;
            for (float& d : p.dials)
                d = 1;
            // The prompt comes before the key, so that the text arrives while the tempo is being
            // asked for.
            panel.prompt(kTempo);
            panel.key(Key::text, "\u00A0120\u00A0"); // no-break spaces as AltGr+Space types them
        },
        [](MIRLTESKPanel_100& panel, Patch&) {
            panel._hover = kGyrate;
            panel.notice(Said::saved);
        },
    };
    std::set<std::string> symbols;
    withCanvas([&](CairoCanvas& cairo) {
        for (bool standalone : {false, true}) {
            for (const auto& state : states) {
                // A new panel for each state keeps a prompt, hover or notice from reaching the
                // next one. The engine is shared, and the patch written to it is not reset in
                // between.
                MIRLTESKPanel_100 panel(&engine, standalone ? nullptr : &sink, platform);
                Patch p = engine.snapshot().patch;
                state(panel, p);
                {
                    // The state has already edited its own copy, so the lock is held for the
                    // assignment alone and not during calls into the panel.
                    std::lock_guard<std::mutex> held(engine.lock);
                    engine.patch = p;
                }
                engine.preview.exchange(!standalone);
                Spy spy(cairo);
                panel.draw(spy, {0, 0, kPanelWidth, kPanelHeight});
                // Guards the loop below, which would pass without checking anything if the panel
                // had drawn no text.
                EXPECT_GT(spy.texts.size(), 40u);
                for (const auto& [s, font] : spy.texts)
                    EXPECT_TRUE(cairo.covers(s, font)) << '"' << s << "\" at " << font.size;
                symbols.insert(spy.symbols.begin(), spy.symbols.end());
            }
        }
    });
    // Five states in two modes make ten draws whose names are gathered here. An unknown name draws
    // nothing, so a misspelt one would otherwise go unnoticed.
    for (const std::string& s : symbols)
        EXPECT_NE(icon(s), nullptr) << s;
    EXPECT_TRUE(symbols.count("asterisk"));
    EXPECT_TRUE(symbols.count("stop.fill") && symbols.count("play.fill"));
}

} // namespace
} // namespace tl
