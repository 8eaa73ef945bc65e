// Runs with a font configuration that hides any Inter installed on the
// machine, as on a system without it: only the shipped files can provide it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include "cairo/canvas.hpp"
#include "cairo/fonts.hpp"
#include "cairo/image.hpp"
#include "pixels.hpp"

namespace fs = std::filesystem;

namespace tl {
namespace {

const fs::path kScratch = fs::temp_directory_path() / ("tesk-fonts-" + std::to_string(getpid()));

// Before main, so that fontconfig never sees the machine's own configuration.
const bool kConfigured = [] {
    fs::create_directories(kScratch);
    std::ofstream(kScratch / "fonts.conf")
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
           "<fontconfig>\n"
           "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
           "  <selectfont><rejectfont><pattern><patelt name=\"family\"><string>Inter</string>"
           "</patelt></pattern></rejectfont></selectfont>\n"
           "</fontconfig>\n";
    setenv("FONTCONFIG_FILE", (kScratch / "fonts.conf").c_str(), 1);
    return true;
}();

struct Drawn {
    std::string family;
    double advance;
    FontMetrics metrics;
    bool inked;
};

Drawn drawSample() {
    Drawn d{};
    Image image(200, 40, 2);
    cairo_t* cr = cairo_create(image.surface());
    {
        CairoCanvas c(cr, 2);
        const Font font{13, Weight::semibold, true};
        d.family = c.family(font);
        d.advance = c.advance("Seed    000042", font);
        d.metrics = c.metrics(font);
        c.fillColour(srgb(0xF1F1EA));
        c.text("Seed    000042", {10, 10, 180, 20}, font, Align::left);
    }
    cairo_destroy(cr);
    d.inked = !test::ink(image).empty();
    return d;
}

class Fonts : public testing::Test {
  protected:
    static void TearDownTestSuite() { fs::remove_all(kScratch); }
};

// One sequence: what was added cannot be taken back within a process.
TEST_F(Fonts, FallBackUntilTheShippedFilesAreAdded) {
    ASSERT_TRUE(kConfigured);
    const Drawn before = drawSample();
    EXPECT_NE(before.family, "Inter") << "the machine's Inter is not hidden";
    EXPECT_TRUE(before.inked);
    EXPECT_GT(before.advance, 50);
    EXPECT_GT(before.metrics.ascender, 8);
    EXPECT_LT(before.metrics.descender, 0);

    EXPECT_FALSE(useFonts((kScratch / "missing").string()));
    EXPECT_FALSE(useFonts(""));
    // Only one of the three weights: not enough.
    const fs::path partial = kScratch / "partial";
    fs::create_directories(partial);
    fs::copy_file(fs::path(programFonts()) / "Inter-Bold.otf", partial / "Inter-Bold.otf");
    EXPECT_FALSE(useFonts(partial.string()));
    EXPECT_TRUE(drawSample().inked); // this thread's fonts now include the bold weight

    const std::string shipped = programFonts();
    ASSERT_FALSE(shipped.empty());
    EXPECT_TRUE(fs::exists(fs::path(shipped) / "Inter-LICENSE.txt"));

    // From several threads at once, each drawing with its own font map.
    std::vector<std::thread> threads;
    std::vector<char> loaded(6, 0);
    std::vector<Drawn> seen(loaded.size());
    for (size_t i = 0; i < loaded.size(); ++i)
        threads.emplace_back([&, i] {
            loaded[i] = useFonts(shipped);
            seen[i] = drawSample();
        });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_TRUE(loaded[i]);
        EXPECT_EQ(seen[i].family, "Inter");
        EXPECT_TRUE(seen[i].inked);
    }
    // And on this thread, whose font map existed before.
    const Drawn after = drawSample();
    EXPECT_EQ(after.family, "Inter");
    EXPECT_NEAR(after.metrics.ascender, 0.96875 * 13, 0.2);
    EXPECT_NEAR(after.advance, seen[0].advance, 1e-9);
    EXPECT_TRUE(useFonts(shipped)); // asked again: the same answer

    // A bundle of the Debian package copied out by hand: its links to the
    // system's fonts lead nowhere, and those fonts are taken instead.
    const fs::path copied = kScratch / "copied";
    fs::create_directories(copied);
    for (const char* name : {"Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf"})
        fs::create_symlink("../../../../share/fonts/opentype/inter/" + std::string(name),
                           copied / name);
    EXPECT_TRUE(useFonts(copied.string()));
}

} // namespace
} // namespace tl
