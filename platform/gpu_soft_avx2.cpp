// The software GPU device's pixel pipeline eight pixels at a time on AVX2: the 256-bit lane
// operations that platform/gpu_soft_local.h builds the pipeline from.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "platform/gpu_soft_local.h"

// The whole file is built for AVX2 (CMakeLists.txt): nothing in it runs before the processor
// is known to have it (the gate is in gpu_soft.cpp). No FMA: every product is rounded before
// its sum, as with one lane.

namespace {

struct EightLanes {
  using F = __m256;
  using I = __m256i;
  struct D {
    __m256d lo, hi;   // lanes 0..3, 4..7
  };
  [[gnu::always_inline]] static F Set(float v) { return _mm256_set1_ps(v); }
  [[gnu::always_inline]] static I SetI(int32_t v) { return _mm256_set1_epi32(v); }
  [[gnu::always_inline]] static D SetD(double v) { return {_mm256_set1_pd(v), _mm256_set1_pd(v)}; }
  [[gnu::always_inline]] static F Add(F a, F b) { return _mm256_add_ps(a, b); }
  [[gnu::always_inline]] static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
  [[gnu::always_inline]] static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
  [[gnu::always_inline]] static I AddI(I a, I b) { return _mm256_add_epi32(a, b); }
  [[gnu::always_inline]] static I SubI(I a, I b) { return _mm256_sub_epi32(a, b); }
  [[gnu::always_inline]] static I MulI(I a, I b) { return _mm256_mullo_epi32(a, b); }
  [[gnu::always_inline]] static I And(I a, I b) { return _mm256_and_si256(a, b); }
  [[gnu::always_inline]] static I AndI(I a, I b) { return _mm256_and_si256(a, b); }
  [[gnu::always_inline]] static I OrI(I a, I b) { return _mm256_or_si256(a, b); }
  template <int n>
  [[gnu::always_inline]] static I Shr(I a) { return _mm256_srli_epi32(a, n); }
  template <int n>
  [[gnu::always_inline]] static I Shl(I a) { return _mm256_slli_epi32(a, n); }
  [[gnu::always_inline]] static I MinI(I a, I b) { return _mm256_min_epi32(a, b); }
  [[gnu::always_inline]] static I MaxI(I a, I b) { return _mm256_max_epi32(a, b); }
  [[gnu::always_inline]] static I Trunc(F v) { return _mm256_cvttps_epi32(v); }
  [[gnu::always_inline]] static F ToF(I v) { return _mm256_cvtepi32_ps(v); }
  [[gnu::always_inline]] static F Less(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  [[gnu::always_inline]] static F Greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  [[gnu::always_inline]] static F GreaterEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  [[gnu::always_inline]] static F Select(F m, F yes, F no) { return _mm256_blendv_ps(no, yes, m); }
  [[gnu::always_inline]] static F RoundToNearest(F v) { return _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
  [[gnu::always_inline]] static F Abs(F v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }
  // v < 0 ? 0 : v > 1 ? 1 : v. With a NaN or two equal operands max and min return the second,
  // so NaN and zeros of either sign come through as the comparisons leave them.
  [[gnu::always_inline]] static F Clamp01(F v) {
    return _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), v));
  }
  [[gnu::always_inline]] static I ToMaskI(F m) { return _mm256_castps_si256(m); }
  [[gnu::always_inline]] static I NotEqualI(I a, I b) {
    return _mm256_xor_si256(_mm256_cmpeq_epi32(a, b), _mm256_set1_epi32(-1));
  }
  // byte / 255 as the one-lane table holds it: for each of the 256 bytes, float(byte x (1 / 255)
  // in double) is the single-precision quotient (checked for all of them by the device's test),
  // and multiplying costs less than dividing.
  [[gnu::always_inline]] static F UnitOfByte(I b) { return _mm256_div_ps(_mm256_cvtepi32_ps(b), _mm256_set1_ps(255.0f)); }
  // Texels of eight places: one load where they lie side by side on a row, as they do inside an
  // unturned layer, else one gather (which some processors take many times longer over).
  [[gnu::always_inline]] static I Gather(const uint8_t* texels, I index) {
    I first = _mm256_broadcastd_epi32(_mm256_castsi256_si128(index));
    I steps = _mm256_sub_epi32(index, first);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(steps, _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0))) == -1)
      return _mm256_loadu_si256((const __m256i*)(const void*)(texels + (size_t)(uint32_t)_mm256_cvtsi256_si32(index) * 4));
    return _mm256_i32gather_epi32((const int*)(const void*)texels, index, 4);
  }
  [[gnu::always_inline]] static D SubD(D a, D b) { return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)}; }
  [[gnu::always_inline]] static D MulD(D a, D b) { return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)}; }
  // float(w / area), the quotient rounded to double and then to float.
  [[gnu::always_inline]] static F QuotientToFloat(D w, double area) {
    __m256d a = _mm256_set1_pd(area);
    return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_div_pd(w.hi, a)), _mm256_cvtpd_ps(_mm256_div_pd(w.lo, a)));
  }
  [[gnu::always_inline]] static F ProductToFloat(D w, double inverse) {
    __m256d r = _mm256_set1_pd(inverse);
    return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(w.hi, r)), _mm256_cvtpd_ps(_mm256_mul_pd(w.lo, r)));
  }
  [[gnu::always_inline]] static D Columns(int x) {
    __m256d base = _mm256_set1_pd((double)x);
    return {_mm256_add_pd(base, _mm256_set_pd(3, 2, 1, 0)), _mm256_add_pd(base, _mm256_set_pd(7, 6, 5, 4))};
  }
  // dst < src ? dst : src, and src < dst ? dst : src, as std::min and std::max choose.
  [[gnu::always_inline]] static F MinOf(F src, F dst) { return _mm256_min_ps(dst, src); }
  [[gnu::always_inline]] static F MaxOf(F src, F dst) { return _mm256_max_ps(dst, src); }
  // Lanes 0 .. count - 1 of the target; the others are neither read nor written.
  [[gnu::always_inline]] static I CountMask(int count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  }
  [[gnu::always_inline]] static I LoadPixels(const uint8_t* p, int count) {
    if (count == 8) return _mm256_loadu_si256((const __m256i*)(const void*)p);
    return _mm256_maskload_epi32((const int*)(const void*)p, CountMask(count));
  }
  [[gnu::always_inline]] static void StorePixels(uint8_t* p, int count, I v) {
    if (count == 8) return _mm256_storeu_si256((__m256i*)(void*)p, v);
    _mm256_maskstore_epi32((int*)(void*)p, CountMask(count), v);
  }
  [[gnu::always_inline]] static bool AnyI(I m) { return !_mm256_testz_si256(m, m); }
  [[gnu::always_inline]] static I SelectI(I m, I yes, I no) { return _mm256_blendv_epi8(no, yes, m); }
};

