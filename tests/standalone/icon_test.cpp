#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "standalone/icon.hpp"

namespace {

struct Image {
    unsigned long width, height;
    const unsigned long* pixels;
    unsigned long at(unsigned long x, unsigned long y) const { return pixels[y * width + x]; }
};

// Splits the property's cardinals into its images; fails on a bad length.
std::vector<Image> images(const std::vector<unsigned long>& c) {
    std::vector<Image> out;
    for (size_t i = 0; i + 2 <= c.size();) {
        const unsigned long w = c[i], h = c[i + 1];
        EXPECT_LE(i + 2 + w * h, c.size());
        if (i + 2 + w * h > c.size()) return {};
        out.push_back({w, h, c.data() + i + 2});
        i += 2 + w * h;
    }
    return out;
}

TEST(WindowIcon, EverySizeSquareAndWhole) {
    const std::vector<unsigned long> icon = tesk::windowIcon();
    const std::vector<Image> all = images(icon);
    size_t used = 0;
    std::vector<unsigned long> sizes;
    for (const Image& i : all) {
        EXPECT_EQ(i.width, i.height);
        sizes.push_back(i.width);
        used += 2 + i.width * i.height;
        EXPECT_EQ(i.at(0, 0) >> 24, 0u) << i.width << ": the rounded corner is clear";
        EXPECT_EQ(i.at(i.width / 2, i.height / 2) >> 24, 0xFFu) << i.width;
    }
    EXPECT_EQ(used, icon.size());
    EXPECT_EQ(sizes, (std::vector<unsigned long>{16, 32, 48, 64, 128}));
}

// Straight (not premultiplied) ARGB, in the artwork's colours.
TEST(WindowIcon, PixelsAreTheArtworksColours) {
    const std::vector<unsigned long> icon = tesk::windowIcon();
    const std::vector<Image> all = images(icon);
    ASSERT_EQ(all.size(), 5u);
    const Image& large = all.back();
    struct Case {
        unsigned long x, y, argb;
    } cases[] = {
        {64, 12, 0xFF131518}, // background
        {64, 64, 0xFFC1B1FE}, // middle bar
        {64, 24, 0xFFD1F879}, // top of the dial arc
        {2, 2, 0x00000000},   // outside the rounded square
    };
    for (const Case& c : cases)
        EXPECT_EQ(large.at(c.x, c.y), c.argb) << c.x << "," << c.y;
}

} // namespace
