// The tempo and seed prompts: the sheet's field, keys, parsing and completion.
#include <cstdlib>

#include "panel/keys.hpp"
#include "support/comma_locale.hpp"
#include "tests/panel/fixture.hpp"

namespace tl {
namespace {

// Drives the prompt as a user would: a press on the tempo or seed region opens it, keys or the
// sheet's buttons edit and close it, and the patch shows whether the value was taken. The prompt's
// own state is read through panel->_prompt.
class PromptTest : public PanelTest {
  protected:
    // A failed ASSERT in these helpers returns from the helper only; the calling test goes on.
    void open(int kind) {
        panel->press(centre(kind), 1, false);
        panel->release(centre(kind));
        ASSERT_EQ(panel->_prompt.kind, kind);
    }
    // Opens the prompt, replaces its text and presses Return.
    void enter(int kind, const std::string& text) {
        open(kind);
        // Empties the field first, so that a case with empty text really submits an empty field
        // and not the prefill.
        panel->key(Key::del); // the selected prefill
        panel->key(Key::text, text);
        panel->key(Key::enter);
        // Return closes the prompt even when the value is refused; the tests for bad input rely on
        // this.
        ASSERT_FALSE(panel->_prompt.open());
        ASSERT_TRUE(settle(engine));
    }
    // Takes a rectangle of the sheet, such as kSheetApply, where open() takes a region of the
    // panel.
    void press(const Rect& r) {
        Point p{r.x + r.width / 2, r.y + r.height / 2};
        panel->press(p, 1, false);
        panel->release(p);
    }
};

// The whole text has to be one finite decimal number. Forms that strtod would accept, such as
// "inf", "nan" and "0x10", are refused, as is "1e999", which overflows a double. A decimal comma
// is not taken as a point.
TEST(ScanNumber, AcceptsOneNumberBetweenWhiteSpace) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"96.125", 96.125},
        {"  120", 120},
        {"120 \t", 120},
        {"+5", 5},
        {"-3.5", -3.5},
        {"1e2", 100},
        {".5", 0.5},
        {"120bpm", {}},
        {"120 bpm", {}},
        {"96,5", {}},
        {"", {}},
        {"   ", {}},
        {"abc", {}},
        {"inf", {}},
        {"nan", {}},
        {"1e999", {}},
        {"0x10", {}},
        {"+-1", {}},
        {"1 2", {}},
        // Unicode spaces count as white space: no-break (AltGr+Space), em, ideographic.
        {"\u00A0120\u00A0", 120},
        {"42\u2003", 42},
        {"\u3000\u202F7", 7},
        {"1\u00A02", {}},
        {"\u200B5", {}}, // a zero-width space is no space
    };
    // Comparing optionals also covers the refusals: an empty one equals only another empty one.
    for (const Case& c : cases)
        EXPECT_EQ(scanNumber(c.text), c.value) << '"' << c.text << '"';
}

// Values are rounded to two decimals, so 96.125 is stored as 96.13 and 99.999 as 100. Both limits,
// 40 and 300, are allowed, while 39.99 and 300.01 are refused. Zero can mark a refusal in the
// table because it lies outside the range itself.
TEST_F(PromptTest, TempoInputIsRoundedAndRangeChecked) {
    struct Case {
        const char* text;
        double stored; // 0: refused
    } cases[] = {{"96.125", 96.13}, {"99.999", 100.0}, {"40", 40},     {"300", 300},
                 {"39.99", 0},      {"300.01", 0},     {"120 BPM", 0}, {"", 0}};
    for (const Case& c : cases) {
        // Starts each case from 122 with followHost on, so an accepted value has to show in both
        // fields and a refused one in neither.
        edit([](Patch& p, SourceRef&) {
            p.tempo = 122;
            p.followHost = true;
        });
        // A notice outlives its prompt, so one left from a refused case would spoil the check of
        // the next.
        panel->_notice.reset();
        enter(kTempo, c.text);
        if (c.stored) {
            EXPECT_DOUBLE_EQ(patch().tempo, c.stored) << c.text;
            EXPECT_FALSE(patch().followHost) << c.text;
            EXPECT_FALSE(panel->_notice) << c.text;
        } else {
            EXPECT_EQ(patch().tempo, 122) << c.text;
            EXPECT_TRUE(patch().followHost) << c.text;
            EXPECT_EQ(status(), "Value outside the allowed range.") << c.text;
        }
    }
}

