// The software GPU device's add, subtract, multiply, screen, lighten, darken and exclusion
// states on the texel grid, worked out from the texels' integer sums in a few products per
// channel in place of the float stages and blend. Included by platform/gpu_soft_local.h.
#pragma once

#include <cstdint>

namespace {

// The pixels of a triangle on the texel grid whose places move on by one texel a pixel, under
// the known shapes 2 .. 8 (SoftKnownShape): lanes L, shape kShape. Besides the operations
// SoftSpans reads, the lane record has MaxBytes (byte by byte, the larger) and WidenBytes
// (each pixel's bytes as 16-bit halves, B | G << 16 and R | A << 16).
//
// With the texels weighed in 64ths (Spans::WeighTaps) each channel of stage 0's sample is
// exactly sum / (64 x 255) (at a point: the texel's byte / 255), the diffuse colour's channels
// are bytes d / 255 (the grid asks the corners' to be one colour), the solid colour stage 1
// reads is a byte k / 255 (the texture's, or the texture factor's under the darken states),
// and the destination's channels are bytes D / 255. In exact arithmetic, with a = the sample's
// alpha times the diffuse alpha (the current alpha after stage 0), c = its colour channel
// times the diffuse one (the sample's own under the add states) and, where stage 1 weighs by
// the current alpha, c1 = c x a + k / 255 x (1 - a) (without a texture in stage 1 under the
// multiply and screen states the stage weighs c against itself: c x a + c x (1 - a) = c; else
// c1 = c), each channel's result times 255 is, with src = 255 c1 for a colour channel and
// 255 a for alpha, and D the destination's byte:
//   add       min(src x a + D, 255)          multiply   D x src / 255
//   subtract  max(D - src x a, 0)            screen     src x (255 - D) / 255 + D
//   lighten   max(src, D)                    darken     min(src, D)
//   exclusion src + D - 2 x src x D / 255
// (the saturation is only reached where written: every other result lies within 0 .. 255).
//
// How far the float pipeline's result lies from the exact one, in units of 2^-23 before the
// product by 255: its sample is within 1.75 units of the exact one, its diffuse colour within
// 1.25 (see ShadedOnGrid), the solid colour and the destination within half a unit (each a
// correctly rounded quotient of a byte by 255). Each of its operations works on values within
// 0 .. 1 (a sum within 0 .. 2 only where it saturates it) and adds half a unit of rounding,
// one for a sum beyond 1; a product of values within 0 .. 1 carries at most the sum of its
// inputs' gaps; a difference, a minimum or a maximum at most the sum or the larger. The
// longest chain is the screen states' without a texture in stage 1: c 3.5 units, a 3.5,
// 1 - a 4, c x a 7.5, c x (1 - a) 8, c1 16, 1 - the destination 1, c1 times that 17.5, the
// destination added 18.5; the product by 255, rounded to half of 2^-16 at most, adds a
// quarter unit times 255: 18.75 x 255 x 2^-23 in all. (With a solid colour k x (1 - a) is 5
// and c1 13; the multiply states' chain ends at 17.5 at most, every other one sooner.)
// How far the result worked out here lies from the exact one: each sum times a byte is a whole
// number below 2^23, exact as a float; its product by the float nearest 1 / (64 x 255) (1 /
// 255 at a point; or those over 255, or a times them) is within 2.5 x 2^-23 of it relatively;
// c1 within 5 x 2^-23 x 255 (the product, 1 - a times the byte k and the sum); and the last
// operations (a product by the destination's byte and one by the float nearest 1 / 255 or
// 2 / 255, within 2^-24 of it relatively, and sums below 512 rounded to half of 2^-15 at most)
// leave the whole within 8 x 255 x 2^-23.
// So where the result here lies at least the grid margin (2^-10 = 32.1 x 255 x 2^-23, more
// than (18.75 + 8) x 255 x 2^-23) from a half between bytes, the float pipeline's result lies
// on the same side of that half and rounds to the same byte; the channels nearer a half are
// drawn by the float pipeline.
template <class L, int kShape>
struct SoftGridBlend {
  using F = typename L::F;
  using I = typename L::I;
  using P = SoftPipeline<L, kShape>;

  // Whether the shape's draws are worked out here: shapes 2 .. 8. (On the grid stage 1's
  // texture is solid or none.)
  static constexpr bool kTakes = kShape >= 2 && kShape < SOFT_SHAPES;

  // Whether stage 1 weighs the colour by the current alpha against a solid colour.
  static bool WeighsByAlpha(const SoftDrawStates& s) {
    return kShape == 7 || ((kShape == 4 || kShape == 5) && s.texture[1].texels != nullptr);
  }

