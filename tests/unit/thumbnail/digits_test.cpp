// The contact sheet's digit font: every glyph its own, drawn where asked and clipped.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "thumbnail/digits.h"

namespace kestrel {
namespace {

std::string Bits(char c)
{
    std::string bits;
    for (int y = 0; y < kGlyphHeight; ++y)
        for (int x = 0; x < kGlyphWidth; ++x) bits += GlyphPixel(c, x, y) ? '#' : '.';
    return bits;
}

TEST(Digits, EveryCharacterOfATimeHasAGlyphOfItsOwn)
{
    std::set<std::string> seen;
    for (char c : std::string("0123456789:.-")) {
        const std::string bits = Bits(c);
        EXPECT_NE(bits.find('#'), std::string::npos) << c;
        EXPECT_TRUE(seen.insert(bits).second) << c << " looks like another";
    }
    EXPECT_EQ(Bits(' ').find('#'), std::string::npos);
    EXPECT_EQ(Bits('x').find('#'), std::string::npos);
    EXPECT_FALSE(GlyphPixel('8', -1, 0));
    EXPECT_FALSE(GlyphPixel('8', 0, kGlyphHeight));
}

TEST(Digits, TextIsDrawnAtItsScaleAndClipped)
{
    const int w = 40, h = 20;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3, 0);
    const RgbImage image{pixels.data(), w * 3, w, h};
    const uint8_t ink[3] = {255, 128, 1};
    EXPECT_EQ(TextWidth("1:2", 2), (3 * kGlyphAdvance - 1) * 2);
    DrawText(image, 1, 2, "8", 2, ink, 0, 0, w, h);
    // '8' at scale 2: its glyph's pixels as 2 x 2 blocks from (1, 2), nothing else.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool on = x >= 1 && y >= 2 && GlyphPixel('8', (x - 1) / 2, (y - 2) / 2);
            const uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 3];
            EXPECT_EQ(p[0], on ? 255 : 0) << x << "," << y;
            EXPECT_EQ(p[1], on ? 128 : 0) << x << "," << y;
        }
    // Far outside, or outside the clip: nothing drawn, nothing written out of bounds.
    std::vector<uint8_t> before = pixels;
    DrawText(image, 35, 15, "88888", 3, ink, 0, 0, w, h);
    DrawText(image, -100, -100, "0", 1, ink, 0, 0, w, h);
    DrawText(image, 20, 0, "0", 1, ink, 0, 0, 10, 10);
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (i % (w * 3) < 35 * 3 || i / (w * 3) < 15) {
            EXPECT_EQ(pixels[i], before[i]) << i;
        }
    }
}

}  // namespace
}  // namespace kestrel