// Stage 0's texture at eight side-by-side pixels of a triangle on the texel grid (the first
// `count` of them; the texels of the others are not read): the texel, sampled at a point;
// else per channel the four texels weighted in 64ths, over 64 x 255. Places outside the
// texture read its nearest texel, as the float pipeline's clamp does.
template <int kShape>
typename SoftPipeline<EightLanes, kShape>::C GridSample(const SoftTriangle& t, const SoftTextureView& tex, uint8_t filter,
                                                       int y, int x, int count, bool* clear) {
  using P = SoftPipeline<EightLanes, kShape>;
  auto clampRow = [&](int r) { return r < 0 ? 0 : r >= tex.height ? tex.height - 1 : r; };
  const uint8_t* top = tex.texels + (size_t)clampRow(y + t.gridRow) * (size_t)tex.width * 4;
  const uint8_t* bottom = tex.texels + (size_t)clampRow(y + t.gridRow + 1) * (size_t)tex.width * 4;
  int column = x + t.gridColumn;
  bool linear = filter != PLAT_FILTER_POINT;
  bool inside = column >= 0 && column + count - 1 + (linear ? 1 : 0) <= tex.width - 1;
  // Eight texels of a row from `column` + `step` on, clamped to the row.
  auto texels = [&](const uint8_t* row, int step) {
    if (inside) {
      const uint8_t* p = row + (size_t)(column + step) * 4;
      if (count == 8) return _mm256_loadu_si256((const __m256i*)(const void*)p);
      return _mm256_maskload_epi32((const int*)(const void*)p, EightLanes::CountMask(count));
    }
    __m256i at = _mm256_add_epi32(_mm256_set1_epi32(column + step), _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    at = _mm256_min_epi32(_mm256_max_epi32(at, _mm256_setzero_si256()), _mm256_set1_epi32(tex.width - 1));
    return _mm256_i32gather_epi32((const int*)(const void*)row, at, 4);
  };
  __m256i alpha = _mm256_set1_epi32((int)0xFF000000);
  if (!linear) {
    __m256i texel = texels(top, 0);
    *clear = _mm256_testz_si256(texel, alpha);
    return {P::template Channel<0>(texel), P::template Channel<8>(texel), P::template Channel<16>(texel),
            P::template Channel<24>(texel)};
  }
  __m256i t00 = texels(top, 0), t10 = texels(top, 1), t01 = texels(bottom, 0), t11 = texels(bottom, 1);
  *clear = _mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(t00, t10), _mm256_or_si256(t01, t11)), alpha);
  const uint8_t* w = t.gridWeights;
  __m256i upper = _mm256_set1_epi16((short)(w[0] | w[1] << 8)), lower = _mm256_set1_epi16((short)(w[2] | w[3] << 8));
  // Texel pairs side by side, byte by byte: each 16-bit sum is one channel of one pixel, pixels
  // 0, 1, 4, 5 in `left` and 2, 3, 6, 7 in `right`, B, G, R, A each.
  __m256i left = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(t00, t10), upper),
                                  _mm256_maddubs_epi16(_mm256_unpacklo_epi8(t01, t11), lower));
  __m256i right = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(t00, t10), upper),
                                   _mm256_maddubs_epi16(_mm256_unpackhi_epi8(t01, t11), lower));
  // B and G of pixels 0 .. 7 in order, then R and A.
  __m256i bg = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(left), _mm256_castsi256_ps(right), _MM_SHUFFLE(2, 0, 2, 0)));
  __m256i ra = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(left), _mm256_castsi256_ps(right), _MM_SHUFFLE(3, 1, 3, 1)));
  __m256i low = _mm256_set1_epi32(0xFFFF);
  __m256 scale = _mm256_set1_ps(1.0f / (64.0f * 255.0f));
  auto unit = [&](__m256i v) { return _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale); };
  return {unit(_mm256_and_si256(bg, low)), unit(_mm256_srli_epi32(bg, 16)), unit(_mm256_and_si256(ra, low)),
          unit(_mm256_srli_epi32(ra, 16))};
}


}  // namespace