  // Byte `shift` of the solid colour stage 1 weighs the colour against.
  static int SolidByte(const SoftDrawStates& s, int shift) {
    if constexpr (kShape == 7) return (int)((s.state.textureFactor >> shift) & 0xFF);
    const SoftColour& k = s.texture[1].colour;
    float v = shift == 0 ? k.b : shift == 8 ? k.g : shift == 16 ? k.r : k.a;
    return (int)(v * 255.0f + 0.5f);   // a byte / 255, times 255, is the byte within 2^-16
  }

  // The result of one channel times 255 (see above) from src and the destination's byte d.
  [[gnu::always_inline]] static F Blend(F src, F d, F a) {
    const F inverse = L::Set(1.0f / 255.0f);
    if constexpr (kShape == 2) return L::MinOf(L::Add(L::Mul(src, a), d), L::Set(255.0f));
    if constexpr (kShape == 3) return L::MaxOf(L::Sub(d, L::Mul(src, a)), L::Set(0.0f));
    if constexpr (kShape == 4) return L::Mul(L::Mul(d, src), inverse);
    if constexpr (kShape == 5) return L::Add(L::Mul(src, L::Mul(L::Sub(L::Set(255.0f), d), inverse)), d);
    if constexpr (kShape == 6) return L::MaxOf(src, d);
    if constexpr (kShape == 7) return L::MinOf(src, d);
    return L::Add(L::Add(src, d), L::Mul(L::Mul(src, d), L::Set(-2.0f / 255.0f)));
  }

  // What a draw's pixels share, worked out once a run: the products' factors (the diffuse
  // colour's bytes, 255 for the add states' colour, each in the half of a lane its sum takes),
  // the solid colour's bytes, and the scales of the products.
  struct Constants {
    I factorB, factorG, factorR, factorA;
    F solidB, solidG, solidR;
    F unit, unit255;   // 1 / (255 x weight) and that over 255
    bool point, weighs;
    bool lighter;   // the lighten states with a diffuse colour of bytes 0 and 255 (see Lighter)
    I lighterBytes, lighterSumsBG, lighterSumsRA;   // its bytes, and the sums' halves whose byte is 255
  };

  static Constants Prepare(const SoftTriangle& t, const SoftDrawStates& s) {
    Constants k;
    auto byteOf = [&](int shift) { return (int)((t.a.diffuse >> shift) & 0xFF); };
    auto factor = [&](int shift) { return kShape == 2 ? 255 : byteOf(shift); };
    k.factorB = L::SetI(factor(0)), k.factorG = L::SetI(factor(8) << 16), k.factorR = L::SetI(factor(16));
    k.factorA = L::SetI(byteOf(24) << 16);
    k.weighs = WeighsByAlpha(s);
    k.solidB = L::Set(k.weighs ? (float)SolidByte(s, 0) : 0.0f);
    k.solidG = L::Set(k.weighs ? (float)SolidByte(s, 8) : 0.0f);
    k.solidR = L::Set(k.weighs ? (float)SolidByte(s, 16) : 0.0f);
    // Each channel's sample times 255 x weight: the texel's bytes at a point (weight 1), the
    // eighths sums linearly (64).
    k.point = s.filter[0] == PLAT_FILTER_POINT;
    const float weight = k.point ? 1.0f : 64.0f;
    k.unit = L::Set(1.0f / (weight * 255.0f));
    k.unit255 = L::Set(1.0f / (weight * 255.0f * 255.0f));
    k.lighter = kShape == 6 && t.gridExactDiffuse;
    if (k.lighter) {
      auto sums = [&](int shift) { return (byteOf(shift) ? 0xFFFFu : 0u) | (byteOf(shift + 8) ? 0xFFFF0000u : 0u); };
      k.lighterBytes = L::SetI((int32_t)t.a.diffuse);
      k.lighterSumsBG = L::SetI((int32_t)sums(0)), k.lighterSumsRA = L::SetI((int32_t)sums(16));
    }
    return k;
  }

