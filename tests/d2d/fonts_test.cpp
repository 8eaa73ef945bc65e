// The private Inter collection and text measured through it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "d2d/canvas.hpp"
#include "d2d/fonts.hpp"
#include "d2d/image.hpp"

namespace tl {
namespace {

// The files behind every font of the family `name` in `fonts`.
std::set<std::wstring> filesOf(IDWriteFontCollection* fonts, const wchar_t* name) {
    // Gives bare file names without folders. Fonts sharing a file count once, and a family that
    // cannot be found gives an empty set, which fails the caller's comparison.
    std::set<std::wstring> found;
    UINT32 index = 0;
    BOOL exists = FALSE;
    Com<IDWriteFontFamily> family;
    if (FAILED(fonts->FindFamilyName(name, &index, &exists)) || !exists ||
        FAILED(fonts->GetFontFamily(index, family.out())))
        return found;
    for (UINT32 i = 0; i < family->GetFontCount(); ++i) {
        Com<IDWriteFont> font;
        Com<IDWriteFontFace> face;
        if (FAILED(family->GetFont(i, font.out())) || FAILED(font->CreateFontFace(face.out())))
            continue;
        // On input this is the number of slots offered, here one, for a font held in a single
        // file.
        UINT32 count = 1;
        Com<IDWriteFontFile> file;
        Com<IDWriteFontFileLoader> loader;
        Com<IDWriteLocalFontFileLoader> local;
        const void* key = nullptr;
        UINT32 keySize = 0;
        // A path exists only for files that came from DirectWrite's local loader, hence the query
        // for that interface. The key means something only to the loader that issued it, so both
        // are taken from the same file. A font that fails any step is skipped.
        if (FAILED(face->GetFiles(&count, file.out())) || FAILED(file->GetLoader(loader.out())) ||
            FAILED(loader->QueryInterface(__uuidof(IDWriteLocalFontFileLoader), local.outVoid())) ||
            FAILED(file->GetReferenceKey(&key, &keySize)))
            continue;
        wchar_t path[MAX_PATH] = {};
        if (SUCCEEDED(local->GetFilePathFromKey(key, keySize, path, MAX_PATH))) {
            std::wstring p = path;
            // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps
            // the whole string.
            found.insert(p.substr(p.find_last_of(L"\\/") + 1));
        }
    }
    return found;
}

TEST(D2dFonts, TheCollectionHoldsTheBundlesThreeWeightsAndNothingElse) {
    ASSERT_TRUE(useFonts(TESK_FONTS));
    Com<IDWriteFontCollection> fonts = fontCollection();
    ASSERT_TRUE(fonts);
    EXPECT_EQ(fonts->GetFontFamilyCount(), 1u);
    EXPECT_EQ(
        filesOf(fonts.get(), kFontFamily),
        (std::set<std::wstring>{L"Inter-Bold.otf", L"Inter-Medium.otf", L"Inter-SemiBold.otf"}));

    // A folder without them leaves the collection as it was.
    EXPECT_FALSE(useFonts("."));
    EXPECT_FALSE(useFonts(""));
    // `fonts` still holds a reference, so its address cannot have been reused: equal pointers mean
    // the same collection.
    EXPECT_EQ(fontCollection().get(), fonts.get());
}

TEST(D2dFonts, TextIsMeasuredInInter) {
    ASSERT_TRUE(useFonts(TESK_FONTS));
    Image image(100, 40, 1);
    ASSERT_TRUE(image.valid());
    FontMetrics m;
    double narrow = 0, wide = 0, digits = 0, ones = 0;
    // The canvas is only at hand inside the callback, so the measurements go out through
    // references.
    ASSERT_TRUE(image.draw([&](Canvas& c) {
        m = c.metrics({13, Weight::medium, false});
        narrow = c.advance("iiii", {13, Weight::medium, false});
        wide = c.advance("MMMM", {13, Weight::medium, false});
        digits = c.advance("0000", {13, Weight::medium, true});
        ones = c.advance("1111", {13, Weight::medium, true});
    }));
    // Inter's metrics: 0.96875 and 0.2421875 of the size.
    EXPECT_NEAR(m.ascender, 13 * 0.96875, 0.01);
    // Negative because it lies below the baseline: about -3.15 at size 13.
    EXPECT_NEAR(m.descender, -13 * 0.2421875, 0.01);
    // Proportional letters: four M take more than twice the width of four i.
    EXPECT_GT(wide, 2 * narrow);
    EXPECT_NEAR(digits, ones, 0.01) << "tabular figures";
}

} // namespace
} // namespace tl