namespace {

using I = EightLanes::I;
using F = EightLanes::F;

template <int kShape>
void ShadeRun(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last) {
  int x = first;
  for (; x + 7 <= last; x += 8) SoftPipeline<EightLanes, kShape>::ShadePixels(t, s, row + (size_t)x * 4, y, x, 8);
  if (x <= last) SoftPipeline<EightLanes, kShape>::ShadePixels(t, s, row + (size_t)x * 4, y, x, last - x + 1);
}

// Stage 0's texture at eight side-by-side pixels of a triangle on the texel grid whose places
// move on by other than one texel a pixel, or by fractions other than eighths: the places
// from the grid's exact steps, sampled as the float pipeline samples them.
template <int kShape>
typename SoftPipeline<EightLanes, kShape>::C GridSampleStepped(const SoftTriangle& t, const SoftTextureView& tex,
                                                              uint8_t filter, I row, F rowFraction, int x) {
  using P = SoftPipeline<EightLanes, kShape>;
  __m256d step = _mm256_set1_pd(t.gridStep[0]);
  __m256d base = _mm256_set1_pd(t.gridStart[0] + x * t.gridStep[0]);
  __m256d lo = _mm256_add_pd(base, _mm256_mul_pd(_mm256_set_pd(3, 2, 1, 0), step));
  __m256d hi = _mm256_add_pd(base, _mm256_mul_pd(_mm256_set_pd(7, 6, 5, 4), step));
  __m256d wholeLo = _mm256_floor_pd(lo), wholeHi = _mm256_floor_pd(hi);
  I column = _mm256_set_m128i(_mm256_cvtpd_epi32(wholeHi), _mm256_cvtpd_epi32(wholeLo));
  if (filter == PLAT_FILTER_POINT) return P::Texel(tex, column, row);
  F fraction = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(hi, wholeHi)), _mm256_cvtpd_ps(_mm256_sub_pd(lo, wholeLo)));
  return P::Bilinear(tex, column, fraction, row, rowFraction);
}

