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
// leave the whole within 8 x 255 x 2^-23. Where the lanes fuse a product and a sum (MulAdd,
// NegMulAdd) they round once where the count above rounds twice, and carry the same gaps. The
// screen and exclusion states' 1 - d x k (k the float nearest 1 / 255 or 2 / 255, d x k at
// most 2 and within 2^-23 of d / 255 or 2 d / 255, rounded once to within -1 .. 1) lies within
// 1.5 x 2^-23 of the exact one, so src x that + d (src at most 255, within 5 x 255 x 2^-23,
// rounded once below 256) lies within (5 + 1.5 + 0.25) x 255 x 2^-23: within the 8 still.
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
  // Screen and exclusion take src x (1 - d x k) + d, k = 1 / 255 or 2 / 255.
  [[gnu::always_inline]] static F Blend(F src, F d, F a) {
    const F inverse = L::Set(1.0f / 255.0f), one = L::Set(1.0f);
    if constexpr (kShape == 2) return L::MinOf(L::MulAdd(src, a, d), L::Set(255.0f));
    if constexpr (kShape == 3) return L::MaxOf(L::NegMulAdd(src, a, d), L::Set(0.0f));
    if constexpr (kShape == 4) return L::Mul(L::Mul(d, src), inverse);
    if constexpr (kShape == 5) return L::MulAdd(src, L::NegMulAdd(d, inverse, one), d);
    if constexpr (kShape == 6) return L::MaxOf(src, d);
    if constexpr (kShape == 7) return L::MinOf(src, d);
    return L::MulAdd(src, L::NegMulAdd(d, L::Set(2.0f / 255.0f), one), d);
  }

  // What a draw's pixels share, worked out once a run: the products' factors (the diffuse
  // colour's bytes, 255 for the add states' colour, each in the half of a lane its sum takes),
  // the solid colour's bytes, and the scales of the products.
  struct Constants {
    I factorB, factorG, factorR, factorA;
    I diffuse;   // the diffuse colour's bytes in every lane
    I solid;     // the solid colour's bytes (the darken states': the texture factor's)
    I ofTexel;   // the bytes of a texel that a white or black diffuse colour keeps (see InBytes)
    F solidB, solidG, solidR;
    F unit, unit255;   // 1 / (255 x weight) and that over 255
    bool point, weighs;
    bool weighsBlack;     // stage 1 weighs the colour against black (see Shade)
    bool lighter;         // the lighten states with a diffuse colour of bytes 0 and 255 (see Lighter)
    I lighterSumsBG, lighterSumsRA;   // its sums' halves whose diffuse byte is 255
    bool inBytes;         // the add, subtract, darken or screen states worked out in bytes at a point (see InBytes)
    bool screenOfWhite;   // the screen states with a white diffuse colour and a black solid one (see Shade)
    // The bytes of a pixel whose source, under the multiply, screen and darken states, may be
    // the sample as it is (see TakeSamples): 255 where the diffuse colour's channel is exactly
    // 1 and its alpha too, else 0.
    I asIs;
    // Stage 0's sampled texels at the run's row (SoftTriangle::gridSampled; the places of column
    // 0 on) and two rows below (asked for ahead), or null: set by the run.
    const uint8_t *sampledRow, *sampledAhead;
  };

  static Constants Prepare(const SoftTriangle& t, const SoftDrawStates& s) {
    Constants k;
    auto byteOf = [&](int shift) { return (int)((t.a.diffuse >> shift) & 0xFF); };
    auto factor = [&](int shift) { return kShape == 2 ? 255 : byteOf(shift); };
    k.factorB = L::SetI(factor(0)), k.factorG = L::SetI(factor(8) << 16), k.factorR = L::SetI(factor(16));
    k.factorA = L::SetI(byteOf(24) << 16);
    k.diffuse = L::SetI((int32_t)t.a.diffuse);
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
      k.lighterSumsBG = L::SetI((int32_t)sums(0)), k.lighterSumsRA = L::SetI((int32_t)sums(16));
    }
    k.solid = L::SetI((int32_t)s.state.textureFactor);
    const bool opaqueDiffuse = (t.a.diffuse >> 24) == 255, white = t.a.diffuse == 0xFFFFFFFFu, black = t.a.diffuse == 0xFF000000u;
    const bool blackSolid = k.weighs && SolidByte(s, 0) == 0 && SolidByte(s, 8) == 0 && SolidByte(s, 16) == 0;
    k.inBytes = (kShape == 2 && opaqueDiffuse) || (kShape == 3 && white) || (kShape == 7 && (white || black)) ||
                (kShape == 5 && ((black && (blackSolid || !k.weighs)) || (white && !k.weighs)));
    k.ofTexel = L::SetI(black ? (int32_t)0xFF000000 : -1);
    k.screenOfWhite = kShape == 5 && white && blackSolid;
    k.weighsBlack = blackSolid;
    k.asIs = L::SetI(t.gridExactDiffuse && opaqueDiffuse ? (int32_t)t.a.diffuse : 0);
    k.sampledRow = k.sampledAhead = nullptr;
    return k;
  }

  // Under the lighten states sampled at a point each channel's exact result times 255 is the
  // larger of t x d / 255 (t the texel's byte, d the diffuse colour's, alpha too) and the
  // destination's byte D. As 255 is odd, t x d / 255 lies at least 1 / 510 from every half
  // between bytes, more than the float pipeline's gap (18.75 x 255 x 2^-23, below 1 / 1700),
  // and where it is larger than D it is so by 1 / 255 at least: so the float pipeline's byte is
  // the larger of D and t x d / 255 rounded, which every channel of every pixel takes.
  // Sampled linearly with a diffuse colour whose every byte is 0 or 255 (as the scene draws a
  // layer in that mode at full opacity, white, or a mode that keeps its states, with opaque
  // black) the source of a channel whose diffuse byte is 255 is stage 0's sample itself (times
  // exactly 1, saturated: as it is), and that of a channel whose byte is 0 is 0 (the sample
  // times 0); each channel's result is the larger of it and the destination, times 255,
  // rounded. With the sums of the channels whose diffuse byte is 0 taken as 0: where a
  // channel's eighths sum does not lie on a half (sum mod 64 = 32), the sample times 255 lies
  // within 2^-15 of sum / 64 (see SoftSpans::ShadeOpaque), so its byte is sum / 64 rounded, and
  // the larger of the two is the larger byte: where the source is the larger it rounds to its
  // byte, which is then at least the destination's, and else the result is the destination's
  // byte, at least the source's. Where a sum lies on a half, k + 1/2 bytes, the source's byte b
  // (the float pipeline's sample, times 255, rounded: OpaqueHalvesExactly) is k or k + 1, and
  // the result is again the larger of b and the destination's byte d: where d <= k the source
  // (times 255 within 2^-15 of k + 1/2) is the larger and gives b, at least d; where d >= k + 1
  // the destination (d / 255, which times 255 rounds to d) is the larger and gives d, at least
  // b. So only the pixels whose bytes differ from the destination's with the sums rounded up
  // (k + 1) need b; in the others every channel is the destination's. (A zero sum lies on no
  // half.) False, drawing nothing, linearly under another diffuse colour.
  template <class Spans, int kSampling>
  [[gnu::always_inline]] static bool Lighter(const SoftTriangle& t, const SoftDrawStates& s, const Constants& k, I lanes,
                                             const typename Spans::Taps& taps, I dst, I* out) {
    if (kSampling == Spans::kEitherSampling ? k.point : kSampling == Spans::kPointSampling) {
      *out = L::MaxBytes(L::ProductsOfBytes(taps.t00, k.diffuse), dst);
      return true;
    }
    if (!k.lighter) return false;
    I bg, ra;
    Spans::WeighTaps(t, taps, &bg, &ra);
    bg = L::AndI(bg, k.lighterSumsBG), ra = L::AndI(ra, k.lighterSumsRA);
    I rounded = L::RoundedSixtyFourths(bg, ra);
    *out = L::MaxBytes(rounded, dst);
    if (!L::AnySumOnAHalf(bg, ra, lanes)) return true;
    I raised = L::AndI(L::NotEqualI(*out, dst), lanes);
    if (!L::NoneSet(raised, raised)) *out = L::MaxBytes(Spans::OpaqueHalvesExactly(s, t, taps, bg, ra, raised, rounded), dst);
    return true;
  }

  // Sampled at a point, the add states with the diffuse alpha 255, the subtract states with a
  // white diffuse colour, and the darken and screen states with a white or black one (alpha
  // 255; under the screen states with no texture in stage 1, or black and a black one) have a =
  // A / 255 (A the texel's alpha byte) and the colour c = t / 255 (t the texel's byte; 0 under
  // a black diffuse colour), so each channel's exact result times 255 is, with D the
  // destination's byte: add min(t x A / 255 + D, 255), subtract max(D - t x A / 255, 0)
  // (alpha's t being A), darken min((t x A + k x (255 - A)) / 255, D) with k the texture
  // factor's byte (alpha's min(A, D)), screen D + c x (255 - D) (alpha's c being A / 255; stage
  // 1 leaves c as it is, or weighs 0 against 0). Each
  // quotient is a whole number of 255ths, at least 1 / 510 from every half between bytes,
  // farther than the float pipeline's gap (below 1 / 1700), so the float pipeline's byte is
  // that quotient rounded, plus or less D whole (saturating at whole bytes), or the smaller of
  // it and D (where it is the smaller it is so by 1 / 255 at least): every channel of every
  // pixel takes it. False, drawing nothing, elsewhere.
  template <class Spans, int kSampling>
  [[gnu::always_inline]] static bool InBytes(const Constants& k, const typename Spans::Taps& taps, I dst, I* out) {
    bool point = kSampling == Spans::kEitherSampling ? k.point : kSampling == Spans::kPointSampling;
    if (!point || !k.inBytes) return false;
    const I alpha = L::SetI((int32_t)0xFF000000);
    if constexpr (kShape == 7) {
      const I colour = L::SetI(0x00FFFFFF);
      I source = L::OrI(L::AndI(L::OverByAlpha(L::AndI(taps.t00, k.ofTexel), k.solid), colour), L::AndI(taps.t00, alpha));
      *out = L::MinBytes(source, dst);
    } else if constexpr (kShape == 5) {
      *out = L::AddBytesSaturated(dst, L::ProductsOfBytes(L::AndI(taps.t00, k.ofTexel), L::SubI(L::SetI(-1), dst)));
    } else {
      I weighed = L::OverByAlpha(taps.t00, L::SetI(0));
      *out = kShape == 2 ? L::AddBytesSaturated(weighed, dst) : L::SubBytesSaturated(dst, weighed);
    }
    return true;
  }

  // The unsure channels (`unsure`, of `out` over `dst`) whose result is the source sample as it
  // is, taken from stage 0's sampled texels at the group's places (`places`, which the float
  // pipeline samples as SampleTexels does); true where no channel is left unsure. With the
  // diffuse colour's channel and alpha exactly 1 (gridExactDiffuse: the float pipeline's
  // diffuse colour is the corners' own) the stages give, for alpha, the sample times 1: the
  // sample. For a colour channel, where all four texels are opaque the alpha is the lerps of
  // ones, 1 exactly, and stage 1 weighs the sample times 1 against a solid colour (or itself)
  // times 1 - 1 = 0, adding +0: the sample again; saturated, as it is. Then the blend gives:
  // - darken, the smaller of the source and the destination: a destination byte D gives a
  //   whole result, which is sure, so an unsure channel has the source the smaller, by half a
  //   byte less the margin at least, more than the float pipeline's gap: the source.
  // - multiply, the source times 0 plus the destination times the source: at D = 255 the
  //   destination is 1 exactly, so +0 plus the source: the source.
  // - screen, the source times 1 - the destination plus the destination: at D = 0, the source
  //   times 1 plus 0: the source.
  // Its byte is the sample's, saturated, times 255, rounded: the sampled texel's.
  template <class Spans>
  [[gnu::always_inline]] static bool TakeSamples(const Constants& k, const typename Spans::Taps& taps, I dst,
                                                 SoftSampledPlaces places, typename Spans::Unsure* unsure, I* out) {
    const I alpha = L::SetI((int32_t)0xFF000000), all = L::SetI(-1);
    I opaque = L::EqualI(L::AndI(L::AndI(L::AndI(taps.t00, taps.t10), L::AndI(taps.t01, taps.t11)), alpha), alpha);
    I bytes = L::AndI(k.asIs, L::SelectI(opaque, all, alpha));
    if constexpr (kShape == 4) bytes = L::AndI(bytes, dst);
    if constexpr (kShape == 5) bytes = L::AndI(bytes, L::SubI(all, dst));
    I taken = L::SetI(0), left = L::SetI(0);
    auto take = [&](int c, int32_t channel) {
      const I m = L::SetI(channel);
      I lanes = L::AndI((*unsure)[c], L::EqualI(L::AndI(bytes, m), m));
      taken = L::OrI(taken, L::AndI(lanes, m));
      (*unsure)[c] = L::AndI((*unsure)[c], L::SubI(all, lanes));
      left = L::OrI(left, (*unsure)[c]);
    };
    take(0, 0xFF), take(1, 0xFF00), take(2, 0xFF0000), take(3, (int32_t)0xFF000000);
    if (!L::NoneSet(taken, taken))
      *out = L::OrI(L::AndI(*out, L::SubI(all, taken)), L::AndI(L::TexelRun(places.bytes, 0, places.count), taken));
    return L::NoneSet(left, left);
  }

  // The lanes' pixels of row y from column x on over `dst`, from the taps of stage 0's texture,
  // with stage 0's sampled texels at their places where `places` has them.
  template <class Spans, int kSampling>
  [[gnu::always_inline]] static I Shade(const SoftTriangle& t, const SoftDrawStates& s, const Constants& k, int y, int x,
                                        I lanes, const typename Spans::Taps& taps, I dst, SoftSampledPlaces places) {
    if constexpr (kShape == 6) {
      I out;
      if (Lighter<Spans, kSampling>(t, s, k, lanes, taps, dst, &out)) return out;
    }
    if constexpr (kShape == 2 || kShape == 3 || kShape == 5 || kShape == 7) {
      I out;
      if (InBytes<Spans, kSampling>(k, taps, dst, &out)) return out;
    }
    I bg, ra;
    const bool point = Spans::template SumsOfTaps<kSampling>(t, s.filter[0], taps, &bg, &ra);
    // A channel's sum times its factor, the other half of the lane times 0.
    auto times = [](I sums, I factor) { return L::ToF(L::MulAddPairs(sums, factor)); };
    F vb, vg, vr, va;
    if (kShape == 5 && point && k.screenOfWhite) {
      // Under the screen states with a white diffuse colour and a black solid one, sampled at a
      // point, c1 = t / 255 x A / 255 (t the texel's byte, A its alpha), so each channel's exact
      // result times 255 is t x A x (255 - D) / 65025 + D, D the destination's byte (alpha's
      // t x A being A x 255). t x A x (255 - D) is a whole number below 2^24, exact as a float;
      // its product by the float nearest 1 / 65025 (within 2^-24 of it relatively) plus D,
      // fused or not, rounded below 256, lies within 255 x 2^-24 + 2 x 2^-17 of the exact
      // result, within the 8 x 255 x 2^-23 counted above.
      I alphaLow = L::template Shr<16>(ra), alphaHigh = L::AndI(ra, L::SetI((int32_t)0xFFFF0000));
      auto channel = [&](I sums, I alpha, F d) {
        return L::MulAdd(L::Mul(times(sums, alpha), L::Sub(L::Set(255.0f), d)), L::Set(1.0f / 65025.0f), d);
      };
      vb = channel(bg, alphaLow, L::ToF(L::template ByteAt<0>(dst)));
      vg = channel(bg, alphaHigh, L::ToF(L::template ByteAt<8>(dst)));
      vr = channel(ra, alphaLow, L::ToF(L::template ByteAt<16>(dst)));
      va = channel(ra, L::SetI(255 << 16), L::ToF(L::template ByteAt<24>(dst)));
    } else {
      F alphaProduct = times(ra, k.factorA);
      F alpha255 = L::Mul(alphaProduct, k.unit);
      F a = L::Mul(alphaProduct, k.unit255);
      // A colour channel times 255 as stage 1 leaves it, from its product.
      auto colour = [&](F product, F solid) {
        // Against black the solid's term is 0 x (1 - a) = +0, and a product plus +0, fused or
        // not, is the product rounded once: the same float without the term.
        if (k.weighsBlack) return L::Mul(product, L::Mul(a, k.unit));
        if (k.weighs) return L::MulAdd(product, L::Mul(a, k.unit), L::Mul(solid, L::Sub(L::Set(1.0f), a)));
        return L::Mul(product, k.unit);
      };
      vb = Blend(colour(times(bg, k.factorB), k.solidB), L::ToF(L::template ByteAt<0>(dst)), a);
      vg = Blend(colour(times(bg, k.factorG), k.solidG), L::ToF(L::template ByteAt<8>(dst)), a);
      vr = Blend(colour(times(ra, k.factorR), k.solidR), L::ToF(L::template ByteAt<16>(dst)), a);
      va = Blend(alpha255, L::ToF(L::template ByteAt<24>(dst)), a);
    }
    // Only where a channel lies within the grid margin of a half is it worked out again.
    I out;
    if (P::SureOnGrid(vb, vg, vr, va, lanes, &out)) return out;
    typename Spans::Unsure unsure = Spans::UnsureOf(vb, vg, vr, va, lanes);
    if constexpr (kShape == 4 || kShape == 5 || kShape == 7)
      if (places.bytes && TakeSamples<Spans>(k, taps, dst, places, &unsure, &out)) return out;
    return Spans::ShadeUnsureExactly(t, s, y, x, dst, taps, unsure, out);
  }
};

}  // namespace
