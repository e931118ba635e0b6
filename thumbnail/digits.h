// A small built-in font for the times on a contact sheet: digits, ':', '.', '-' and space, each 5 x 7
// pixels in a cell 6 wide, drawn at a whole-number scale into packed RGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
inline constexpr int kGlyphAdvance = 6;

// Whether the glyph of c has its pixel at column x, row y (0 to 4, 0 to 6); a character without
// a glyph is blank.
bool GlyphPixel(char c, int x, int y);

// Pixels wide that text takes at scale.
int TextWidth(const std::string& text, int scale);

struct RgbImage {
    uint8_t* data = nullptr;
    int linesize = 0;
    int width = 0;
    int height = 0;
};

// Draws text with its top left corner at x, y, each font pixel scale x scale, in rgb; what falls
// outside the rectangle clipX, clipY, clipWidth x clipHeight (and the image) is left out.
void DrawText(RgbImage image, int x, int y, const std::string& text, int scale, const uint8_t rgb[3], int clipX,
              int clipY, int clipWidth, int clipHeight);

}  // namespace kestrel