// Stage 0's texture at eight side-by-side pixels of a triangle on the texel grid as the float
// pipeline samples it: its bilinear sample at the grid's places.
template <int kShape>
typename SoftPipeline<EightLanes, kShape>::C GridSampleExactly(const SoftTriangle& t, const SoftTextureView& tex,
                                                              uint8_t filter, int y, int x) {
  using P = SoftPipeline<EightLanes, kShape>;
  I column = _mm256_add_epi32(_mm256_set1_epi32(x + t.gridColumn), _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  I row = _mm256_set1_epi32(y + t.gridRow);
  if (filter == PLAT_FILTER_POINT) return P::Texel(tex, column, row);
  return P::Bilinear(tex, column, _mm256_set1_ps(t.gridEighthsOfNext[0] / 8.0f), row, _mm256_set1_ps(t.gridEighthsOfNext[1] / 8.0f));
}

template <int kShape>
void ShadeGridRun(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last) {
  using P = SoftPipeline<EightLanes, kShape>;
  double place = t.gridStart[1] + y * t.gridStep[1], whole = std::floor(place);
  I texelRow = _mm256_set1_epi32((int)whole);
  F rowFraction = _mm256_set1_ps((float)(place - whole));
  for (int x = first; x <= last; x += 8) {
    int count = last - x + 1 < 8 ? last - x + 1 : 8;
    uint8_t* pixels = row + (size_t)x * 4;
    I lanes = EightLanes::CountMask(count);
    I dst = EightLanes::LoadPixels(pixels, count);
    I out, unsure;
    if (t.gridEighths) {
      bool clear = false;
      typename P::C sample = GridSample<kShape>(t, s.texture[0], s.filter[0], y, x, count, &clear);
      if (clear && t.gridKeepsUnderClear) continue;
      out = P::ShadedOnGrid(t, s, dst, sample, lanes, &unsure);
      if (EightLanes::AnyI(unsure)) {
        I exact = t.gridExactDiffuse ? P::ShadedOnGridExactly(t, s, dst, GridSampleExactly<kShape>(t, s.texture[0], s.filter[0], y, x))
                                     : P::ShadedAside(t, s, dst, y, x);
        out = EightLanes::SelectI(unsure, exact, out);
      }
    } else {
      // The float pipeline's own sample: sure wherever the diffuse colour is exact.
      typename P::C sample = GridSampleStepped<kShape>(t, s.texture[0], s.filter[0], texelRow, rowFraction, x);
      if (t.gridExactDiffuse) {
        out = P::ShadedOnGridExactly(t, s, dst, sample);
      } else {
        out = P::ShadedOnGrid(t, s, dst, sample, lanes, &unsure);
        if (EightLanes::AnyI(unsure)) out = EightLanes::SelectI(unsure, P::ShadedAside(t, s, dst, y, x), out);
      }
    }
    EightLanes::StorePixels(pixels, count, out);
  }
}

template <int kShape>
int ShadeSpan(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last) {
  if (kShape != 0 && t.grid) ShadeGridRun<kShape>(t, s, row, y, first, last);
  else ShadeRun<kShape>(t, s, row, y, first, last);
  return last + 1;
}

using SpanFunction = int (*)(const SoftTriangle&, const SoftDrawStates&, uint8_t*, int, int, int);
template <int... kShapes>
constexpr SpanFunction kSpans[] = {ShadeSpan<kShapes>...};

}  // namespace

int ShadeSpanAvx2(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last) {
  static_assert(SOFT_SHAPES == 9);
  return kSpans<0, 1, 2, 3, 4, 5, 6, 7, 8>[s.shape < SOFT_SHAPES ? s.shape : 0](t, s, row, y, first, last);
}
