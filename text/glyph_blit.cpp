// The glyph blitters: a one-bit canvas glyph into BGRA pixels, one canvas pixel or one 4 x 4
// block (17 coverage levels) per cell pixel, with gradients, quarter turns and compositing.
#include <array>
#include <cstring>

#include "text/text.h"

namespace {

struct Rgb {
  int32_t c[3];   // red, green, blue
};

Rgb Channels(uint32_t colour) {
  return {{(int32_t)((colour >> 16) & 0xFF), (int32_t)((colour >> 8) & 0xFF), (int32_t)(colour & 0xFF)}};
}

// Kinds 1..8 after the glyph is turned, so that the gradient stays put on the layer.
const uint8_t kRotatedKind[4][9] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8},
    {0, 3, 4, 2, 1, 8, 5, 6, 7},
    {0, 2, 1, 4, 3, 7, 8, 5, 6},
    {0, 4, 3, 1, 2, 6, 7, 8, 5},
};

// A canvas row past the canvas: background only, as wide as the widest canvas.
constexpr int32_t WIDEST_ROW_BYTES = (((32 + 4 * MAX_CELL_WIDTH) & ~31) + 32) / 8;
const std::array<uint8_t, WIDEST_ROW_BYTES> kNoInkRow = [] {
  std::array<uint8_t, WIDEST_ROW_BYTES> row;
  row.fill(0xFF);
  return row;
}();

// The divisor of the colour step as a multiplier: n / d truncated is (n * ceil(2^32 / d)) >> 32
// for every n below 2^16 and d up to 256, since the multiplier overshoots n / d by less than
// 2^-16 and a quotient that is not whole lies at least 1/256 below the next whole number.
const std::array<uint64_t, 257> kReciprocal = [] {
  std::array<uint64_t, 257> t{};
  for (uint64_t d = 1; d <= 256; d++) t[d] = ((uint64_t(1) << 32) + d - 1) / d;
  return t;
}();

// The colour step d + ((s - d) * (a + 1)) / (na + 1), truncated toward zero.
[[gnu::always_inline]] inline uint8_t CompositeChannel(int32_t dv, int32_t s, int32_t a, uint64_t reciprocal) {
  int32_t step = (s - dv) * (a + 1);
  int32_t magnitude = (int32_t)(((uint64_t)(step < 0 ? -step : step) * reciprocal) >> 32);
  return (uint8_t)(dv + (step < 0 ? -magnitude : magnitude));
}