  // Under the lighten states with a diffuse colour whose every byte is 0 or 255 (as the scene
  // draws a layer in that mode at full opacity, white, or a mode that keeps its states, with
  // opaque black) the source of a channel whose diffuse byte is 255 is stage 0's sample itself
  // (times exactly 1, saturated: as it is), and that of a channel whose byte is 0 is 0 (the
  // sample times 0); each channel's result is the larger of it and the destination, times 255,
  // rounded. At a point the sample is the texel: the result is the larger byte, the
  // destination's where the diffuse byte is 0. Linearly, with the sums of the channels whose
  // diffuse byte is 0 taken as 0: where a channel's eighths sum does not lie on a half (sum mod
  // 64 = 32), the sample times 255 lies within 2^-15 of sum / 64 (see SoftSpans::ShadeOpaque),
  // so its byte is sum / 64 rounded, and the larger of the two is the larger byte: where the
  // source is the larger it rounds to its byte, which is then at least the destination's, and
  // else the result is the destination's byte, at least the source's. Where a sum lies on a
  // half, k + 1/2 bytes, the source's byte b (the float pipeline's sample, times 255, rounded:
  // OpaqueHalvesExactly) is k or k + 1, and the result is again the larger of b and the
  // destination's byte d: where d <= k the source (times 255 within 2^-15 of k + 1/2) is the
  // larger and gives b, at least d; where d >= k + 1 the destination (d / 255, which times 255
  // rounds to d) is the larger and gives d, at least b. So only the pixels whose bytes differ
  // from the destination's with the sums rounded up (k + 1) need b; in the others every channel
  // is the destination's. (A zero sum lies on no half.)
  template <class Spans>
  [[gnu::always_inline]] static I Lighter(const SoftTriangle& t, const SoftDrawStates& s, const Constants& k, I lanes,
                                          const typename Spans::Taps& taps, I dst) {
    if (k.point) return L::MaxBytes(L::AndI(taps.t00, k.lighterBytes), dst);
    I bg, ra;
    Spans::WeighTaps(t, taps, &bg, &ra);
    bg = L::AndI(bg, k.lighterSumsBG), ra = L::AndI(ra, k.lighterSumsRA);
    I rounded = L::RoundedSixtyFourths(bg, ra), out = L::MaxBytes(rounded, dst);
    if (!L::AnySumOnAHalf(bg, ra, lanes)) return out;
    I raised = L::AndI(L::NotEqualI(out, dst), lanes);
    if (L::NoneSet(raised, raised)) return out;
    return L::MaxBytes(Spans::OpaqueHalvesExactly(s, t, taps, bg, ra, raised, rounded), dst);
  }

  // The lanes' pixels of row y from column x on over `dst`, from the taps of stage 0's texture.
  template <class Spans>
  [[gnu::always_inline]] static I Shade(const SoftTriangle& t, const SoftDrawStates& s, const Constants& k, int y, int x,
                                        I lanes, const typename Spans::Taps& taps, I dst) {
    if constexpr (kShape == 6) {
      if (k.lighter) return Lighter<Spans>(t, s, k, lanes, taps, dst);
    }
    I bg, ra;
    if (k.point) L::WidenBytes(taps.t00, &bg, &ra);
    else Spans::WeighTaps(t, taps, &bg, &ra);
    // A channel's sum times its factor, the other half of the lane times 0.
    auto times = [](I sums, I factor) { return L::ToF(L::MulAddPairs(sums, factor)); };
    F alphaProduct = times(ra, k.factorA);
    F alpha255 = L::Mul(alphaProduct, k.unit);
    F a = L::Mul(alphaProduct, k.unit255);
    F keep = L::Sub(L::Set(1.0f), a), unitA = L::Mul(a, k.unit);
    // A colour channel times 255 as stage 1 leaves it, from its product.
    auto colour = [&](F product, F solid) {
      if (k.weighs) return L::Add(L::Mul(product, unitA), L::Mul(solid, keep));
      return L::Mul(product, k.unit);
    };
    I byte = L::SetI(0xFF);
    auto destination = [&](I shifted) { return L::ToF(L::AndI(shifted, byte)); };
    F vb = Blend(colour(times(bg, k.factorB), k.solidB), destination(dst), a);
    F vg = Blend(colour(times(bg, k.factorG), k.solidG), destination(L::template Shr<8>(dst)), a);
    F vr = Blend(colour(times(ra, k.factorR), k.solidR), destination(L::template Shr<16>(dst)), a);
    F va = Blend(alpha255, L::ToF(L::template Shr<24>(dst)), a);
    // The bytes nearest, and how far the farthest channel lies from its byte: only where that
    // is within the grid margin of a half is a channel worked out again.
    F nb = L::RoundToNearest(vb), ng = L::RoundToNearest(vg), nr = L::RoundToNearest(vr), na = L::RoundToNearest(va);
    auto away = [](F v, F nearest) { return L::Abs(L::Sub(v, nearest)); };
    F farthest = L::MaxOf(L::MaxOf(away(vb, nb), away(vg, ng)), L::MaxOf(away(vr, nr), away(va, na)));
    I out = P::Pack(L::Trunc(nb), L::Trunc(ng), L::Trunc(nr), L::Trunc(na));
    const F unsureFrom = L::Set(0.5f - SOFT_GRID_MARGIN);
    auto unsureOf = [&](F distance) { return L::AndI(L::ToMaskI(L::Greater(distance, unsureFrom)), lanes); };
    I anyUnsure = unsureOf(farthest);
    if (!L::NoneSet(anyUnsure, anyUnsure)) {
      typename Spans::Unsure unsure{{unsureOf(away(vb, nb)), unsureOf(away(vg, ng)), unsureOf(away(vr, nr)), unsureOf(away(va, na))}};
      out = Spans::ShadeUnsureExactly(t, s, y, x, dst, taps, unsure, out);
    }
    return out;
  }
};

}  // namespace