// Allows whole numbers from 1 to 999999. White space around the number does no harm.
TEST_F(PromptTest, SeedInputMustBeWholeAndInRange) {
    struct Case {
        const char* text;
        bool taken;
    } cases[] = {{"12.5", false},  {"0", false},   {"1000000", false}, {"-4", false},
                 {"999999", true}, {" 42 ", true}, {"1", true}};
    for (const Case& c : cases) {
        // 5 is not among the accepted inputs, so finding it afterwards means that the entry was
        // refused.
        edit([](Patch& p, SourceRef&) { p.seed = 5; });
        enter(kSeed, c.text);
        // atoi skips the leading space of " 42 " and stops at the trailing one, so it can supply
        // the expected seed.
        if (c.taken)
            EXPECT_EQ(patch().seed, uint32_t(std::atoi(c.text))) << c.text;
        else
            EXPECT_EQ(patch().seed, 5u) << c.text;
    }
}

TEST_F(PromptTest, SeedKeepsLockedBarsSeeds) {
    edit([](Patch& p, SourceRef&) {
        // Bit 1 locks the bar whose seed is barSeeds[1].
        p.barLocks = 0b10;
        p.barSeeds[1] = 4321;
    });
    enter(kSeed, "777");
    EXPECT_EQ(patch().seed, 777u);
    EXPECT_EQ(patch().barSeeds[1], 4321u);
    // One entry makes one undo step and one report to the host.
    EXPECT_EQ(history(), 1u);
    EXPECT_EQ(sink.calls, std::vector<std::string>{"dirty"});
}

TEST_F(PromptTest, OpensWithItsTextSelectedSoTypingReplacesIt) {
    open(kTempo);
    const Prompt& f = panel->_prompt;
    // The selection runs from anchor to caret. 0 and 6 enclose all of "122.00", with the caret at
    // the end.
    EXPECT_EQ(f.text, "122.00");
    EXPECT_EQ(f.anchor, 0u);
    EXPECT_EQ(f.caret, 6u);
    EXPECT_STREQ(f.message(), "Set tempo");
    EXPECT_STREQ(f.info(), "Choose 40 to 300 BPM. Entering a value selects manual tempo.");
    panel->key(Key::text, "9");
    EXPECT_EQ(f.text, "9");
    // Escape drops the typed text and leaves the patch alone.
    panel->key(Key::escape);
    EXPECT_FALSE(panel->_prompt.open());
    EXPECT_EQ(patch().tempo, 122);

    open(kSeed);
    EXPECT_EQ(panel->_prompt.text, "271828");
    EXPECT_STREQ(panel->_prompt.message(), "Recall a seed");
}

