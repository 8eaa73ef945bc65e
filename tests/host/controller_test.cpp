#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "host/minimal_host.hpp"
#include "interfaces/view.hpp"
#include "support/comma_locale.hpp"

namespace {

using host::UnitRef;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string format(tlvst::Unit& unit, uint32_t id, double normalized) {
    char16_t text[128];
    std::fill(std::begin(text), std::end(text), u'#');
    if (unit.format(id, normalized, text) != mv::kResultOk) return "(refused)";
    return host::narrowed(text);
}

TEST(Controller, DescribesFourParametersAndTheProgram) {
    UnitRef unit;
    EXPECT_EQ(unit->paramCount(), 5);
    struct Row {
        uint32_t id;
        const char* title;
        const char* units;
        int32_t stepCount;
        double defaultValue;
        int32_t flags;
    };
    const Row rows[] = {
        {100, "Dry/Wet", "%", 0, 1.0, 1},
        {101, "Output", "dB", 0, 0.78, 1},
        {102, "Host Play", "", 1, 0.0, 1},
        {103, "Bypass", "", 1, 0.0, 0x10001},
    };
    for (int32_t index = 0; index < 4; ++index) {
        const Row& row = rows[index];
        mv::Param info;
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(unit->describe(index, &info), mv::kResultOk);
        EXPECT_EQ(info.id, row.id);
        EXPECT_EQ(host::narrowed(info.title), row.title);
        EXPECT_EQ(host::narrowed(info.shortTitle), row.title);
        EXPECT_EQ(host::narrowed(info.units), row.units);
        for (size_t i = std::strlen(row.title); i < 128; ++i)
            ASSERT_EQ(info.title[i], 0);
        EXPECT_EQ(info.stepCount, row.stepCount);
        EXPECT_EQ(info.defaultNormalizedValue, row.defaultValue);
        EXPECT_EQ(info.unitId, 0);
        EXPECT_EQ(info.flags, row.flags);
        EXPECT_EQ(unit->value(row.id), row.defaultValue); // the cells start at the defaults
    }
    mv::Param info;
    ASSERT_EQ(unit->describe(4, &info), mv::kResultOk); // the program change, last
    EXPECT_EQ(info.id, 110u);
    EXPECT_EQ(host::narrowed(info.title), "Program");
    EXPECT_EQ(info.stepCount, 23);
    EXPECT_EQ(info.flags, (1 << 15) | (1 << 3));
    EXPECT_EQ(unit->describe(5, &info), mv::kInvalidArgument);
    EXPECT_EQ(unit->describe(-1, &info), mv::kInvalidArgument);
    EXPECT_EQ(unit->describe(0, nullptr), mv::kInvalidArgument);
}

TEST(Controller, FormatsValues) {
    UnitRef unit;
    struct Row {
        uint32_t id;
        double normalized;
        const char* text;
    };
    const Row rows[] = {
        {100, 0.5, "50.0"},      {100, 1.0, "100.0"},   {100, 2.0, "100.0"},
        {100, -1.0, "0.0"},      {100, kNaN, "0.0"},    {100, 0.12345, "12.3"},
        {101, 0.78, "-4.32"},    {101, 0.0, "-120.00"}, {101, 0.0005, "-120.00"},
        {101, 1.0, "0.00"},      {101, 0.5, "-12.04"},  {101, kNaN, "-120.00"},
        {102, 0.5, "On"},        {102, 0.49, "Off"},    {103, 0.49, "Off"},
        {103, 1.0, "On"},        {103, kNaN, "Off"},    {99, 0.5, "(refused)"},
        {104, 0.5, "(refused)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(format(*unit, row.id, row.normalized), row.text)
            << row.id << " " << row.normalized;
    EXPECT_EQ(unit->format(100, 0.5, nullptr), mv::kInvalidArgument);
}

TEST(Controller, ParsesTexts) {
    UnitRef unit;
    struct Row {
        uint32_t id;
        const char* text;
        mv::Result result;
        double normalized; // -7 when untouched
    };
    const Row rows[] = {
        {100, "50", mv::kResultOk, 0.5},
        {100, "150", mv::kResultOk, 1.0},
        {100, "On", mv::kResultOk, 1.0},
        {100, "Off", mv::kResultOk, 0.0},
        {100, "  12.5 %", mv::kResultOk, 0.125},
        {100, "5e1", mv::kResultOk, 0.5},
        {100, "-3", mv::kResultOk, 0.0},
        {101, "-6", mv::kResultOk, 0.7079457843841379},
        {101, "3", mv::kResultOk, 1.0},
        {101, "-130", mv::kResultOk, 0.0},
        {101, "-120", mv::kResultOk, 0.0},
        {101, "-4.32 dB", mv::kResultOk, std::pow(10.0, -4.32 / 40)},
        {102, "0.7", mv::kResultOk, 1.0},
        {102, "0.2", mv::kResultOk, 0.0},
        {103, "Off", mv::kResultOk, 0.0},
        {103, "On", mv::kResultOk, 1.0},
        {100, "abc", mv::kResultFalse, -7},
        {100, "", mv::kResultFalse, -7},
        {100, "on", mv::kResultFalse, -7},
        {100, "inf", mv::kResultFalse, -7},
        {101, "nan", mv::kResultFalse, -7},
        {100, "1e999", mv::kResultFalse, -7},
        {104, "50", mv::kInvalidArgument, -7},
        {99, "On", mv::kInvalidArgument, -7},
    };
    for (const Row& row : rows) {
        const std::u16string text = host::wide(row.text);
        double out = -7;
        EXPECT_EQ(unit->parse(row.id, text.c_str(), &out), row.result) << row.id << " " << row.text;
        EXPECT_DOUBLE_EQ(out, row.normalized) << row.id << " " << row.text;
    }
    double out = -7;
    EXPECT_EQ(unit->parse(100, nullptr, &out), mv::kInvalidArgument);
    EXPECT_EQ(out, -7);
}

TEST(Controller, ParseReadsOnlyTheLowByteOfAtMost127Units) {
    UnitRef unit;
    char16_t text[129] = {};
    text[0] = u'2';
    text[1] = char16_t(0x0135); // low byte '5'
    double out = 0;
    ASSERT_EQ(unit->parse(100, text, &out), mv::kResultOk);
    EXPECT_DOUBLE_EQ(out, 0.25);

    // A digit in unit 127 lies beyond what is read; one in unit 126 does not.
    std::fill(text, text + 128, u' ');
    text[126] = u'5';
    ASSERT_EQ(unit->parse(100, text, &out), mv::kResultOk);
    EXPECT_DOUBLE_EQ(out, 0.05);
    text[126] = u' ';
    text[127] = u'5';
    EXPECT_EQ(unit->parse(100, text, &out), mv::kResultFalse);
}

TEST(Controller, ConvertsBetweenPlainAndNormalized) {
    UnitRef unit;
    struct Row {
        uint32_t id;
        double in, plain, normalized; // plain(id, in) and normalized(id, in)
    };
    const Row rows[] = {
        {100, 0.5, 50.0, 0.005},
        {100, 2.0, 100.0, 0.02},
        {100, 50, 100.0, 0.5},
        {100, kNaN, 0.0, 0.0},
        {101, 1.0, 0.0, 1.0},
        {101, 0.0, -120.0, 1.0},
        {101, -130, -120.0, 0.0},
        {101, 0.0005, -120.0, std::pow(10.0, 0.0)},
        {101, -6, -120.0, 0.7079457843841379},
        {101, kNaN, -120.0, 0.0},
        {102, 0.5, 1.0, 1.0},
        {102, 0.4, 0.0, 0.0},
        {103, 7, 1.0, 1.0},
    };
    for (const Row& row : rows) {
        EXPECT_DOUBLE_EQ(unit->plain(row.id, row.in), row.plain) << row.id << " " << row.in;
        EXPECT_DOUBLE_EQ(unit->normalized(row.id, row.in), row.normalized)
            << row.id << " " << row.in;
    }
}

TEST(Controller, AssignClampsSnapsAndRefuses) {
    UnitRef unit;
    struct Row {
        uint32_t id;
        double value;
        mv::Result result;
        double stored;
    };
    const Row rows[] = {
        {102, 0.7, mv::kResultOk, 1.0},
        {102, 0.49, mv::kResultOk, 0.0},
        {103, 0.5, mv::kResultOk, 1.0},
        {100, -1, mv::kResultOk, 0.0},
        {100, 0.25, mv::kResultOk, 0.25},
        {100, kNaN, mv::kInvalidArgument, 0.25},
        {101, 3, mv::kResultOk, 1.0},
        {101, std::numeric_limits<double>::infinity(), mv::kInvalidArgument, 1.0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(unit->assign(row.id, row.value), row.result) << row.id << " " << row.value;
        EXPECT_EQ(unit->value(row.id), row.stored) << row.id << " " << row.value;
    }
    EXPECT_EQ(unit->assign(104, 0.5), mv::kInvalidArgument);
    EXPECT_EQ(unit->value(104), 0.0);
    EXPECT_EQ(unit->value(99), 0.0);
}

// What a host shows the user, typed back in, gives the same text again.
TEST(Controller, TextsRoundTripThroughParse) {
    UnitRef unit;
    for (uint32_t id = 100; id <= 103; ++id) {
        for (double x : {0.0, 0.001, 0.1234, 0.5, 0.78, 0.999, 1.0}) {
            const std::string shown = format(*unit, id, x);
            const std::u16string typed = host::wide(shown.c_str());
            double back = -1;
            ASSERT_EQ(unit->parse(id, typed.c_str(), &back), mv::kResultOk) << shown;
            EXPECT_EQ(format(*unit, id, back), shown) << id << " " << x;
            if (id == 100) {
                EXPECT_NEAR(back, x, 0.0005);
            }
            if (id >= 102) {
                EXPECT_EQ(back, x >= 0.5 ? 1.0 : 0.0);
            }
        }
    }
}

// Hosts may run with the user's locale, whose decimal mark can be a comma.
TEST(Controller, TextsIgnoreTheProcessLocale) {
    ENTER_COMMA_LOCALE(comma);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5"); // the locale really uses a comma

    UnitRef unit;
    EXPECT_EQ(format(*unit, 100, 0.5), "50.0");
    EXPECT_EQ(format(*unit, 101, 0.78), "-4.32");
    double out = 0;
    const std::u16string text = host::wide("12.5");
    EXPECT_EQ(unit->parse(100, text.c_str(), &out), mv::kResultOk);
    EXPECT_DOUBLE_EQ(out, 0.125);
}

TEST(Controller, KeepsOneReferenceToTheHandler) {
    UnitRef unit;
    host::Handler first(false), second(true);
    EXPECT_EQ(unit->handler(&first), mv::kResultOk);
    EXPECT_EQ(first.refs, 2);
    EXPECT_EQ(unit->handler(&first), mv::kResultOk); // again: harmless
    EXPECT_EQ(first.refs, 2);
    EXPECT_EQ(unit->handler(&second), mv::kResultOk);
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(second.refs, 2);
    EXPECT_EQ(unit->handler(nullptr), mv::kResultOk);
    EXPECT_EQ(second.refs, 1);
    EXPECT_EQ(unit->componentHandler, nullptr);
}

TEST(Controller, ControllerStateCallsCarryNothing) {
    UnitRef unit;
    host::Stream stream;
    EXPECT_EQ(unit->componentData(&stream), mv::kResultOk);
    EXPECT_EQ(unit->readUI(&stream), mv::kNotImplemented);
    EXPECT_EQ(unit->writeUI(&stream), mv::kNotImplemented);
    EXPECT_EQ(stream.calls, 0);
}

TEST(Controller, EachEditorRequestGivesANewViewHoldingTheUnit) {
    UnitRef unit;
    EXPECT_EQ(unit->view("Editor"), nullptr);
    EXPECT_EQ(unit->view(nullptr), nullptr);
    mv::View* first = unit->view("editor");
    mv::View* second = unit->view("editor");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(unit->refCount.load(), 3);
    first->dropRef();
    second->dropRef();
    EXPECT_EQ(unit->refCount.load(), 1);
}

TEST(ControlSink, ForwardsEditsToTheHandler) {
    UnitRef unit;
    tl::ControlSink& sink = *unit;
    sink.begin(100); // no handler: nothing happens
    sink.dirty();

    for (bool second : {false, true}) {
        host::Handler handler(second);
        unit->handler(&handler);
        sink.begin(101);
        sink.edit(101, 0.5);
        sink.end(101);
        sink.dirty();
        std::vector<std::string> expected = {"begin 101", "perform 101 0.500000", "end 101",
                                             "query"};
        if (second) expected.push_back("dirty 1");
        EXPECT_EQ(handler.calls, expected);
        EXPECT_EQ(unit->value(101), 0.78); // the sink never writes a cell
        unit->handler(nullptr);
        EXPECT_EQ(handler.refs, 1); // the second interface was released too
    }
}

} // namespace
