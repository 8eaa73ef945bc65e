// The command line, and the scale the desktop asks for.
#include <gtest/gtest.h>

#include "standalone/options.hpp"
#include "standalone/top_window.hpp"

namespace {

std::optional<tesk::Options> parse(std::vector<std::string> args, std::string& error) {
    return tesk::parseOptions(args, error);
}

TEST(Options, TakeValuesEitherWay) {
    std::string error;
    auto o = parse({"--device", "hw:Card,0", "--rate=44100", "--block", "128",
                    "--state=/tmp/a b.xtl", "--scale", "1.5", "--preset=Dub Steps"},
                   error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->audio.device, "hw:Card,0");
    EXPECT_EQ(o->audio.rate, 44100u);
    EXPECT_EQ(o->audio.block, 128u);
    EXPECT_EQ(o->state, "/tmp/a b.xtl");
    EXPECT_EQ(o->scale, 1.5);
    ASSERT_TRUE(o->preset);
    EXPECT_STREQ(o->preset->name, "Dub Steps");
    EXPECT_FALSE(o->help || o->list || o->version);
    o = parse({"--list-devices", "--help", "--version"}, error);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->help && o->list && o->version);
    EXPECT_FALSE(o->audio.device || o->audio.rate || o->audio.block || o->state || o->scale);
}

TEST(Options, RefuseWithTheReason) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--rate"}, "--rate needs a value"},
        {{"--rate", "44.1"}, "--rate 44.1: a whole number of Hz, 8000 to 384000"},
        {{"--rate", "400000"}, "--rate 400000: a whole number of Hz, 8000 to 384000"},
        {{"--block", "0"}, "--block 0: a whole number of frames, 16 to 8192"},
        {{"--block=8193"}, "--block 8193: a whole number of frames, 16 to 8192"},
        {{"--scale", "1,5"}, "--scale 1,5: 0.5 to 4"},
        {{"--scale", "nan"}, "--scale nan: 0.5 to 4"},
        {{"--device="}, "--device : a device name as --list-devices shows it"},
        {{"--state", "folder/"}, "--state folder/: a file name"},
        {{"--preset", "Dub"}, "--preset Dub: the name of a factory preset (see tesk presets)"},
        {{"--volume", "3"}, "unknown option --volume"},
        {{"--help=yes"}, "unknown option --help=yes"},
        {{"--version=2"}, "unknown option --version=2"},
    };
    for (const auto& [args, reason] : cases) {
        std::string error;
        EXPECT_FALSE(parse(args, error));
        EXPECT_EQ(error, reason);
    }
}

TEST(Options, ScaleFollowsGdkScaleThenXftDpi) {
    const char* resources = "Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n";
    EXPECT_EQ(tesk::scaleFrom(nullptr, resources), 1.5);
    EXPECT_EQ(tesk::scaleFrom("2", resources), 2.0);
    EXPECT_EQ(tesk::scaleFrom("", "Xft.dpi:\t96"), 1.0);
    EXPECT_EQ(tesk::scaleFrom("0", "Xft.dpi: 192\n"), 2.0); // a bad GDK_SCALE is ignored
    EXPECT_EQ(tesk::scaleFrom(nullptr, "Xft.dpi:\t960\n"), 4.0);
    EXPECT_EQ(tesk::scaleFrom(nullptr, "Xft.hinting:\t1\n"), std::nullopt);
    EXPECT_EQ(tesk::scaleFrom(nullptr, nullptr), std::nullopt);
}

} // namespace