// Keys a host forwards: a character, a virtual key code and modifiers.
TEST_F(PromptTest, ForwardedKeysEditTheFieldAndCloseIt) {
    open(kTempo);
    const Prompt& f = panel->_prompt;
    constexpr int16_t shift = 1, control = 1 << 3;
    struct Step {
        char16_t key;
        int16_t code;
        int16_t modifiers;
        const char* text;
        size_t caret;
    } steps[] = {
        {0, 22, 0, "", 0},                                // Delete: the selected prefill
        {u'9', 0, 0, "9", 1},                             // a character
        {0, 128 + 6, 0, "96", 2},                         // a digit by its code alone
        {0, 7, 0, "96 ", 3},                              // Space
        {0, 1, 0, "96", 2},                               // BackSpace
        {0, 10, shift, "96", 0},                          // Shift+Home selects
        {u'\x01', 0, 0, "96", 0},                         // a control character types nothing
        {u'a', 0, control, "96", 2},                      // Control+A selects all
        {u'.', 0, 0, ".", 1},                             // and typing replaces it
        {0, 11, 0, ".", 0},                               // Left
        {u'1', 0, 0, "1.", 1},       {0, 13, 0, "1.", 2}, // Right
        {u'5', 0, 0, "1.5", 3},      {0, 9, 0, "1.5", 3}, // End
    };
    // Shift+Home leaves caret 0 with "96" selected, and the control character after it must not
    // delete that selection. Control+A then moves the caret to 2, so the "." replaces both digits.
    for (const Step& s : steps) {
        forwardedKey(*panel, s.key, s.code, s.modifiers);
        EXPECT_EQ(f.text, s.text) << int(s.key) << " " << s.code;
        EXPECT_EQ(f.caret, s.caret) << int(s.key) << " " << s.code;
    }
    forwardedKey(*panel, 0, 6, 0); // Escape
    EXPECT_FALSE(panel->_prompt.open());
    EXPECT_EQ(patch().tempo, 122);

    open(kTempo);
    // Selects the prefill, so the first character typed below replaces it.
    forwardedKey(*panel, u'a', 0, control);
    // The array of a string literal includes its closing null, which the test on c keeps from
    // being sent as a key.
    for (char16_t c : u"96.125")
        if (c) forwardedKey(*panel, c, 0, 0);
    forwardedKey(*panel, 0, 19, 0); // Enter on the keypad
    EXPECT_FALSE(panel->_prompt.open());
    ASSERT_TRUE(settle(engine));
    EXPECT_DOUBLE_EQ(patch().tempo, 96.13);
}

// Caret positions count bytes, but the keys move by whole characters. The two-byte letter typed at
// 5 puts the caret at 7; Left goes back to 5, and Delete takes both bytes at once.
TEST_F(PromptTest, FieldEditingKeys) {
    open(kTempo);
    const Prompt& f = panel->_prompt;
    struct Step {
        Key key;
        const char* typed;
        const char* text;
        size_t caret;
    } steps[] = {
        {Key::right, "", "122.00", 6}, // collapses the selection to its end
        {Key::backSpace, "", "122.0", 5},
        {Key::home, "", "122.0", 0},
        {Key::del, "", "22.0", 0},
        {Key::text, "1", "122.0", 1},
        {Key::end, "", "122.0", 5},
        {Key::left, "", "122.0", 4},
        {Key::text, "\t\x01", "122.0", 4}, // controls dropped
        {Key::text, "5", "122.50", 5},
        {Key::text, "\xC3\xA9",
         "122.5\xC3\xA9"
         "0",
         7},
        {Key::left, "",
         "122.5\xC3\xA9"
         "0",
         5}, // one character, two bytes
        {Key::del, "", "122.50", 5},
        {Key::home, "", "122.50", 0},
        {Key::backSpace, "", "122.50", 0},
    };
    for (const Step& s : steps) {
        // The prompt takes the key even when it has nothing to do, like BackSpace at the start of
        // the text.
        EXPECT_TRUE(panel->key(s.key, s.typed));
        EXPECT_EQ(f.text, s.text);
        EXPECT_EQ(f.caret, s.caret) << f.text;
        // Without Shift no step may leave a selection behind.
        EXPECT_EQ(f.anchor, f.caret);
    }
    panel->key(Key::enter);
    ASSERT_TRUE(settle(engine));
    EXPECT_EQ(patch().tempo, 122.5);
    // With the prompt closed, key() returns false and leaves the key to others.
    EXPECT_FALSE(panel->key(Key::text, "1")); // no prompt: not taken
}

