// The software GPU device's pixel pipeline eight pixels at a time on AVX2: the 256-bit lane
// operations that platform/gpu_soft_local.h builds the pipeline from.
#include <immintrin.h>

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
  // Shifted right with the sign: the floor of a / 2^n.
  template <int n>
  [[gnu::always_inline]] static I ShrSigned(I a) { return _mm256_srai_epi32(a, n); }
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
  // byte / 255 as SoftUnitOfByte works it out: the quotient the one-lane table holds.
  [[gnu::always_inline]] static F UnitOfByte(I b) {
    F f = _mm256_cvtepi32_ps(b);
    return _mm256_add_ps(_mm256_mul_ps(f, _mm256_set1_ps(SOFT_UNIT_HIGH)), _mm256_mul_ps(f, _mm256_set1_ps(SOFT_UNIT_LOW)));
  }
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
  static constexpr int N = 8;
  [[gnu::always_inline]] static I LaneIndex() { return _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0); }
  [[gnu::always_inline]] static I TexelRun(const uint8_t* row, int column, int count) {
    return LoadPixels(row + (size_t)column * 4, count);
  }
  [[gnu::always_inline]] static I TexelsAt(const uint8_t* row, I columns) {
    return _mm256_i32gather_epi32((const int*)(const void*)row, columns, 4);
  }
  // Per lane the 16-bit sums B | G << 16 and R | A << 16 (each below 2^15) over 64, rounded
  // halves up, as a pixel's bytes B, G, R, A.
  [[gnu::always_inline]] static I RoundedSixtyFourths(I bg, I ra) {
    I half = _mm256_set1_epi16(32);
    I low = _mm256_srli_epi16(_mm256_add_epi16(bg, half), 6), high = _mm256_srli_epi16(_mm256_add_epi16(ra, half), 6);
    // Each 128 bits packed: B, G of four pixels, then R, A of them.
    I order = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
    return _mm256_shuffle_epi8(_mm256_packus_epi16(low, high), order);
  }
  // Whether a 16-bit sum of `bg` or `ra` in the lanes set in `lanes` lies on a half of 64
  // (sum mod 64 = 32).
  [[gnu::always_inline]] static bool AnySumOnAHalf(I bg, I ra, I lanes) {
    I sixtyFourths = _mm256_set1_epi16(0x3F), half = _mm256_set1_epi16(0x20);
    I on = _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_and_si256(bg, sixtyFourths), half),
                           _mm256_cmpeq_epi16(_mm256_and_si256(ra, sixtyFourths), half));
    return !_mm256_testz_si256(on, lanes);
  }
  // Byte by byte, the larger.
  [[gnu::always_inline]] static I MaxBytes(I a, I b) { return _mm256_max_epu8(a, b); }
  [[gnu::always_inline]] static I MulAddPairs(I a, I b) { return _mm256_madd_epi16(a, b); }
  [[gnu::always_inline]] static I EqualI(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
  [[gnu::always_inline]] static bool NoneSet(I v, I bits) { return _mm256_testz_si256(v, bits); }
  // Texel pairs side by side, byte by byte: each 16-bit sum is one channel of one pixel, pixels
  // 0, 1, 4, 5 in `left` and 2, 3, 6, 7 in `right`, B, G, R, A each; then B and G of pixels
  // 0 .. 7 in order, and R and A.
  [[gnu::always_inline]] static void WeighTexels(I t00, I t10, I t01, I t11, uint16_t upperWeights, uint16_t lowerWeights,
                                                I* bg, I* ra) {
    I upper = _mm256_set1_epi16((short)upperWeights), lower = _mm256_set1_epi16((short)lowerWeights);
    I left = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(t00, t10), upper),
                              _mm256_maddubs_epi16(_mm256_unpacklo_epi8(t01, t11), lower));
    I right = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(t00, t10), upper),
                               _mm256_maddubs_epi16(_mm256_unpackhi_epi8(t01, t11), lower));
    *bg = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(left), _mm256_castsi256_ps(right), _MM_SHUFFLE(2, 0, 2, 0)));
    *ra = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(left), _mm256_castsi256_ps(right), _MM_SHUFFLE(3, 1, 3, 1)));
  }
  [[gnu::always_inline]] static D StepsD(double base, double step) {
    __m256d b = _mm256_set1_pd(base), s = _mm256_set1_pd(step);
    return {_mm256_add_pd(b, _mm256_mul_pd(_mm256_set_pd(3, 2, 1, 0), s)), _mm256_add_pd(b, _mm256_mul_pd(_mm256_set_pd(7, 6, 5, 4), s))};
  }
  [[gnu::always_inline]] static D FloorD(D v) { return {_mm256_floor_pd(v.lo), _mm256_floor_pd(v.hi)}; }
  // Whole numbers within int.
  [[gnu::always_inline]] static I WholeToInt(D v) { return _mm256_set_m128i(_mm256_cvtpd_epi32(v.hi), _mm256_cvtpd_epi32(v.lo)); }
  [[gnu::always_inline]] static F ToFloat(D v) { return _mm256_set_m128(_mm256_cvtpd_ps(v.hi), _mm256_cvtpd_ps(v.lo)); }
  [[gnu::always_inline]] static I SelectI(I m, I yes, I no) { return _mm256_blendv_epi8(no, yes, m); }
  // Each pixel's bytes as 16-bit halves, B | G << 16 in *bg and R | A << 16 in *ra.
  [[gnu::always_inline]] static void WidenBytes(I pixels, I* bg, I* ra) {
    *bg = _mm256_shuffle_epi8(pixels, _mm256_broadcastsi128_si256(_mm_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1)));
    *ra = _mm256_shuffle_epi8(pixels, _mm256_broadcastsi128_si256(_mm_setr_epi8(2, -1, 3, -1, 6, -1, 7, -1, 10, -1, 11, -1, 14, -1, 15, -1)));
  }
  // Per lane, the bilinear sum of four texels channel by channel, exactly: the texels `near0`
  // and `far0` weighed in eighths by `eighths` (8 - e | e << 8: 8 - e for the near texel) and so
  // `near1` and `far1`, then those two sums weighed by the lane's 4096 - f | f << 16 in
  // `weights`; each channel's sum (below 2^23) in the lanes of *b, *g, *r and *a, in lane order.
  [[gnu::always_inline]] static void LerpEighthsThen4096ths(I near0, I far0, I near1, I far1, uint16_t eighths, I weights,
                                                          I* b, I* g, I* r, I* a) {
    I e = _mm256_set1_epi16((short)eighths);
    // Each 128 bits: the sums of pixels 4k and 4k + 1 (low), 4k + 2 and 4k + 3 (high), B G R A.
    I low0 = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(near0, far0), e);
    I high0 = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(near0, far0), e);
    I low1 = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(near1, far1), e);
    I high1 = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(near1, far1), e);
    // Pixel 4k + j's four channels, each with its pixel's weights.
    I p0 = _mm256_madd_epi16(_mm256_unpacklo_epi16(low0, low1), _mm256_shuffle_epi32(weights, 0x00));
    I p1 = _mm256_madd_epi16(_mm256_unpackhi_epi16(low0, low1), _mm256_shuffle_epi32(weights, 0x55));
    I p2 = _mm256_madd_epi16(_mm256_unpacklo_epi16(high0, high1), _mm256_shuffle_epi32(weights, 0xAA));
    I p3 = _mm256_madd_epi16(_mm256_unpackhi_epi16(high0, high1), _mm256_shuffle_epi32(weights, 0xFF));
    // Turned channel by channel: B and G of pixels 4k .. 4k + 3, then R and A.
    I bg01 = _mm256_unpacklo_epi32(p0, p1), ra01 = _mm256_unpackhi_epi32(p0, p1);
    I bg23 = _mm256_unpacklo_epi32(p2, p3), ra23 = _mm256_unpackhi_epi32(p2, p3);
    *b = _mm256_unpacklo_epi64(bg01, bg23);
    *g = _mm256_unpackhi_epi64(bg01, bg23);
    *r = _mm256_unpacklo_epi64(ra01, ra23);
    *a = _mm256_unpackhi_epi64(ra01, ra23);
  }
  // Per lane, the lane of `v` that `offsets` names (0 .. 7): its low three bits.
  [[gnu::always_inline]] static I PickLanes(I v, I offsets) { return _mm256_permutevar8x32_epi32(v, offsets); }
  // Bits `shift` .. `shift` + 7 of each lane (shift 0, 8, 16 or 24), in one operation.
  template <int shift>
  [[gnu::always_inline]] static I ByteAt(I v) {
    if constexpr (shift == 0) return _mm256_and_si256(v, _mm256_set1_epi32(0xFF));
    if constexpr (shift == 24) return _mm256_srli_epi32(v, 24);
    constexpr char k = shift / 8;
    return _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(_mm_setr_epi8(k, -1, -1, -1, k + 4, -1, -1, -1, k + 8, -1, -1, -1,
                                                                             k + 12, -1, -1, -1)));
  }
  // a x b + c, and c - a x b: the product rounded, then the sum (no FMA here).
  [[gnu::always_inline]] static F MulAdd(F a, F b, F c) { return _mm256_add_ps(_mm256_mul_ps(a, b), c); }
  [[gnu::always_inline]] static F NegMulAdd(F a, F b, F c) { return _mm256_sub_ps(c, _mm256_mul_ps(a, b)); }
  // v less the whole number nearest it (a half to the even one): exact, within -0.5 .. 0.5.
  [[gnu::always_inline]] static F FromNearest(F v) { return _mm256_sub_ps(v, RoundToNearest(v)); }
  // The largest of |a|, |b|, |c| and |d|.
  [[gnu::always_inline]] static F LargestAbs(F a, F b, F c, F d) {
    return _mm256_max_ps(_mm256_max_ps(Abs(a), Abs(b)), _mm256_max_ps(Abs(c), Abs(d)));
  }
  // Whether v > bound in any of `lanes`.
  [[gnu::always_inline]] static bool AnyAbove(F v, float bound, I lanes) {
    return !_mm256_testz_si256(_mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(bound), _CMP_GT_OQ)), lanes);
  }
  // The whole number nearest v (a half to the even one, the processor's own rounding, which
  // the device never changes), for v within int.
  [[gnu::always_inline]] static I NearestInt(F v) { return _mm256_cvtps_epi32(v); }
  // Each lane's B, G, R, A (each 0 .. 255 in a lane of its own) as one pixel's bytes.
  [[gnu::always_inline]] static I PackBytes(I b, I g, I r, I a) {
    // Each 128 bits packed: B of four pixels, then G, R and A of them.
    I bytes = _mm256_packus_epi16(_mm256_packus_epi32(b, g), _mm256_packus_epi32(r, a));
    return _mm256_shuffle_epi8(bytes, _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15)));
  }
  // Each byte of a times the byte of b in its place, over 255, rounded (halves up): for x = a x
  // b (at most 255 x 255, exact in 16 bits) and t = x + 128, (t + t / 256) / 256 is x / 255
  // rounded for every such x (a test checks all of them), every sum below 2^16.
  [[gnu::always_inline]] static I ProductsOfBytes(I a, I b) {
    I zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(128);
    auto products = [&](I x, I y) {
      I t = _mm256_add_epi16(_mm256_mullo_epi16(x, y), half);
      return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
    };
    return _mm256_packus_epi16(products(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero)),
                               products(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero)));
  }
  // Each byte of src blended over dst's by src's alpha a: (s x a + d x (255 - a)) / 255 rounded
  // (halves up), as ProductsOfBytes rounds (the sum at most 255 x 255).
  [[gnu::always_inline]] static I OverByAlpha(I src, I dst) {
    I zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(128), full = _mm256_set1_epi16(255);
    // Each pixel's alpha in the 16-bit lanes of its four bytes, as the unpacking lays them out.
    I alphaLow = _mm256_shuffle_epi8(src, _mm256_broadcastsi128_si256(_mm_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1)));
    I alphaHigh = _mm256_shuffle_epi8(src, _mm256_broadcastsi128_si256(_mm_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1)));
    auto blend = [&](I s, I d, I a) {
      I t = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(s, a), _mm256_mullo_epi16(d, _mm256_sub_epi16(full, a))), half);
      return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
    };
    return _mm256_packus_epi16(blend(_mm256_unpacklo_epi8(src, zero), _mm256_unpacklo_epi8(dst, zero), alphaLow),
                             blend(_mm256_unpackhi_epi8(src, zero), _mm256_unpackhi_epi8(dst, zero), alphaHigh));
  }
  // Byte by byte: the sum saturated at 255, the difference at 0, and the smaller.
  [[gnu::always_inline]] static I AddBytesSaturated(I a, I b) { return _mm256_adds_epu8(a, b); }
  [[gnu::always_inline]] static I SubBytesSaturated(I a, I b) { return _mm256_subs_epu8(a, b); }
  [[gnu::always_inline]] static I MinBytes(I a, I b) { return _mm256_min_epu8(a, b); }
  // The texels of a row `width` wide at columns first, first + 1, ..., each clamped to the row
  // (first within 2^30 of it). Where the row has eight texels, they are the eight from column
  // base = first clamped to 0 .. width - 8, moved into place: a lane's column clamped lies
  // within base .. base + 7 (first < 0: base 0 and the columns 0 .. first + 7; first > width -
  // 8: the columns from width - 8 on; else first + lane itself), so the load stays inside the
  // row.
  [[gnu::always_inline]] static I TexelsClamped(const uint8_t* row, int first, int width) {
    I at = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(_mm256_set1_epi32(first), LaneIndex()), _mm256_setzero_si256()),
                            _mm256_set1_epi32(width - 1));
    if (width < 8) return TexelsAt(row, at);
    int base = first < 0 ? 0 : first > width - 8 ? width - 8 : first;
    I texels = _mm256_loadu_si256((const __m256i*)(const void*)(row + (size_t)base * 4));
    return _mm256_permutevar8x32_epi32(texels, _mm256_sub_epi32(at, _mm256_set1_epi32(base)));
  }
};

}  // namespace

namespace {

template <int kShape>
int ShadeSpan(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last) {
  return SoftSpans<EightLanes, kShape>::ShadeSpan(t, s, row, y, first, last);
}

using SpanFunction = int (*)(const SoftTriangle&, const SoftDrawStates&, uint8_t*, int, int, int);
template <int... kShapes>
constexpr SpanFunction kSpans[] = {ShadeSpan<kShapes>...};

}  // namespace

int ShadeSpanAvx2(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last) {
  static_assert(SOFT_SHAPES == 9);
  return kSpans<0, 1, 2, 3, 4, 5, 6, 7, 8>[s.shape < SOFT_SHAPES ? s.shape : 0](t, s, row, y, first, last);
}

void FilterTexelsAvx2(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* out) {
  SoftSpans<EightLanes, 1>::FilterTexels(t, s, out);
}

void SampleTexelsAvx2(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* out) {
  SoftSpans<EightLanes, 1>::SampleTexels(t, s, out);
}

void StepTexelsAvx2(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* out, int x, int y, int width, int height) {
  SoftSpans<EightLanes, 1>::StepTexels(t, s, out, x, y, width, height);
}
