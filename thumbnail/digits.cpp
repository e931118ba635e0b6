/*
 * Draws short strings such as times into packed RGB from a table of 5 x 7 bitmaps. DrawText goes
 * over the pixels of each enlarged glyph, maps each back to a font pixel by dividing by the scale,
 * and asks GlyphPixel whether it is set. Pixels that are unset or outside the clip keep their
 * colour, so the background shows through.
 */
#include "thumbnail/digits.h"

#include <algorithm>

namespace kestrel {

namespace {

// Each glyph a row a byte, its five low bits the pixels from left to right.
struct Glyph {
    char c;
    // Bit 4 is column 0 and bit 0 column 4, which is why GlyphPixel shifts by 4 - x.
    uint8_t rows[kGlyphHeight];
};

constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
};

}  // namespace

bool GlyphPixel(char c, int x, int y)
{
    if (x < 0 || x >= kGlyphWidth || y < 0 || y >= kGlyphHeight) return false;
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return (g.rows[y] >> (kGlyphWidth - 1 - x) & 1) != 0;
    // In DrawText such a character draws nothing but still takes up its cell.
    return false;
}

int TextWidth(const std::string& text, int scale)
{
    if (text.empty()) return 0;
    // The gap after the last glyph is not counted: three characters at scale 2 take (3 * 6 - 1) *
    // 2 = 34 pixels.
    return (static_cast<int>(text.size()) * kGlyphAdvance - (kGlyphAdvance - kGlyphWidth)) * scale;
}

void DrawText(RgbImage image, int x, int y, const std::string& text, int scale, const uint8_t rgb[3], int clipX,
              int clipY, int clipWidth, int clipHeight)
{
    // The clip is cut to the image first, so a px and py that pass the tests below are never
    // negative when cast to size_t and never past the image's edge.
    const int left = std::max(0, clipX);
    const int top = std::max(0, clipY);
    const int right = std::min(image.width, clipX + clipWidth);
    const int bottom = std::min(image.height, clipY + clipHeight);
    for (size_t i = 0; i < text.size(); ++i) {
        const int gx = x + static_cast<int>(i) * kGlyphAdvance * scale;
        for (int row = 0; row < kGlyphHeight * scale; ++row) {
            const int py = y + row;
            if (py < top || py >= bottom) continue;
            for (int col = 0; col < kGlyphWidth * scale; ++col) {
                const int px = gx + col;
                if (px < left || px >= right || !GlyphPixel(text[i], col / scale, row / scale)) continue;
                uint8_t* p = image.data + static_cast<size_t>(py) * static_cast<size_t>(image.linesize) + static_cast<size_t>(px) * 3;
                p[0] = rgb[0];
                p[1] = rgb[1];
                p[2] = rgb[2];
            }
        }
    }
}

}  // namespace kestrel