// Shift moves the caret and leaves the anchor. Without Shift, Left and Right collapse a selection
// to its near end instead of moving one character: with caret 1 and anchor 6, Right goes to 6, not
// 2. Home and End go to the ends of the text either way.
TEST_F(PromptTest, ShiftExtendsTheSelectionAndSelectAllTakesEverything) {
    open(kTempo); // "122.00", all selected, caret at the end
    const Prompt& f = panel->_prompt;
    struct Step {
        Key key;
        bool shift;
        size_t caret, anchor;
    } steps[] = {
        {Key::left, true, 5, 0},  // shrinks the selection from the caret's end
        {Key::home, false, 0, 0}, // collapses to the start
        {Key::right, true, 1, 0},  {Key::right, true, 2, 0},      {Key::end, true, 6, 0},
        {Key::left, false, 0, 0}, // collapses to the selection's left end
        {Key::end, false, 6, 6},   {Key::home, true, 0, 6},       {Key::right, true, 1, 6},
        {Key::right, false, 6, 6}, {Key::selectAll, false, 6, 0},
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(panel->key(s.key, {}, s.shift));
        EXPECT_EQ(f.caret, s.caret) << int(s.key) << " shift " << s.shift;
        EXPECT_EQ(f.anchor, s.anchor) << int(s.key) << " shift " << s.shift;
    }
    // Collapses the selection to the start. Two steps with Shift then select "12", and typing "9"
    // over it turns "122.00" into "92.00".
    panel->key(Key::home);
    panel->key(Key::right, {}, true);
    panel->key(Key::right, {}, true);
    panel->key(Key::text, "9"); // replaces the two selected characters
    EXPECT_EQ(f.text, "92.00");
}

TEST_F(PromptTest, CopyCutAndPasteGoThroughTheClipboard) {
    open(kTempo);
    const Prompt& f = panel->_prompt;
    panel->key(Key::copy);
    EXPECT_EQ(platform.clipboard, "122.00");
    panel->key(Key::end);
    // Two steps back from the end select the "00" that the cut takes.
    panel->key(Key::left, {}, true);
    panel->key(Key::left, {}, true);
    panel->key(Key::cut);
    EXPECT_EQ(platform.clipboard, "00");
    EXPECT_EQ(f.text, "122.");
    // A marker that an empty copy or cut would overwrite.
    platform.clipboard = "unchanged";
    panel->key(Key::copy); // nothing selected: nothing copied
    panel->key(Key::cut);
    EXPECT_EQ(platform.clipboard, "unchanged");
    EXPECT_EQ(f.text, "122.");

    // Each text is pasted at the end of "122.". A null result stands for the one case that fills
    // the field: of 80 digits only 60 fit, since the field holds 64 bytes and 4 are in use.
    struct Case {
        PasteAnswer pasted;
        const char* text;
    } cases[] = {
        {"5", "122.5"},
        {"25\n7", "122.25"},               // a line break ends the paste
        {"\r\n3", "122."},                 // so does CR LF at the start
        {"75\u2028 1", "122.75"},          // and a line separator
        {"\t4\x01", "122.4"},              // control characters are dropped
        {"\u00852\u009B5", "122."},        // C1 ones too, NEL ending the line
        {"\u009B25", "122.25"},            // a lone C1 control
        {"\u202E21\u202C", "122.21"},      // bidi overrides would show "12" as "21"
        {"\u20663\u200F\u2069", "122.3"},  // isolates and marks
        {PasteAnswer::overflow(), "122."}, // more than a paste takes: told, nothing in
        {std::nullopt, "122."},            // a clipboard without text
        {std::string(80, '1'), nullptr},   // up to the field's 64 bytes
    };
    for (const Case& c : cases) {
        panel->_notice.reset();
        panel->key(Key::selectAll);
        panel->key(Key::text, "122.");
        panel->key(Key::paste);
        // Pasting only asks for the clipboard; the text goes in when the platform answers. Until
        // then the callback waits in platform.paste.
        ASSERT_TRUE(platform.paste);
        platform.answerPaste(c.pasted);
        // Only the oversized paste gives a notice. Text that is cut off or empty passes without
        // one.
        EXPECT_EQ(panel->_notice.has_value(), c.pasted.tooLarge);
        if (c.pasted.tooLarge) {
            EXPECT_EQ(*panel->_notice, "The clipboard holds more than a tempo or seed can take");
        }
        if (c.text)
            EXPECT_EQ(f.text, c.text);
        else
            EXPECT_EQ(f.text, "122." + std::string(60, '1'));
        EXPECT_EQ(f.caret, f.text.size());
    }

    // A paste that arrives after its prompt closed, or in a prompt opened
    // since, changes nothing.
    panel->key(Key::paste);
    panel->key(Key::escape);
    platform.answerPaste("99");
    EXPECT_FALSE(panel->_prompt.open());
    open(kTempo);
    panel->key(Key::paste);
    ASSERT_TRUE(platform.paste);
    // Holds the tempo prompt's callback while that prompt closes and the seed prompt opens, so the
    // answer belongs to a prompt that is gone although another is open.
    Pasted stale = std::move(*platform.paste);
    panel->key(Key::escape);
    open(kSeed);
    // Removes the selection, so a paste wrongly let in would show as "27182899".
    panel->key(Key::end);
    stale("99");
    EXPECT_EQ(panel->_prompt.text, "271828");
}