template <bool kAntialiased>
bool BlitGlyph(const GlyphCanvas& canvas, const PixelTarget& target, uint32_t colour1,
               uint32_t colour2, int32_t gradient, int32_t rotation, int32_t w, int32_t h,
               int64_t x, int64_t y, int32_t composite) {
  if (w <= 0 || h <= 0 || !target.mPixels || !canvas.mBits || canvas.mSide <= 0) return false;
  // Only quarter turns exist; other values draw upright.
  if (rotation < 0 || rotation > 3) rotation = 0;
  // A turned cell covers h columns and w rows: the whole footprint must lie inside.
  int64_t spanX = (rotation & 1) ? h : w, spanY = (rotation & 1) ? w : h;
  if (x < 0 || y < 0 || x + spanX > target.mWidth || y + spanY > target.mHeight) return false;
  if (colour2 == 0xFFFFFFFF) colour2 = colour1;
  uint8_t corners[4][3];
  GetGradientCorners(gradient, rotation, colour1, colour2, corners);
  // The row scale maps cell rows onto canvas rows; a cell far wider than tall keeps scale 1.
  int64_t k = (100 * (int64_t)h) / w;
  if (k < 1) k = 1;
  int64_t rowSpan = h > 1 ? h - 1 : 1, colSpan = w > 1 ? w - 1 : 1;
  int64_t pitch = (int64_t)target.mWidth * 4;
  int32_t rowBytes = canvas.mSide / 8;
  // Cell columns past the canvas hold no ink.
  int32_t inkColumns = kAntialiased ? (w < rowBytes * 2 ? w : rowBytes * 2) : (w < canvas.mSide ? w : canvas.mSide);
  // Where cell pixel (r, 0) lands and how far one column moves it, by the quarter turn.
  int64_t columnStep;
  switch (rotation) {
    case 1: columnStep = pitch; break;
    case 2: columnStep = -4; break;
    case 3: columnStep = -pitch; break;
    default: columnStep = 4; break;
  }
  for (int64_t r = 0; r < h; r++) {
    int64_t sr = ((kAntialiased ? 400 : 100) * r) / k;
    if (sr >= canvas.mSide) continue;
    Rgb left, right;
    for (int ch = 0; ch < 3; ch++) {
      left.c[ch] = (uint8_t)(corners[0][ch] + ((corners[2][ch] - corners[0][ch]) * r) / rowSpan);
      right.c[ch] = (uint8_t)(corners[1][ch] + ((corners[3][ch] - corners[1][ch]) * r) / rowSpan);
    }
    bool flat = memcmp(&left, &right, sizeof left) == 0;
    int64_t px, py;
    switch (rotation) {
      case 1: px = x + h - 1 - r; py = y; break;
      case 2: px = x + w - 1; py = y + h - 1 - r; break;
      case 3: px = x + r; py = y + w - 1; break;
      default: px = x; py = y + r; break;
    }
    int64_t start = py * pitch + px * 4;
    const uint8_t* rows[4];
    for (int i = 0; i < 4; i++)
      rows[i] = sr + i < canvas.mSide ? canvas.mBits + (sr + i) * rowBytes : kNoInkRow.data();
    // Ink bits of each cell column's 4 x 4 block: a canvas byte holds two columns' nibbles,
    // whose counts of up to 16 each add up in the two halves of the table's entries.
    uint8_t ink[WIDEST_ROW_BYTES * 2];
    if constexpr (kAntialiased) {
      for (int32_t b = 0; b < (inkColumns + 1) / 2; b++) {
        int32_t sum = g_InkCountTable[rows[0][b]] + g_InkCountTable[rows[1][b]] + g_InkCountTable[rows[2][b]] +
                      g_InkCountTable[rows[3][b]];
        ink[2 * b] = (uint8_t)(sum >> 8);
        ink[2 * b + 1] = (uint8_t)(sum & 0xFF);
      }
    }
    for (int32_t c = 0; c < w; c++) {
      uint8_t* d = target.mPixels + start + c * columnStep;
      int32_t colour[3];
      for (int ch = 0; ch < 3; ch++)
        colour[ch] = flat ? left.c[ch]
                          : (uint8_t)(left.c[ch] + ((right.c[ch] - left.c[ch]) * (int64_t)c) / colSpan);
      if constexpr (kAntialiased) {
        int n = c < inkColumns ? ink[c] : 0;
        int32_t a = g_CoverageAlpha[n];
        int32_t da = d[3];
        // Composed over a clear pixel the colour step is the whole difference: the pixel
        // becomes what overwriting writes.
        if (!composite || da == 0) {
          d[0] = (uint8_t)colour[2], d[1] = (uint8_t)colour[1], d[2] = (uint8_t)colour[0], d[3] = (uint8_t)a;
          continue;
        }
        int32_t na = (da + a - ((da * (a + 1)) >> 8)) & 0xFF;
        uint64_t reciprocal = kReciprocal[na + 1];
        d[0] = CompositeChannel(d[0], colour[2], a, reciprocal);
        d[1] = CompositeChannel(d[1], colour[1], a, reciprocal);
        d[2] = CompositeChannel(d[2], colour[0], a, reciprocal);
        d[3] = (uint8_t)na;
      } else {
        bool ink = c < inkColumns && !(rows[0][c / 8] & (0x80u >> (c & 7)));
        if (ink) {
          d[0] = (uint8_t)colour[2], d[1] = (uint8_t)colour[1], d[2] = (uint8_t)colour[0], d[3] = 255;
        } else if (!composite) {
          d[0] = 0, d[1] = 0, d[2] = 0, d[3] = 255;
        }
      }
    }
  }
  return true;
}

}  // namespace

void GetGradientCorners(int32_t gradient, int32_t rotation, uint32_t colour1, uint32_t colour2,
                        uint8_t corners[4][3]) {
  // Kinds beyond the table have no corners of their own; they draw in the first colour.
  int32_t kind = gradient >= 0 && gradient <= 8 ? gradient : 0;
  kind = kRotatedKind[rotation >= 0 && rotation <= 3 ? rotation : 0][kind];
  Rgb c1 = Channels(colour1), c2 = Channels(colour2), m;
  for (int ch = 0; ch < 3; ch++) m.c[ch] = c1.c[ch] + (c2.c[ch] - c1.c[ch]) / 2;
  const Rgb* pick[9][4] = {
      {&c1, &c1, &c1, &c1}, {&c1, &c1, &c2, &c2}, {&c2, &c2, &c1, &c1},
      {&c1, &c2, &c1, &c2}, {&c2, &c1, &c2, &c1}, {&c1, &m, &m, &c2},
      {&m, &c1, &c2, &m},   {&c2, &m, &m, &c1},   {&m, &c2, &c1, &m},
  };
  for (int corner = 0; corner < 4; corner++)
    for (int ch = 0; ch < 3; ch++) corners[corner][ch] = (uint8_t)pick[kind][corner]->c[ch];
}

bool BlitGlyphMonoTo(const GlyphCanvas& canvas, const PixelTarget& target, uint32_t colour1,
                     uint32_t colour2, int32_t gradient, int32_t rotation, int32_t w, int32_t h,
                     int64_t x, int64_t y, int32_t composite) {
  return BlitGlyph<false>(canvas, target, colour1, colour2, gradient, rotation, w, h, x, y, composite);
}

bool BlitGlyphAntialiasedTo(const GlyphCanvas& canvas, const PixelTarget& target,
                            uint32_t colour1, uint32_t colour2, int32_t gradient,
                            int32_t rotation, int32_t w, int32_t h, int64_t x, int64_t y,
                            int32_t composite) {
  return BlitGlyph<true>(canvas, target, colour1, colour2, gradient, rotation, w, h, x, y, composite);
}
