// Text speed: characters drawn per second at cell sizes 20, 48 and 128 (antialiased, with an
// outline and a gradient, and plain), a full 600-character page against a 16.7 ms frame, and
// typing 5,000 distinct kanji against FreeType rendering and blending the same glyphs itself
// (goal: within 1.3x).
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/platform.h"
#include "text/text.h"
#include "bench/support/bench_support.h"

namespace {

std::string Cp932(const char* utf8) {
  std::string out;
  PlatUtf8ToCp932(utf8, strlen(utf8), &out);
  return out;
}

// A run of mixed Japanese and Latin characters, cut into single characters.
std::vector<std::string> SampleCharacters() {
  std::string text = Cp932("吾輩は猫である。名前はまだ無い。The quick brown fox jumps over 1234.");
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    size_t n = (uint8_t)text[i] >= 0x81 && ((uint8_t)text[i] <= 0x9F || (uint8_t)text[i] >= 0xE0) ? 2 : 1;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

struct Setup {
  Setup() { BuildFontTable(); }
};

void BM_DrawCharacters(benchmark::State& state) {
  static Setup setup;
  int32_t cell = (int32_t)state.range(0);
  bool styled = state.range(1) != 0;
  std::vector<std::string> chars = SampleCharacters();
  int32_t width = 1280, height = cell * 3 + 16;
  std::vector<uint8_t> pixels((size_t)width * 4 * height + width * 4 + 4);
  PixelTarget target{pixels.data(), width, height};
  int64_t x = 4, drawnChars = 0;
  size_t next = 0;
  for (auto _ : state) {
    const std::string& c = chars[next++ % chars.size()];
    int32_t advance = DrawTextCharTo(target, c.c_str(), 0xFFFFFF, 0x4080FF, styled ? 1 : 0, 0, cell,
                                     cell, 0, 1, styled ? 2 : 0, x, 4, 1, nullptr);
    x += advance;
    if (x + cell + 8 >= width) x = 4;
    drawnChars++;
  }
  state.counters["chars/s"] = benchmark::Counter((double)drawnChars, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawCharacters)->ArgsProduct({{20, 48, 128}, {0, 1}})->ArgNames({"cell", "outline+gradient"});

// 600 characters at cell 20 into a 1280 x 720 layer, as an instant page draws them in one
// frame: the time per iteration is to be read against the 16.7 ms frame budget.
void BM_InstantPage600(benchmark::State& state) {
  static Setup setup;
  std::vector<std::string> chars = SampleCharacters();
  int32_t width = 1280, height = 720;
  std::vector<uint8_t> pixels((size_t)width * 4 * height + width * 4 + 4);
  PixelTarget target{pixels.data(), width, height};
  for (auto _ : state) {
    int64_t x = 0, y = 0;
    for (int i = 0; i < 600; i++) {
      const std::string& c = chars[i % chars.size()];
      x += DrawTextCharTo(target, c.c_str(), 0xFFFFFF, 0xFFFFFFFF, 1, 0, 20, 20, 0, 1, 0, x, y, 0, nullptr);
      if (x + 22 >= width) x = 0, y += 22;
    }
  }
}
BENCHMARK(BM_InstantPage600)->Unit(benchmark::kMillisecond);

// The first 5,000 kanji of code page 932, in code order: each as its two bytes and its code point.
struct Kanji {
  char bytes[3];
  uint32_t code;
};
const std::vector<Kanji>& FiveThousandKanji() {
  static std::vector<Kanji> list;
  if (!list.empty()) return list;
  for (int lead = 0x88; lead <= 0xEA && list.size() < 5000; lead++) {
    if (lead >= 0xA0 && lead < 0xE0) continue;
    for (int trail = 0x40; trail <= 0xFC && list.size() < 5000; trail++) {
      if (trail == 0x7F || (lead == 0x88 && trail < 0x9F)) continue;
      Kanji k{{(char)lead, (char)trail, 0}, 0};
      std::string utf8;
      if (!PlatCp932ToUtf8(k.bytes, 2, &utf8) || utf8.size() != 3) continue;
      k.code = (uint32_t)(utf8[0] & 0x0F) << 12 | (uint32_t)(utf8[1] & 0x3F) << 6 | (uint32_t)(utf8[2] & 0x3F);
      list.push_back(k);
    }
  }
  return list;
}

constexpr int32_t TYPE_CELL = 20, TYPE_W = 1280, TYPE_H = 720;

// A message layer's pixels: clear (range 0), or a half-transparent grey frame (range 1).
std::vector<uint8_t> MessageLayer(bool framed) {
  std::vector<uint8_t> p((size_t)TYPE_W * TYPE_H * 4);
  if (framed)
    for (size_t i = 0; i < p.size(); i += 4) p[i] = p[i + 1] = p[i + 2] = 40, p[i + 3] = 160;
  return p;
}

// The pen moves a cell at a time, line after line, page after page (a page overwrites the last).
void NextPen(int64_t* x, int64_t* y, int32_t advance) {
  *x += advance;
  if (*x + TYPE_CELL > TYPE_W) *x = 0, *y += TYPE_CELL + 2;
  if (*y + TYPE_CELL > TYPE_H) *y = 0;
}

// One white pixel of coverage a composed over d, as the runtime composes text.
void Compose(uint8_t* d, int32_t a) {
  int32_t da = d[3];
  int32_t na = (da + a - ((da * (a + 1)) >> 8)) & 0xFF;
  for (int ch = 0; ch < 3; ch++) d[ch] = (uint8_t)(d[ch] + ((255 - d[ch]) * (a + 1)) / (na + 1));
  d[3] = (uint8_t)na;
}

// Each iteration's kanji, counted as characters a second.
void CountKanji(benchmark::State& state, size_t kanji) {
  state.counters["chars/s"] = benchmark::Counter((double)state.iterations() * kanji, benchmark::Counter::kIsRate);
}

// The 5,000 kanji typed as a message types them: antialiased, composed over the layer.
void BM_TypeKanji(benchmark::State& state) {
  static Setup setup;
  const std::vector<Kanji>& kanji = FiveThousandKanji();
  std::vector<uint8_t> pixels = MessageLayer(state.range(0) != 0);
  PixelTarget target{pixels.data(), TYPE_W, TYPE_H};
  for (auto _ : state) {
    int64_t x = 0, y = 0;
    for (const Kanji& k : kanji)
      NextPen(&x, &y, DrawTextCharTo(target, k.bytes, 0xFFFFFF, 0xFFFFFFFF, 0, 0, TYPE_CELL, TYPE_CELL, 0, 1, 0, x, y, 1, nullptr));
  }
  CountKanji(state, kanji.size());
}
BENCHMARK(BM_TypeKanji)->Arg(0)->Arg(1)->ArgName("framed")->Unit(benchmark::kMillisecond)->UseRealTime();

// The Japanese face the runtime finds, opened by FreeType directly with the cell height the
// runtime gives a font of `cellHeight` (the face's whole height); the baseline in *ascent.
FT_Face OpenFace(FT_Library library, int cellHeight, int* ascent) {
  FcPattern* want = FcNameParse((const FcChar8*)"IPAGothic:lang=ja");
  FcConfigSubstitute(nullptr, want, FcMatchPattern);
  FcDefaultSubstitute(want);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, want, &result);
  FcPatternDestroy(want);
  FcChar8* file = nullptr;
  FT_Face face = nullptr;
  if (!match || FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch ||
      FT_New_Face(library, (const char*)file, 0, &face) != 0)
    face = nullptr;
  if (match) FcPatternDestroy(match);
  if (!face) return nullptr;
  const TT_OS2* os2 = (const TT_OS2*)FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
  long up = os2 ? os2->usWinAscent : face->ascender, down = os2 ? os2->usWinDescent : -face->descender;
  FT_Set_Char_Size(face, 0, (FT_F26Dot6)((int64_t)cellHeight * 64 * face->units_per_EM / (up + down)), 72, 72);
  *ascent = (int)(((int64_t)cellHeight * up * 2 + (up + down)) / (2 * (up + down)));
  return face;
}

// The Japanese face opened as OpenFace opens it, with its own FreeType library; both are closed
// when it goes.
struct KanjiFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int ascent = 0;
  explicit KanjiFace(int cellHeight) {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
    else face = OpenFace(library, cellHeight, &ascent);
  }
  ~KanjiFace() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
  KanjiFace(const KanjiFace&) = delete;
  KanjiFace& operator=(const KanjiFace&) = delete;
};

// The floor: FreeType renders the same glyphs (one bit a pixel at four times the cell) and
// nothing is done with them. What the runtime adds to this is its font lookup, canvas,
// measurement and blit.
void BM_FreeTypeRenderOnly(benchmark::State& state) {
  KanjiFace opened(TYPE_CELL * 4);
  FT_Face face = opened.face;
  if (!face) return state.SkipWithError("no Japanese face");
  const std::vector<Kanji>& kanji = FiveThousandKanji();
  int64_t rows = 0;
  for (auto _ : state) {
    for (const Kanji& k : kanji)
      if (FT_Load_Glyph(face, FT_Get_Char_Index(face, k.code), FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) == 0 &&
          FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) == 0)
        rows += face->glyph->bitmap.rows;
    benchmark::DoNotOptimize(rows);
  }
  CountKanji(state, kanji.size());
}
BENCHMARK(BM_FreeTypeRenderOnly)->Arg(0)->Arg(1)->ArgName("framed")->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor 1, the same glyphs: FreeType renders each kanji as the runtime needs it (one bit a
// pixel at four times the cell), and each cell pixel is composed over the same layer with the
// same arithmetic from the ink of its 4 x 4 block (17 levels), read straight from FreeType's
// bitmap.
void BM_FreeTypeSameGlyphs(benchmark::State& state) {
  KanjiFace opened(TYPE_CELL * 4);
  FT_Face face = opened.face;
  if (!face) return state.SkipWithError("no Japanese face");
  const std::vector<Kanji>& kanji = FiveThousandKanji();
  std::vector<uint8_t> pixels = MessageLayer(state.range(0) != 0);
  for (auto _ : state) {
    int64_t x = 0, y = 0;
    for (const Kanji& k : kanji) {
      if (FT_Load_Glyph(face, FT_Get_Char_Index(face, k.code), FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0 ||
          FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0)
        continue;
      const FT_Bitmap& b = face->glyph->bitmap;
      int top = opened.ascent - face->glyph->bitmap_top, left = face->glyph->bitmap_left;
      // The ink of bitmap row `row`, columns `from` .. `from` + 3.
      auto nibble = [&](int row, int from) {
        if (row < 0 || row >= (int)b.rows) return 0;
        const uint8_t* line = b.buffer + (ptrdiff_t)row * b.pitch;
        uint32_t window = 0;
        for (int byte = (from >> 3) - 1; byte <= (from >> 3) + 1; byte++)
          window = window << 8 | (byte >= 0 && byte < b.pitch ? line[byte] : 0);
        return __builtin_popcount((window >> (20 - (from & 7))) & 0xF);
      };
      for (int r = 0; r < TYPE_CELL; r++)
        for (int c = 0; c < TYPE_CELL; c++) {
          int n = 0;
          for (int i = 0; i < 4; i++) n += nibble(4 * r + i - top, 4 * c - left);
          Compose(pixels.data() + ((y + r) * TYPE_W + x + c) * 4, n * 18 < 255 ? n * 18 : 255);
        }
      NextPen(&x, &y, TYPE_CELL);
    }
    benchmark::ClobberMemory();
  }
  CountKanji(state, kanji.size());
}
BENCHMARK(BM_FreeTypeSameGlyphs)->Arg(0)->Arg(1)->ArgName("framed")->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor 2, FreeType's own way: each kanji rendered at the cell's size with 256 levels of
// coverage, its ink box composed over the same layer with the same arithmetic.
void BM_FreeTypeCellSize(benchmark::State& state) {
  KanjiFace opened(TYPE_CELL);
  FT_Face face = opened.face;
  if (!face) return state.SkipWithError("no Japanese face");
  const std::vector<Kanji>& kanji = FiveThousandKanji();
  std::vector<uint8_t> pixels = MessageLayer(state.range(0) != 0);
  for (auto _ : state) {
    int64_t x = 0, y = 0;
    for (const Kanji& k : kanji) {
      if (FT_Load_Glyph(face, FT_Get_Char_Index(face, k.code), FT_LOAD_NO_BITMAP) == 0 &&
          FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        const FT_Bitmap& b = face->glyph->bitmap;
        for (unsigned r = 0; r < b.rows; r++) {
          int64_t py = y + opened.ascent - face->glyph->bitmap_top + r;
          if (py < 0 || py >= TYPE_H) continue;
          for (unsigned c = 0; c < b.width; c++) {
            int64_t px = x + face->glyph->bitmap_left + c;
            if (px >= 0 && px < TYPE_W) Compose(pixels.data() + (py * TYPE_W + px) * 4, b.buffer[r * b.pitch + c]);
          }
        }
      }
      NextPen(&x, &y, TYPE_CELL);
    }
    benchmark::ClobberMemory();
  }
  CountKanji(state, kanji.size());
}
BENCHMARK(BM_FreeTypeCellSize)->Arg(0)->Arg(1)->ArgName("framed")->Unit(benchmark::kMillisecond)->UseRealTime();

// Ratios of median real and CPU times: on a loaded machine the CPU time is the steadier.
class RatioReporter : public MedianReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\ntyping 5,000 kanji against FreeType (real time, CPU time):\n");
    for (const char* framed : {"0", "1"}) {
      std::string ours = std::string("BM_TypeKanji/framed:") + framed + "/real_time";
      for (const char* anchor : {"BM_FreeTypeSameGlyphs", "BM_FreeTypeCellSize", "BM_FreeTypeRenderOnly"}) {
        std::string other = std::string(anchor) + "/framed:" + framed + "/real_time";
        if (Median(ours) > 0 && Median(other) > 0 && MedianCpu(other) > 0)
          printf("  layer %s, against %s%s: %.2f, %.2f\n", framed[0] == '1' ? "framed" : "clear ", anchor + 3,
                 anchor[11] == 'S' ? " (goal <= 1.3)" : "", Median(ours) / Median(other), MedianCpu(ours) / MedianCpu(other));
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return RunBenchmarks(argc, argv, reporter);
}