// While the sheet is open, presses and moves on the panel beneath must change neither the patch,
// the preview, the hover nor the text typed so far.
TEST_F(PromptTest, TheSheetIsModal) {
    open(kTempo);
    panel->key(Key::text, "100");
    const uint32_t seed = patch().seed;
    const int64_t hover = panel->_hover;
    panel->press(centre(kGyrate), 1, false);
    panel->release(centre(kGyrate));
    panel->move(centre(kDial));
    panel->press(centre(kPreview), 1, false);
    EXPECT_EQ(patch().seed, seed);
    EXPECT_FALSE(engine.preview.load());
    EXPECT_EQ(panel->_hover, hover);
    EXPECT_TRUE(panel->_prompt.open());
    EXPECT_EQ(panel->_prompt.text, "100");

    // A press that leaves the button before the release does not answer.
    panel->press({kSheetApply.x + 5, kSheetApply.y + 5}, 1, false);
    EXPECT_EQ(panel->_prompt.pressed, 1);
    panel->release({kSheetApply.x - 50, kSheetApply.y + 5});
    EXPECT_TRUE(panel->_prompt.open());
    press(kSheetApply);
    EXPECT_FALSE(panel->_prompt.open());
    ASSERT_TRUE(settle(engine));
    EXPECT_EQ(patch().tempo, 100);

    open(kSeed);
    press(kSheetCancel);
    EXPECT_FALSE(panel->_prompt.open());
}

TEST_F(PromptTest, PanelKeepsRefreshingUnderTheSheet) {
    open(kSeed);
    // Takes in whatever is still waiting to be drawn. With the counts then cleared, the single
    // repaint after the next tick comes from the level change alone.
    panel->tick();
    platform.forget();
    engine.level.exchange(0.3);
    panel->tick();
    EXPECT_EQ(platform.fullRepaints, 1);
}

TEST_F(PromptTest, DetachedWhileOpenIgnoresTheAnswer) {
    open(kTempo);
    // 200 is within the range, so only the detached panel can be the reason that the tempo stays
    // at 122.
    panel->key(Key::text, "200");
    panel->detach();
    panel->key(Key::enter);
    // Tries the direct way to confirm as well as the Return key; neither may change the patch or
    // report to the host.
    panel->answer(true);
    EXPECT_EQ(patch().tempo, 122);
    EXPECT_TRUE(sink.calls.empty());
}

// In this locale the C library writes and reads a comma as the decimal sign. The prompt must still
// show "97.50" and read "96.125" with a point.
TEST_F(PromptTest, DecimalCommaLocaleChangesNothing) {
    ENTER_COMMA_LOCALE(comma);
    edit([](Patch& p, SourceRef&) { p.tempo = 97.5; });
    open(kTempo);
    EXPECT_EQ(panel->_prompt.text, "97.50");
    panel->key(Key::text, "96.125");
    panel->key(Key::enter);
    ASSERT_TRUE(settle(engine));
    EXPECT_DOUBLE_EQ(patch().tempo, 96.13);
    // Refused here too, so the tempo entered before it stays.
    enter(kTempo, "96,5");
    EXPECT_DOUBLE_EQ(patch().tempo, 96.13);
}

} // namespace
} // namespace tl
