// The software GPU device's pixel pipeline, written once for any lane width: a run of pixels of
// one row of a triangle through the texture stages or an effect pass and the blend state. Each
// lane does the same single-precision operations in the same order as every other width, so
// one pixel comes out the same whichever width drew it. Included by platform/gpu_soft.cpp
// (one lane) and platform/gpu_soft_avx2.cpp (eight), each with its record of lane operations;
// nothing here may be shared between the two (plain code in an unnamed namespace only).
#pragma once

#include <cstdint>

#include "platform/gpu.h"

// A texture as a draw reads it; the texels stay in place until the queued draws have run.
struct SoftColour {
  float b, g, r, a;
};

struct SoftTextureView {
  const uint8_t* texels;   // B, G, R, A rows, packed; null: no texture
  int width, height;
  bool solid;              // every texel is `colour`
  SoftColour colour;
};

// The states a queued draw was made under: the device's when the draw was asked for.
struct SoftDrawStates {
  SoftTextureView texture[2];
  uint8_t filter[2];   // mag filter per stage
  PlatGpuDrawState state;
  PlatGpuEffect effect;
  SoftColour factor;   // the texture factor as a colour
  bool onePixelAtATime;  // the draw reads its own target: each pixel may read the one before
  bool readsDiffuse;     // the texture stages read the diffuse colour (else it is not worked out)
  uint8_t shape;         // the known shape of `state` (SoftShapeOf), 0 for none
};

// A triangle ready to draw: counter-clockwise, its box clipped to the target, the edges it owns
// by the top-left rule, and the diffuse colours of its corners.
struct SoftTriangle {
  PlatGpuVertex a, b, c;
  double area;
  // 1 / area where the area is a power of two: then w x (1 / area) is exactly w / area, and the
  // weights take a product in place of a quotient. 0 for any other area.
  double exactInverseArea;
  int x0, x1, y0, y1;
  bool ownBC, ownCA, ownAB;
  SoftColour da, db, dc;
  uint32_t states;   // index into the queue's states
  // A triangle on the texel grid (PrepareGrid in platform/gpu_soft.cpp): along each axis
  // (x, y) the place in stage 0's texture that the float pipeline works out for pixel p, in
  // texels (less one half, sampled linearly), is exactly gridStart + p x gridStep. Where that
  // step is one texel a pixel on both axes and the linear fractions are whole eighths
  // (gridEighths), pixel x, y samples texel column x + gridColumn and row y + gridRow (each
  // clamped to the texture) and, linearly, the next column and row, with the bilinear weights
  // gridWeights in 64ths (top left, top right, bottom left, bottom right) made of the eighths
  // of the next column and row, gridEighthsOfNext.
  // gridKeepsUnderClear: where stage 0's texels all have alpha 0, every pixel keeps the bytes
  // below it.
  // gridExactDiffuse: no stage reads the diffuse colour, or each of its channels is 0 or 255.
  // gridOpaqueNormal: the normal states (shape 1) with no texture in stage 1, where a pixel
  // whose texels are all opaque is the bilinear sample over the destination at the texture
  // factor's alpha, worked out in integers (SoftSpans::ShadeOpaque).
  // gridFractions4096: every pixel's place along each axis is a whole number of 4096ths of a
  // texel.
  // gridFiltered: where the draw is one of gridOpaqueNormal at the texture factor's alpha 255,
  // the pixels it gives for stage 0's places: sampled at a point, the texels themselves;
  // linearly, the texels filtered at this grid's eighths (SoftSpans::FilterTexels), where the
  // texture has them. Else null. Owned by the texture, unchanged until the queued draws have run.
  // gridStepped: where the draw's places move on by other than one texel a pixel, in whole
  // 4096ths (ShadeSteppedPixels), under the normal states at the texture factor's alpha 255
  // sampled linearly (as gridFiltered), its pixels kept from a draw at the same places
  // (SoftSpans::StepTexels): pixel x, y at gridStepped + ((y - gridKeptY) x gridKeptPitch + x -
  // gridKeptX) x 4, for every pixel the triangle draws; else null. Owned as gridFiltered.
  // gridSampled: under the multiply, screen, lighten and darken states sampled linearly, stage
  // 0's texels sampled at this grid's eighths as the float pipeline samples them, in bytes
  // (SoftSpans::SampleTexels), where the texture has them; else null. Owned as gridFiltered.
  bool grid, gridEighths, gridKeepsUnderClear, gridExactDiffuse, gridOpaqueNormal, gridFractions4096;
  const uint8_t* gridFiltered;
  const uint8_t* gridSampled;
  const uint8_t* gridStepped;
  int gridKeptX, gridKeptY, gridKeptPitch;
  double gridStart[2], gridStep[2];
  int gridColumn, gridRow;
  uint8_t gridEighthsOfNext[2];   // the fractions of the weights, along x and y
  uint8_t gridWeights[4];
};

// Pixels first .. last of row y inside the triangle, drawn into `row` (the target's row y) eight
// at a time; returns the first column it left to the caller (none: last + 1). Only where the
// processor has AVX2. Defined in platform/gpu_soft_avx2.cpp.
int ShadeSpanAvx2(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last);
// The same sixteen at a time, where the processor has AVX-512 F, BW and DQ. Defined in
// platform/gpu_soft_avx512.cpp.
int ShadeSpanAvx512(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last);

// Stage 0's texels filtered for a draw on the texel grid (see SoftSpans::FilterTexels), into
// `out` (width x height pixels): sixteen or eight at a time, where the processor has AVX-512 F,
// BW and DQ, or AVX2. Defined in platform/gpu_soft_avx512.cpp and platform/gpu_soft_avx2.cpp.
void FilterTexelsAvx512(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* out);
void FilterTexelsAvx2(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* out);
// Stage 0's texels sampled as the float pipeline samples them for a draw on the texel grid (see
// SoftSpans::SampleTexels), into `out` (width x height pixels), likewise.
void SampleTexelsAvx512(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* out);
void SampleTexelsAvx2(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* out);
// The pixels a triangle whose places move on by other than one texel a pixel gives over the box
// of `width` x `height` pixels from column x, row y on (see SoftSpans::StepTexels), into `out`,
// likewise.
void StepTexelsAvx512(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* out, int x, int y, int width, int height);
void StepTexelsAvx2(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* out, int x, int y, int width, int height);

// The bytes of stage 0's sampled texels (SoftTriangle::gridSampled) at the places of a group's
// `count` pixels, or null where the triangle has none or the places are not all inside the
// texture.
struct SoftSampledPlaces {
  const uint8_t* bytes;
  int count;
};

// A filtered place whose four texels are neither all opaque nor all clear, drawn from the taps:
// its alpha is neither 255 (opaque places) nor 0 (clear ones).
constexpr uint32_t SOFT_FILTERED_MIXED = 0x01000000;

// How far from a half a blend result times 255 must lie for a pixel drawn on the texel grid
// to take the byte it rounds to: twice the gap the float pipeline's roundings can open (see
// SoftPipeline::ShadedOnGrid). Closer results are worked out by the float pipeline.
constexpr float SOFT_GRID_MARGIN = 1.0f / 1024.0f;

namespace {

// A byte as a channel value, byte / 255, without a division: b x 257 / 65536 is exact in a
// float, and the rest of the quotient, b / (255 x 65536), taken as b times the float nearest
// it, moves the sum to the correctly rounded quotient for every byte (a test checks all 256).
// The lanes do these two products and the sum in this order.
constexpr float SOFT_UNIT_HIGH = 0x1.01p-8f, SOFT_UNIT_LOW = 0x1.010102p-24f;
inline float SoftUnitOfByte(int b) {
  float f = (float)b;
  return f * SOFT_UNIT_HIGH + f * SOFT_UNIT_LOW;
}

// Stage and blend states that the GPU scene draws with layer after layer (one per blend mode
// with states of its own; the texture factor aside). A draw under one of them runs a pipeline
// built for it, whose branches on the states are settled when it is compiled: the same
// operations, fewer decisions. Shape 0 reads the draw's own states.
constexpr int SOFT_SHAPES = 9;
constexpr PlatGpuStage SoftStage(uint8_t c, uint8_t c1, uint8_t c2, uint8_t a, uint8_t a1, uint8_t a2) {
  return PlatGpuStage{c, c1, c2, a, a1, a2};
}
constexpr PlatGpuDrawState SoftKnownShape(int shape) {
  constexpr PlatGpuStage off = SoftStage(PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_DISABLE,
                                         PLAT_TA_TEXTURE, PLAT_TA_CURRENT);
  constexpr PlatGpuStage texDiffuse = SoftStage(PLAT_TOP_MODULATE, PLAT_TA_TEXTURE, PLAT_TA_DIFFUSE, PLAT_TOP_MODULATE,
                                                PLAT_TA_TEXTURE, PLAT_TA_DIFFUSE);
  constexpr PlatGpuStage diffuseTex = SoftStage(PLAT_TOP_MODULATE, PLAT_TA_DIFFUSE, PLAT_TA_TEXTURE, PLAT_TOP_MODULATE,
                                                PLAT_TA_DIFFUSE, PLAT_TA_TEXTURE);
  constexpr PlatGpuStage blendTex = SoftStage(PLAT_TOP_BLENDCURRENTALPHA, PLAT_TA_CURRENT, PLAT_TA_TEXTURE,
                                              PLAT_TOP_SELECTARG1, PLAT_TA_CURRENT, PLAT_TA_TEXTURE);
  switch (shape) {
    case 1:
      return {{SoftStage(PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_MODULATE, PLAT_TA_TEXTURE, PLAT_TA_TFACTOR),
               SoftStage(PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_TFACTOR)},
              0, PLAT_BLEND_SRCALPHA, PLAT_BLEND_INVSRCALPHA, PLAT_BLENDOP_ADD};
    case 2:
      return {{SoftStage(PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_MODULATE, PLAT_TA_TEXTURE, PLAT_TA_DIFFUSE), off},
              0, PLAT_BLEND_SRCALPHA, PLAT_BLEND_ONE, PLAT_BLENDOP_ADD};
    case 3: return {{diffuseTex, off}, 0, PLAT_BLEND_SRCALPHA, PLAT_BLEND_ONE, PLAT_BLENDOP_REVSUBTRACT};
    case 4: return {{diffuseTex, blendTex}, 0, PLAT_BLEND_ZERO, PLAT_BLEND_SRCCOLOR, PLAT_BLENDOP_ADD};
    case 5: return {{texDiffuse, blendTex}, 0, PLAT_BLEND_INVDESTCOLOR, PLAT_BLEND_ONE, PLAT_BLENDOP_ADD};
    case 6: return {{texDiffuse, off}, 0, PLAT_BLEND_ONE, PLAT_BLEND_ONE, PLAT_BLENDOP_MAX};
    case 7:
      return {{texDiffuse, SoftStage(PLAT_TOP_BLENDCURRENTALPHA, PLAT_TA_CURRENT, PLAT_TA_TFACTOR, PLAT_TOP_SELECTARG1,
                                     PLAT_TA_CURRENT, PLAT_TA_TFACTOR)},
              0, PLAT_BLEND_ONE, PLAT_BLEND_ONE, PLAT_BLENDOP_MIN};
    case 8: return {{texDiffuse, off}, 0, PLAT_BLEND_INVDESTCOLOR, PLAT_BLEND_INVSRCCOLOR, PLAT_BLENDOP_ADD};
    default: return {};
  }
}

// The known shape a draw's states have, or 0.
inline int SoftShapeOf(const PlatGpuDrawState& s) {
  auto same = [](const PlatGpuStage& a, const PlatGpuStage& b) {
    return a.colourOp == b.colourOp && a.colourArg1 == b.colourArg1 && a.colourArg2 == b.colourArg2 &&
           a.alphaOp == b.alphaOp && a.alphaArg1 == b.alphaArg1 && a.alphaArg2 == b.alphaArg2;
  };
  for (int shape = 1; shape < SOFT_SHAPES; shape++) {
    PlatGpuDrawState k = SoftKnownShape(shape);
    if (same(s.stage[0], k.stage[0]) && same(s.stage[1], k.stage[1]) && s.srcBlend == k.srcBlend &&
        s.destBlend == k.destBlend && s.blendOp == k.blendOp)
      return shape;
  }
  return 0;
}

// The pipeline over lanes L: L::F single-precision lanes, L::I 32-bit integer lanes, L::D
// double-precision lanes, L::N pixels at a time; under the states of known shape kShape.
template <class L, int kShape>
struct SoftPipeline {
  using F = typename L::F;
  using I = typename L::I;
  using D = typename L::D;

  struct C {
    F b, g, r, a;
  };

  [[gnu::always_inline]] static C Broadcast(const SoftColour& c) { return {L::Set(c.b), L::Set(c.g), L::Set(c.r), L::Set(c.a)}; }

  // Bits `shift` .. `shift` + 7 of each lane as a channel value, byte / 255.
  template <int shift>
  [[gnu::always_inline]] static F Channel(I packed) {
    return L::UnitOfByte(L::And(L::template Shr<shift>(packed), L::SetI(0xFF)));
  }
  // The same within a unit in the last place (byte x the float nearest 1 / 255).
  template <int shift>
  [[gnu::always_inline]] static F ChannelNear(I packed) {
    return L::Mul(L::ToF(L::And(L::template Shr<shift>(packed), L::SetI(0xFF))), L::Set(1.0f / 255.0f));
  }

  // (int)floor(t): values outside int give INT_MIN as the conversion does.
  [[gnu::always_inline]] static I FloorToInt(F t) {
    I i = L::Trunc(t);
    I down = L::AndI(L::ToMaskI(L::Greater(L::ToF(i), t)), L::NotEqualI(i, L::SetI(INT32_MIN)));
    return L::SubI(i, L::AndI(down, L::SetI(1)));
  }

  // The texels at x, y, each clamped to the texture, as they are stored.
  [[gnu::always_inline]] static I TexelBytes(const SoftTextureView& t, I x, I y) {
    x = L::MinI(L::MaxI(x, L::SetI(0)), L::SetI(t.width - 1));
    y = L::MinI(L::MaxI(y, L::SetI(0)), L::SetI(t.height - 1));
    return L::Gather(t.texels, L::AddI(L::MulI(y, L::SetI(t.width)), x));
  }

  [[gnu::always_inline]] static C Texel(const SoftTextureView& t, I x, I y) {
    I texel = TexelBytes(t, x, y);
    return {Channel<0>(texel), Channel<8>(texel), Channel<16>(texel), Channel<24>(texel)};
  }

  [[gnu::always_inline]] static F LerpOne(F a, F b, F f) { return L::Add(a, L::Mul(L::Sub(b, a), f)); }
  [[gnu::always_inline]] static C Lerp(const C& a, const C& b, F f) {
    return {LerpOne(a.b, b.b, f), LerpOne(a.g, b.g, f), LerpOne(a.r, b.r, f), LerpOne(a.a, b.a, f)};
  }

  // Clamp addressing in both directions; texel centres lie at (i + 0.5) / size.
  [[gnu::always_inline]] static C Sample(const SoftTextureView& t, F u, F v, uint8_t filter) {
    F tx = L::Mul(u, L::Set((float)t.width)), ty = L::Mul(v, L::Set((float)t.height));
    if (filter == PLAT_FILTER_POINT) return Texel(t, FloorToInt(tx), FloorToInt(ty));
    tx = L::Sub(tx, L::Set(0.5f));
    ty = L::Sub(ty, L::Set(0.5f));
    I x0 = FloorToInt(tx), y0 = FloorToInt(ty);
    return Bilinear(t, x0, L::Sub(tx, L::ToF(x0)), y0, L::Sub(ty, L::ToF(y0)));
  }

  // Texels x0, y0 and the next column and row, weighed by the fractions fx, fy.
  [[gnu::always_inline]] static C Bilinear(const SoftTextureView& t, I x0, F fx, I y0, F fy) {
    I x1 = L::AddI(x0, L::SetI(1)), y1 = L::AddI(y0, L::SetI(1));
    C top = Lerp(Texel(t, x0, y0), Texel(t, x1, y0), fx);
    C bottom = Lerp(Texel(t, x0, y1), Texel(t, x1, y1), fx);
    return Lerp(top, bottom, fy);
  }

  // v below 0 becomes 0, above 1 becomes 1; NaN and zeros of either sign stay as they are.
  [[gnu::always_inline]] static F Saturate(F v) { return L::Clamp01(v); }
  [[gnu::always_inline]] static C SaturateAll(const C& c) { return {Saturate(c.b), Saturate(c.g), Saturate(c.r), Saturate(c.a)}; }

  [[gnu::always_inline]] static const C& StageArg(uint8_t arg, const C& texture, bool hasTexture, const C& diffuse,
                                                  const C& current, const C& factor) {
    switch (arg) {
      case PLAT_TA_TEXTURE: return hasTexture ? texture : current;
      case PLAT_TA_DIFFUSE: return diffuse;
      case PLAT_TA_TFACTOR: return factor;
      default: return current;
    }
  }

  [[gnu::always_inline]] static F StageOp(uint8_t op, F a1, F a2, F currentAlpha) {
    switch (op) {
      case PLAT_TOP_SELECTARG1: return a1;
      case PLAT_TOP_MODULATE: return L::Mul(a1, a2);
      case PLAT_TOP_BLENDCURRENTALPHA: return L::Add(L::Mul(a1, currentAlpha), L::Mul(a2, L::Sub(L::Set(1.0f), currentAlpha)));
      default: return a1;
    }
  }

  // Stage i of the draw's states, and its blend: constants of the pipeline for a known shape,
  // so that its branches on them are settled when it is compiled.
  template <int i>
  [[gnu::always_inline]] static PlatGpuStage StageOf(const SoftDrawStates& s) {
    if constexpr (kShape == 0) {
      return s.state.stage[i];
    } else {
      constexpr PlatGpuStage known = SoftKnownShape(kShape).stage[i];
      return known;
    }
  }
  struct Blend {
    uint8_t src, dst, op;
  };
  [[gnu::always_inline]] static Blend BlendOf(const SoftDrawStates& s) {
    if constexpr (kShape == 0) {
      return {s.state.srcBlend, s.state.destBlend, s.state.blendOp};
    } else {
      constexpr PlatGpuDrawState k = SoftKnownShape(kShape);
      constexpr Blend known{k.srcBlend, k.destBlend, k.blendOp};
      return known;
    }
  }

  // Texture stage i over `current`; false when it is disabled, which ends the stages.
  template <int i>
  [[gnu::always_inline]] static bool RunStage(const SoftDrawStates& s, const C& diffuse, const C& tex, const C& factor, C* current) {
    const PlatGpuStage st = StageOf<i>(s);
    if (st.colourOp == PLAT_TOP_DISABLE) return false;
    bool has = s.texture[i].texels != nullptr;
    // A later stage that selects its input leaves it as it is: the input is saturated already.
    auto input = [&](uint8_t arg) { return arg == PLAT_TA_CURRENT || (arg == PLAT_TA_TEXTURE && !has); };
    if (i > 0 && st.colourOp == PLAT_TOP_SELECTARG1 && input(st.colourArg1) &&
        (st.alphaOp == PLAT_TOP_DISABLE || (st.alphaOp == PLAT_TOP_SELECTARG1 && input(st.alphaArg1))))
      return true;
    const C& c1 = StageArg(st.colourArg1, tex, has, diffuse, *current, factor);
    const C& c2 = StageArg(st.colourArg2, tex, has, diffuse, *current, factor);
    C next;
    next.b = StageOp(st.colourOp, c1.b, c2.b, current->a);
    next.g = StageOp(st.colourOp, c1.g, c2.g, current->a);
    next.r = StageOp(st.colourOp, c1.r, c2.r, current->a);
    if (st.alphaOp == PLAT_TOP_DISABLE) {
      next.a = current->a;
    } else {
      const C& a1 = StageArg(st.alphaArg1, tex, has, diffuse, *current, factor);
      const C& a2 = StageArg(st.alphaArg2, tex, has, diffuse, *current, factor);
      next.a = StageOp(st.alphaOp, a1.a, a2.a, current->a);
    }
    *current = SaturateAll(next);
    return true;
  }

  // The texture stages, stage i's texture (when it has one) read as samples[i].
  [[gnu::always_inline]] static C RunStages(const SoftDrawStates& s, const C& diffuse, const C* samples) {
    C current = diffuse;
    C factor = Broadcast(s.factor);
    if (RunStage<0>(s, diffuse, samples[0], factor, &current)) RunStage<1>(s, diffuse, samples[1], factor, &current);
    return current;
  }

  [[gnu::always_inline]] static C EffectSample(const SoftDrawStates& s, int stage, F u, F v) {
    const SoftTextureView& t = s.texture[stage];
    if (t.texels) return Sample(t, u, v, PLAT_FILTER_LINEAR);
    return {L::Set(0.0f), L::Set(0.0f), L::Set(0.0f), L::Set(0.0f)};
  }

  [[gnu::always_inline]] static C RunEffect(const SoftDrawStates& s, F u, F v) {
    const PlatGpuEffect& e = s.effect;
    C s1 = EffectSample(s, 0, u, v);
    C s2 = EffectSample(s, 1, u, v);
    if (e.pass == PLAT_GPU_PASS_CROSSFADE) {
      C c = Lerp(s1, s2, L::Set(e.fade));
      c.a = L::Mul(c.a, L::Set(e.alphaValue));
      return SaturateAll(c);
    }
    F rule = Saturate(L::Mul(L::Sub(L::Set(e.fade), L::Mul(L::Set(0.5f), s2.r)), L::Set(e.fade2)));
    s1.a = L::Mul(s1.a, L::Mul(rule, L::Set(e.alphaValue)));
    return SaturateAll(s1);
  }

  [[gnu::always_inline]] static F Factor(uint8_t f, F src, F srcAlpha, F dst) {
    switch (f) {
      case PLAT_BLEND_ZERO: return L::Set(0.0f);
      case PLAT_BLEND_ONE: return L::Set(1.0f);
      case PLAT_BLEND_SRCALPHA: return srcAlpha;
      case PLAT_BLEND_INVSRCALPHA: return L::Sub(L::Set(1.0f), srcAlpha);
      case PLAT_BLEND_SRCCOLOR: return src;
      case PLAT_BLEND_INVSRCCOLOR: return L::Sub(L::Set(1.0f), src);
      case PLAT_BLEND_DESTCOLOR: return dst;
      default: return L::Sub(L::Set(1.0f), dst);
    }
  }

  // lround of the saturated value times 255, halves away from zero: v - trunc(v) is exact, so
  // comparing it with one half decides as lround does (NaN gives 0, as lround's INT_MIN).
  [[gnu::always_inline]] static I RoundToByte(F v) {
    I i = L::Trunc(v);
    I up = L::ToMaskI(L::GreaterEqual(L::Sub(v, L::ToF(i)), L::Set(0.5f)));
    return L::AndI(L::SubI(i, up), L::SetI(0xFF));
  }

  // The blend of one channel, saturated and times 255: the byte it rounds to is the result.
  [[gnu::always_inline]] static F BlendValue(const Blend& b, F src, F srcAlpha, F dst) {
    F out;
    switch (b.op) {
      case PLAT_BLENDOP_MIN: out = L::MinOf(src, dst); break;
      case PLAT_BLENDOP_MAX: out = L::MaxOf(src, dst); break;
      case PLAT_BLENDOP_REVSUBTRACT:
        out = L::Sub(L::Mul(dst, Factor(b.dst, src, srcAlpha, dst)), L::Mul(src, Factor(b.src, src, srcAlpha, dst)));
        break;
      default:
        out = L::Add(L::Mul(src, Factor(b.src, src, srcAlpha, dst)), L::Mul(dst, Factor(b.dst, src, srcAlpha, dst)));
        break;
    }
    return L::Mul(Saturate(out), L::Set(255.0f));
  }

  // The barycentric weight of the corner facing edge p -> q at the lanes' columns: the edge
  // function (q.x - p.x)(y - p.y) - (q.y - p.y)(x - p.x) in double precision, over the area.
  [[gnu::always_inline]] static F Weight(const SoftTriangle& t, const PlatGpuVertex& p, const PlatGpuVertex& q, int y, D x) {
    double rowTerm = (double(q.x) - p.x) * (double(y) - p.y);
    D w = L::SubD(L::SetD(rowTerm), L::MulD(L::SetD(double(q.y) - p.y), L::SubD(x, L::SetD(p.x))));
    if (t.exactInverseArea != 0.0) return L::ProductToFloat(w, t.exactInverseArea);
    return L::QuotientToFloat(w, t.area);
  }

  [[gnu::always_inline]] static F Mix(float a, float b, float c, F l0, F l1, F l2) {
    return L::Add(L::Add(L::Mul(L::Set(a), l0), L::Mul(L::Set(b), l1)), L::Mul(L::Set(c), l2));
  }

  // The first `count` of the lanes' pixels (all of them, or the end of a run) of row y from
  // column x on, into `pixels` (the target at column x). Lanes past the count work on the
  // texels their places clamp to, and their results are dropped.
  [[gnu::always_inline]] static void ShadePixels(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* pixels, int y,
                                                 int x, int count) {
    L::StorePixels(pixels, count, Shaded(t, s, L::LoadPixels(pixels, count), y, x));
  }

  // The lanes' pixels of row y from column x on, over `dst`.
  [[gnu::always_inline]] static I Shaded(const SoftTriangle& t, const SoftDrawStates& s, I dst, int y, int x) {
    D columns = L::Columns(x);
    F l0 = Weight(t, t.b, t.c, y, columns), l1 = Weight(t, t.c, t.a, y, columns), l2 = Weight(t, t.a, t.b, y, columns);
    F u = Mix(t.a.u, t.b.u, t.c.u, l0, l1, l2), v = Mix(t.a.v, t.b.v, t.c.v, l0, l1, l2);
    C diffuse = Diffuse(t, s, l0, l1, l2);
    if (s.effect.pass != PLAT_GPU_NO_PASS) return Blended(s, RunEffect(s, u, v), dst);
    C samples[2] = {Broadcast({0, 0, 0, 0}), Broadcast({0, 0, 0, 0})};
    if (StageOf<0>(s).colourOp != PLAT_TOP_DISABLE && s.texture[0].texels) samples[0] = Sample(s.texture[0], u, v, s.filter[0]);
    if (StageOf<0>(s).colourOp != PLAT_TOP_DISABLE && StageOf<1>(s).colourOp != PLAT_TOP_DISABLE && s.texture[1].texels)
      samples[1] = Sample(s.texture[1], u, v, s.filter[1]);
    return Blended(s, RunStages(s, diffuse, samples), dst);
  }

  // The diffuse colour at barycentric weights l0, l1, l2 (0 where no stage reads it).
  [[gnu::always_inline]] static C Diffuse(const SoftTriangle& t, const SoftDrawStates& s, F l0, F l1, F l2) {
    if (!s.readsDiffuse) return Broadcast({0, 0, 0, 0});
    return {Mix(t.da.b, t.db.b, t.dc.b, l0, l1, l2), Mix(t.da.g, t.db.g, t.dc.g, l0, l1, l2),
            Mix(t.da.r, t.db.r, t.dc.r, l0, l1, l2), Mix(t.da.a, t.db.a, t.dc.a, l0, l1, l2)};
  }

  // The diffuse colour of the lanes' pixels of row y from column x on, as the float pipeline
  // works it out (on the texel grid, the corners' one where it is exact).
  [[gnu::noinline]] static C DiffuseAt(const SoftTriangle& t, const SoftDrawStates& s, int y, int x) {
    if (t.gridExactDiffuse) return GridDiffuse(t, s);
    D columns = L::Columns(x);
    return Diffuse(t, s, Weight(t, t.b, t.c, y, columns), Weight(t, t.c, t.a, y, columns), Weight(t, t.a, t.b, y, columns));
  }

  // The source colour `c` blended over `dst` and rounded to bytes.
  [[gnu::always_inline]] static I Blended(const SoftDrawStates& s, const C& c, I dst) {
    const Blend state = BlendOf(s);
    I b = RoundToByte(BlendValue(state, c.b, c.a, Channel<0>(dst)));
    I g = RoundToByte(BlendValue(state, c.g, c.a, Channel<8>(dst)));
    I r = RoundToByte(BlendValue(state, c.r, c.a, Channel<16>(dst)));
    I a = RoundToByte(BlendValue(state, c.a, c.a, Channel<24>(dst)));
    return Pack(b, g, r, a);
  }

  // The diffuse colour of a pixel of a triangle on the texel grid worked out from its corners'
  // one. The float pipeline's interpolation gives it exactly where each channel is 0 or 1: the
  // weights are exact and sum to 1 exactly (gridExactDiffuse).
  [[gnu::always_inline]] static C GridDiffuse(const SoftTriangle& t, const SoftDrawStates& s) {
    if (!s.readsDiffuse) return Broadcast({0, 0, 0, 0});
    return Broadcast(t.da);
  }

  // A triangle on the texel grid with `sample` and `diffuse` the float pipeline's own sample of
  // stage 0's texture and diffuse colour: the float pipeline's pixels, as every input of the
  // stages and the blend is the one it has.
  [[gnu::noinline]] static I ShadedOnGridExactly(const SoftTriangle& t, const SoftDrawStates& s, I dst, C sample, C diffuse) {
    const C samples[2] = {sample, Broadcast(s.texture[1].colour)};
    return Blended(s, RunStages(s, diffuse, samples), dst);
  }

  [[gnu::always_inline]] static I Pack(I b, I g, I r, I a) {
    return L::OrI(L::OrI(b, L::template Shl<8>(g)), L::OrI(L::template Shl<16>(r), L::template Shl<24>(a)));
  }

  // The byte nearest v (0 .. 255); *unsure gets the lanes (of `lanes`) where v lies within the
  // grid margin of a half between bytes.
  [[gnu::always_inline]] static I NearestByte(F v, I lanes, I* unsure) {
    *unsure = UnsureOnGrid(v, lanes);
    return L::NearestInt(v);
  }

  // The lanes (of `lanes`) where v lies within the grid margin of a half between bytes.
  [[gnu::always_inline]] static I UnsureOnGrid(F v, I lanes) {
    return L::AndI(L::ToMaskI(L::Greater(L::Abs(L::FromNearest(v)), L::Set(0.5f - SOFT_GRID_MARGIN))), lanes);
  }

  // The bytes nearest the channels vb, vg, vr, va (each 0 .. 255 where it is sure) as pixels,
  // into *out; true where every channel of every one of `lanes` lies farther than the grid
  // margin from a half between bytes (each then takes the byte it rounds to), else false
  // (UnsureOnGrid tells which are not). The channels' distances from their nearest whole
  // numbers are tested at once, the farthest of them against the margin.
  [[gnu::always_inline]] static bool SureOnGrid(F vb, F vg, F vr, F va, I lanes, I* out) {
    F farthest = L::LargestAbs(L::FromNearest(vb), L::FromNearest(vg), L::FromNearest(vr), L::FromNearest(va));
    *out = L::PackBytes(L::NearestInt(vb), L::NearestInt(vg), L::NearestInt(vr), L::NearestInt(va));
    return !L::AnyAbove(farthest, 0.5f - SOFT_GRID_MARGIN, lanes);
  }

  // A triangle on the texel grid: the lanes' pixels of row y from column x on, where `sample`
  // is stage 0's texture at them in exact arithmetic (rounded once) and the diffuse colour is
  // the corners' one; unsure[0 .. 3] get the lanes (of `lanes`) whose B, G, R or A is not sure. The float pipeline's bilinear sample is off from the exact one by at most
  // 1.75 units of 2^-23 (the roundings of its lerps) and its diffuse colour by 1.25 (those of
  // the interpolation, whose weights are exact on the grid); the destination's channels, taken
  // here by a product, differ by half a unit. Each later operation adds at most one unit in the
  // last place to the gap and carries the gaps of its inputs at most added up, so after the
  // longest chain (the multiply states) the blend result differs from the one worked out here
  // by less than 16 x 2^-23, times 255 less than 2^-11. A result times
  // 255 at least the grid margin away from a half rounds to the same byte both ways; the lanes
  // nearer a half must be drawn as the float pipeline draws them. (QuadsOnTheTexelGrid... in
  // tests/gpu/soft_device_test.cpp finds the float pipeline's bytes with margins down to 2^-15
  // and catches 2^-16.)
  [[gnu::always_inline]] static I ShadedOnGrid(const SoftTriangle& t, const SoftDrawStates& s, I dst, const C& sample,
                                              I lanes, I* unsure) {
    const C samples[2] = {sample, Broadcast(s.texture[1].colour)};
    C c = RunStages(s, GridDiffuse(t, s), samples);
    const Blend state = BlendOf(s);
    I b = NearestByte(BlendValue(state, c.b, c.a, ChannelNear<0>(dst)), lanes, &unsure[0]);
    I g = NearestByte(BlendValue(state, c.g, c.a, ChannelNear<8>(dst)), lanes, &unsure[1]);
    I r = NearestByte(BlendValue(state, c.r, c.a, ChannelNear<16>(dst)), lanes, &unsure[2]);
    I a = NearestByte(BlendValue(state, c.a, c.a, ChannelNear<24>(dst)), lanes, &unsure[3]);
    return Pack(b, g, r, a);
  }

  // Channel `shift` of the lanes' pixels `out` with `byte` where `lanes` are set.
  template <int shift>
  [[gnu::always_inline]] static I WithChannel(I out, I byte, I lanes) {
    I cleared = L::AndI(out, L::SetI(~(0xFF << shift)));
    return L::SelectI(lanes, L::OrI(cleared, L::template Shl<shift>(byte)), out);
  }

};


#include "platform/gpu_soft_blends.h"

// Runs of a row of a triangle over lanes L: by the float pipeline, or on the texel grid. The
// lane record adds to the pipeline's operations: N (its width), LaneIndex (0 .. N - 1),
// TexelRun (N side-by-side texels of a row, the first `count` read), TexelsAt (texels of a
// row by column), NoneSet, EqualI, MulAddPairs (per lane, its low 16-bit half times the other's
// low plus high times high, signed), RoundedSixtyFourths, AnySumOnAHalf, WeighTexels (the eighths sums of four texels per channel, B | G << 16
// and R | A << 16 per lane, in lane order), and the double lanes' StepsD (base + lane x step),
// FloorD, WholeToInt and ToFloat; and for the grid's sure results ByteAt (one byte of each
// lane), MulAdd and NegMulAdd (a product and a sum, fused where the lanes can), FromNearest (v
// less its nearest whole number), LargestAbs, AnyAbove, NearestInt, PackBytes (four channels' lanes
// as pixels), ProductsOfBytes and OverByAlpha (bytes times bytes over 255, rounded) and TexelsClamped (side-by-side texels of a row, each column clamped to it).
template <class L, int kShape>
struct SoftSpans {
  using P = SoftPipeline<L, kShape>;
  using F = typename L::F;
  using I = typename L::I;
  using D = typename L::D;
  using C = typename P::C;

  static void ShadeRun(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last) {
    int x = first;
    for (; x + L::N - 1 <= last; x += L::N) P::ShadePixels(t, s, row + (size_t)x * 4, y, x, L::N);
    if (x <= last) P::ShadePixels(t, s, row + (size_t)x * 4, y, x, last - x + 1);
  }

  // Stage 0's texels at side-by-side pixels of a triangle on the texel grid, moving on by one
  // texel a pixel (the first `count` of them; the texels of the others are not read and are
  // 0): at a point the texel in t00, linearly also the next column's and the next row's.
  // Places outside the texture read its nearest texel, as the float pipeline's clamp does.
  struct Taps {
    I t00, t10, t01, t11;
  };
  // The lanes of each channel (B, G, R, A) not sure on the texel grid. Passed by value to the
  // out-of-line paths, as are the taps, so that a group that needs none of them keeps its
  // lanes in registers.
  struct Unsure {
    I c[4];
    I& operator[](int i) { return c[i]; }
    const I& operator[](int i) const { return c[i]; }
  };

  // The lanes (of `lanes`) of each channel whose result times 255 (b, g, r, a) is not sure.
  [[gnu::always_inline]] static Unsure UnsureOf(F b, F g, F r, F a, I lanes) {
    return {{P::UnsureOnGrid(b, lanes), P::UnsureOnGrid(g, lanes), P::UnsureOnGrid(r, lanes), P::UnsureOnGrid(a, lanes)}};
  }

  // What the taps of one row of pixels share, worked out once a row: the two rows of texels
  // they read (clamped to the texture), the texel column of pixel 0, the row of texels two on
  // (none past the texture), whose start the cache is asked for ahead of row y + 1, and the
  // columns from which a whole group's texels lie inside the texture (`interiorFrom` ..
  // `interiorTo`). Kept in locals, as stores to the target could otherwise be taken to change
  // the triangle.
  struct TapRows {
    const uint8_t *top, *bottom, *ahead;
    int column, width, interiorFrom, interiorTo;
    bool linear;
  };

  [[gnu::always_inline]] static TapRows RowsOfTaps(const SoftTriangle& t, const SoftTextureView& tex, uint8_t filter, int y) {
    auto clampRow = [&](int r) { return r < 0 ? 0 : r >= tex.height ? tex.height - 1 : r; };
    auto rowAt = [&](int r) { return tex.texels + (size_t)r * (size_t)tex.width * 4; };
    int ahead = y + t.gridRow + 2;
    bool linear = filter != PLAT_FILTER_POINT;
    return {rowAt(clampRow(y + t.gridRow)), rowAt(clampRow(y + t.gridRow + 1)),
            ahead >= 0 && ahead < tex.height ? rowAt(ahead) : nullptr, t.gridColumn, tex.width, -t.gridColumn,
            tex.width - L::N - (linear ? 1 : 0) - t.gridColumn, linear};
  }

  // Whether the `count` pixels from column x on read texels inside the texture only.
  [[gnu::always_inline]] static bool TapsInside(const TapRows& rows, int x, int count) {
    int column = x + rows.column;
    return column >= 0 && column + count - 1 + (rows.linear ? 1 : 0) <= rows.width - 1;
  }

  // How stage 0 of a run is sampled where that is known when the code is compiled, so that a
  // group takes no branch on it: kEitherSampling reads the draw's filter.
  enum Sampling { kEitherSampling, kPointSampling, kLinearSampling };
  template <int kSampling>
  [[gnu::always_inline]] static bool PointSampled(uint8_t filter) {
    if constexpr (kSampling == kEitherSampling) return filter == PLAT_FILTER_POINT;
    return kSampling == kPointSampling;
  }

  template <int kSampling = kEitherSampling>
  [[gnu::always_inline]] static Taps GridTaps(const TapRows& rows, int x, int count, bool inside) {
    int column = x + rows.column;
    // The texels of a row from `column` + `step` on, clamped to the row.
    auto texels = [&](const uint8_t* row, int step) {
      if (inside) return L::TexelRun(row, column + step, count);
      return L::TexelsClamped(row, column + step, rows.width);
    };
    if (kSampling == kPointSampling || (kSampling == kEitherSampling && !rows.linear)) {
      I texel = texels(rows.top, 0);
      return {texel, texel, texel, texel};
    }
    return {texels(rows.top, 0), texels(rows.top, 1), texels(rows.bottom, 0), texels(rows.bottom, 1)};
  }

  // Asks the cache for the texels that row y + 1 will read first below those of row y, from
  // column x on (clamped to the texture): a row's taps are the rows y and y + 1 of the texture
  // on the grid, and each row of pixels starts a new row of texels, which the processor would
  // otherwise fetch only when the loads miss.
  [[gnu::always_inline]] static void PrefetchTexelsTwoRowsOn(const TapRows& rows, int x, bool inside) {
    if (!rows.ahead) return;
    int c = x + rows.column;
    if (!inside) c = c < 0 ? 0 : c >= rows.width ? rows.width - 1 : c;
    const uint8_t* p = rows.ahead + (size_t)c * 4;
    __builtin_prefetch(p);
    __builtin_prefetch(p + L::N * 4 - 1);
  }

  // The eighths sums of the taps per channel (B | G << 16 and R | A << 16 per lane): each the
  // exact bilinear sample times 64 x 255.
  [[gnu::always_inline]] static void WeighTaps(const SoftTriangle& t, const Taps& taps, I* bg, I* ra) {
    const uint8_t* w = t.gridWeights;
    L::WeighTexels(taps.t00, taps.t10, taps.t01, taps.t11, (uint16_t)(w[0] | w[1] << 8), (uint16_t)(w[2] | w[3] << 8), bg, ra);
  }

  // The taps' sums per channel (B | G << 16 and R | A << 16 per lane), each the exact sample
  // times 255 x its weight: at a point (true returned) the texel's bytes, weight 1; linearly
  // the eighths sums, weight 64.
  template <int kSampling = kEitherSampling>
  [[gnu::always_inline]] static bool SumsOfTaps(const SoftTriangle& t, uint8_t filter, const Taps& taps, I* bg, I* ra) {
    if (PointSampled<kSampling>(filter)) {
      L::WidenBytes(taps.t00, bg, ra);
      return true;
    }
    WeighTaps(t, taps, bg, ra);
    return false;
  }

  // Stage 0's texture at the taps: the texel, sampled at a point; else per channel the four
  // texels weighted in 64ths, over 64 x 255.
  [[gnu::always_inline]] static C GridSample(const SoftTriangle& t, uint8_t filter, const Taps& taps) {
    if (filter == PLAT_FILTER_POINT)
      return {P::template Channel<0>(taps.t00), P::template Channel<8>(taps.t00), P::template Channel<16>(taps.t00),
              P::template Channel<24>(taps.t00)};
    I bg, ra;
    WeighTaps(t, taps, &bg, &ra);
    I low = L::SetI(0xFFFF);
    F scale = L::Set(1.0f / (64.0f * 255.0f));
    auto unit = [&](I v) { return L::Mul(L::ToF(v), scale); };
    return {unit(L::AndI(bg, low)), unit(L::template Shr<16>(bg)), unit(L::AndI(ra, low)), unit(L::template Shr<16>(ra))};
  }

  // Channel `shift` of stage 0's texture at the taps as the float pipeline samples it: each
  // texel a byte / 255, lerped as its Bilinear lerps them (at a point: the texel).
  template <int shift>
  [[gnu::always_inline]] static F GridChannelExactly(const SoftTriangle& t, uint8_t filter, const Taps& taps) {
    if (filter == PLAT_FILTER_POINT) return P::template Channel<shift>(taps.t00);
    F fx = L::Set(t.gridEighthsOfNext[0] / 8.0f), fy = L::Set(t.gridEighthsOfNext[1] / 8.0f);
    F top = P::LerpOne(P::template Channel<shift>(taps.t00), P::template Channel<shift>(taps.t10), fx);
    F bottom = P::LerpOne(P::template Channel<shift>(taps.t01), P::template Channel<shift>(taps.t11), fx);
    return P::LerpOne(top, bottom, fy);
  }

  // One channel (bits `shift` on) of the pixels of a triangle on the texel grid under the
  // normal states (shape 1) where every texel read has alpha 255 and the texture factor's alpha
  // is 255, with no texture in stage 1, as the float pipeline draws it. Its source alpha is 1
  // exactly there (the lerps of ones are one, times one), so the blend is the sample times 1
  // plus the destination times 0, which is +0 for every byte: the sample as it is. So the byte
  // is the channel's bilinear sample, saturated (and so saturated again), times 255, rounded.
  template <int shift>
  [[gnu::always_inline]] static I OpaqueChannelExactly(const SoftDrawStates& s, const SoftTriangle& t, const Taps& taps) {
    F sample = P::Saturate(GridChannelExactly<shift>(t, s.filter[0], taps));
    return P::RoundToByte(L::Mul(sample, L::Set(255.0f)));
  }

  // Whether a colour channel's byte reads the current alpha under the draw's states: through a
  // stage that weighs by it or a blend factor of the source alpha. Not under the lighten and
  // exclusion states, whose colour is the sample times the diffuse colour, blended with the
  // destination's colour alone.
  static constexpr bool ColourReadsAlpha() {
    if (kShape == 0) return true;
    constexpr PlatGpuDrawState k = SoftKnownShape(kShape);
    auto byAlpha = [](uint8_t f) { return f == PLAT_BLEND_SRCALPHA || f == PLAT_BLEND_INVSRCALPHA; };
    bool minOrMax = k.blendOp == PLAT_BLENDOP_MIN || k.blendOp == PLAT_BLENDOP_MAX;
    return k.stage[0].colourOp == PLAT_TOP_BLENDCURRENTALPHA || k.stage[1].colourOp == PLAT_TOP_BLENDCURRENTALPHA ||
           (!minOrMax && (byAlpha(k.srcBlend) || byAlpha(k.destBlend)));
  }

  // Channel `shift` (B 0, G 8, R 16, A 24) of the lanes' pixels over `dst` (a triangle on the
  // texel grid) as the float pipeline draws it, from its own sample of that channel, `alpha`
  // its sample of alpha (read only where the shape's colour reads alpha, or for alpha itself)
  // and `diffuse` its diffuse colour. A channel's byte depends on that channel of the sample,
  // the diffuse colour, the texture factor, stage 1's texture and the destination, and on the
  // alpha the stages work out, through no other channel: the stages work channel by channel,
  // weighing by the current alpha at most, and the blend factors are the source alpha or the
  // channel's own source or destination. So the stages and the blend run here with the
  // channel's sample in every colour slot and only the slot asked for is read; the others'
  // operations, unread, are left out when this is compiled.
  template <int shift>
  [[gnu::always_inline]] static I ChannelExactly(const SoftTriangle& t, const SoftDrawStates& s, const Taps& taps,
                                                 const C& diffuse, F alpha, I dst) {
    F sample = shift == 24 ? alpha : GridChannelExactly<shift>(t, s.filter[0], taps);
    const C samples[2] = {{sample, sample, sample, alpha}, P::Broadcast(s.texture[1].colour)};
    C c = P::RunStages(s, diffuse, samples);
    F v = shift == 0 ? c.b : shift == 8 ? c.g : shift == 16 ? c.r : c.a;
    return P::RoundToByte(P::BlendValue(P::BlendOf(s), v, c.a, P::template Channel<shift>(dst)));
  }

  // The lanes `unsure[c]` of channel c of the pixels `out` of row y from column x on (a triangle
  // on the texel grid) as the float pipeline draws them: each channel with unsure lanes on its
  // own (ChannelExactly), alpha's sample taken once where the colour reads it.
  [[gnu::noinline]] static I ShadeUnsureExactly(const SoftTriangle& t, const SoftDrawStates& s, int y, int x, I dst,
                                               Taps taps, Unsure unsure, I out) {
    constexpr bool colourReadsAlpha = ColourReadsAlpha();
    const C diffuse = t.gridExactDiffuse ? P::GridDiffuse(t, s) : P::DiffuseAt(t, s, y, x);
    auto alphaSample = [&] { return GridChannelExactly<24>(t, s.filter[0], taps); };
    const F alpha = colourReadsAlpha ? alphaSample() : L::Set(0.0f);
    if (!L::NoneSet(unsure[0], unsure[0]))
      out = P::template WithChannel<0>(out, ChannelExactly<0>(t, s, taps, diffuse, alpha, dst), unsure[0]);
    if (!L::NoneSet(unsure[1], unsure[1]))
      out = P::template WithChannel<8>(out, ChannelExactly<8>(t, s, taps, diffuse, alpha, dst), unsure[1]);
    if (!L::NoneSet(unsure[2], unsure[2]))
      out = P::template WithChannel<16>(out, ChannelExactly<16>(t, s, taps, diffuse, alpha, dst), unsure[2]);
    if (!L::NoneSet(unsure[3], unsure[3]))
      out = P::template WithChannel<24>(out, ChannelExactly<24>(t, s, taps, diffuse, colourReadsAlpha ? alpha : alphaSample(), dst),
                                        unsure[3]);
    return out;
  }

  // The same pixels where every texel read is opaque; false, drawing nothing, where one is not.
  // The float pipeline's source there is the bilinear sample with alpha f / 255, f the texture
  // factor's alpha byte (the lerps of ones are one, times the factor).
  // At f = 255 the blend is the sample plus the destination times 0, and B, G, R come from the
  // eighths sums: sum / 64 rounded, which is the float pipeline's byte wherever the sum is not a
  // half (sum mod 64 = 32). The float pipeline's sample is within 1.75 units of 2^-23 of the
  // exact one (see ShadedOnGrid), times 255 less than 2^-15 from sum / 64, while a sum that is
  // not a half lies at least 1/64 from the halves between bytes. At a half the channel is worked
  // out by the float pipeline. Point sampling gives the texel as it is: a byte / 255 times 255
  // rounds to the byte (a test checks all 256).
  // Below 255 each channel's exact blend times 255 is (sum x f + 64 x 255 x dst x (255 - f)) /
  // (64 x 255), dst the destination's byte and the alpha's sum 64 x f: a whole numerator below
  // 2^23, one pair product of 16-bit halves. The float pipeline's result lies within 2^-12 of it
  // (the sample's 1.75 units of 2^-23, half a unit for each of f / 255, the destination, 1 -
  // alpha, the two products and their sum, all values within 0 .. 1, times 255; the saturation
  // only moves towards the exact value), and the quotient taken here within 2^-15; so a channel
  // at least the grid margin from a half takes the byte it rounds to, and the others are drawn
  // as the float pipeline draws them.
  [[gnu::always_inline]] static bool ShadeOpaque(const SoftTriangle& t, const SoftDrawStates& s, int y, int x,
                                                 uint8_t* pixels, int count, I lanes, const Taps& taps, I dst) {
    I alpha = L::SetI((int32_t)0xFF000000);
    I all = L::AndI(L::AndI(taps.t00, taps.t10), L::AndI(taps.t01, taps.t11));
    if (!L::NoneSet(L::SubI(L::SetI(-1), all), L::AndI(lanes, alpha))) return false;
    int f = (int)(s.state.textureFactor >> 24);
    if (f < 255) {
      I bg, ra;
      WeighTaps(t, taps, &bg, &ra);
      I weights = L::SetI(f | (255 - f) << 16), low = L::SetI(0xFFFF);
      // Each channel's numerator: its sum in the low half of a lane, 64 x dst in the high half.
      auto channel = [&](I sum, I dst64, I* unsure) {
        F v = L::Mul(L::ToF(L::MulAddPairs(L::OrI(sum, dst64), weights)), L::Set(1.0f / (64.0f * 255.0f)));
        return P::NearestByte(v, lanes, unsure);
      };
      Unsure unsure;
      I b = channel(L::AndI(bg, low), L::template Shl<22>(L::AndI(dst, L::SetI(0xFF))), &unsure[0]);
      I g = channel(L::template Shr<16>(bg), L::template Shl<14>(L::AndI(dst, L::SetI(0xFF00))), &unsure[1]);
      I r = channel(L::AndI(ra, low), L::template Shl<6>(L::AndI(dst, L::SetI(0xFF0000))), &unsure[2]);
      I a = channel(L::SetI(64 * f), L::template Shr<2>(L::AndI(dst, alpha)), &unsure[3]);
      I out = P::Pack(b, g, r, a);
      I anyUnsure = L::OrI(L::OrI(unsure[0], unsure[1]), L::OrI(unsure[2], unsure[3]));
      if (!L::NoneSet(anyUnsure, anyUnsure)) out = OpaqueBlendsExactly(s, t, taps, dst, unsure, out);
      L::StorePixels(pixels, count, out);
      return true;
    }
    if (s.filter[0] == PLAT_FILTER_POINT) {
      L::StorePixels(pixels, count, taps.t00);
      return true;
    }
    L::StorePixels(pixels, count, SampledBytes(t, s, taps, lanes));
    return true;
  }

  // The lanes `unsure[c]` of channel c of the pixels `out` over `dst` whose texels are all
  // opaque, at the texture factor's alpha below 255 (see ShadeOpaque), as the float pipeline
  // draws them: its source there is the channel's sample saturated (stage 1 leaves it as it
  // is) with the texture factor's alpha (the lerps of ones are one, times the factor), blended
  // by the normal states. (A picture's smooth colours put a channel on a half now and then, so
  // in about one group in four at such an opacity.)
  [[gnu::noinline]] static I OpaqueBlendsExactly(const SoftDrawStates& s, const SoftTriangle& t, Taps taps, I dst,
                                                 Unsure unsure, I out) {
    F alpha = L::Set(s.factor.a);
    out = OpaqueBlendChannelExactly<0>(s, t, taps, dst, alpha, unsure[0], out);
    out = OpaqueBlendChannelExactly<8>(s, t, taps, dst, alpha, unsure[1], out);
    out = OpaqueBlendChannelExactly<16>(s, t, taps, dst, alpha, unsure[2], out);
    return OpaqueBlendChannelExactly<24>(s, t, taps, dst, alpha, unsure[3], out);
  }

  template <int shift>
  [[gnu::always_inline]] static I OpaqueBlendChannelExactly(const SoftDrawStates& s, const SoftTriangle& t, const Taps& taps,
                                                            I dst, F alpha, I lanes, I out) {
    if (L::NoneSet(lanes, lanes)) return out;
    F src = shift == 24 ? alpha : P::Saturate(GridChannelExactly<shift>(t, s.filter[0], taps));
    F v = P::BlendValue(P::BlendOf(s), src, alpha, P::template Channel<shift>(dst));
    return P::template WithChannel<shift>(out, P::RoundToByte(v), lanes);
  }

  // The bytes of the float pipeline's samples at the taps, sampled linearly: each channel's sample
  // saturated, times 255, rounded, which is its eighths sum over 64, rounded, where the sum lies
  // on no half, and else the float pipeline's own (OpaqueHalvesExactly: a channel's byte depends
  // on its own texels alone). Where the texels are opaque at the texture factor's alpha 255
  // they are the pixels (see ShadeOpaque; alpha's sum is 64 x 255, its byte 255).
  [[gnu::always_inline]] static I SampledBytes(const SoftTriangle& t, const SoftDrawStates& s, const Taps& taps, I lanes) {
    I bg, ra;
    WeighTaps(t, taps, &bg, &ra);
    I out = L::RoundedSixtyFourths(bg, ra);
    if (!L::AnySumOnAHalf(bg, ra, lanes)) return out;
    return OpaqueHalvesExactly(s, t, taps, bg, ra, lanes, out);
  }

  // Stage 0's texels filtered for the draws of a triangle on the texel grid under the normal
  // states (gridOpaqueNormal) at the texture factor's alpha 255, sampled linearly at the grid's
  // eighths: a pixel of such a draw depends on its four texels alone, not on the pixel below,
  // where they are all opaque (the sample) or all clear (the pixel below, kept). So a texture
  // drawn again and again at the same eighths, as a still layer is frame after frame, keeps its
  // pixels once: at column c and row r of `out` (width x height) the pixel of the place whose
  // texels are c and c + 1 of rows r and r + 1, for every place inside the texture (c < width -
  // 1, r < height - 1): drawn as ShadeOpaque draws it where all four are opaque, 0 where all
  // are clear, SOFT_FILTERED_MIXED where they are neither. The last column and row are not
  // written.
  static void FilterTexels(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* out) {
    const I alpha = L::SetI((int32_t)0xFF000000);
    ForEachPlace(s.texture[0], out, [&](const Taps& taps, I lanes) __attribute__((always_inline)) {
      I all = L::AndI(L::AndI(taps.t00, taps.t10), L::AndI(taps.t01, taps.t11));
      I any = L::OrI(L::OrI(taps.t00, taps.t10), L::OrI(taps.t01, taps.t11));
      I opaque = L::EqualI(L::AndI(all, alpha), alpha), clear = L::EqualI(L::AndI(any, alpha), L::SetI(0));
      I others = L::SelectI(clear, L::SetI(0), L::SetI((int32_t)SOFT_FILTERED_MIXED));
      return L::SelectI(opaque, SampledBytes(t, s, taps, L::AndI(lanes, opaque)), others);
    });
  }

  // Stage 0's texels sampled linearly at the eighths of a triangle on the texel grid as the float
  // pipeline samples them (SampledBytes), at every place inside the texture (ForEachPlace).
  // Under some states a channel's result is that sample as it is (see SoftGridBlend::
  // TakeSamples); a texture drawn again at the same eighths keeps its samples.
  static void SampleTexels(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* out) {
    ForEachPlace(s.texture[0], out, [&](const Taps& taps, I lanes) __attribute__((always_inline)) {
      return SampledBytes(t, s, taps, lanes);
    });
  }

  // The places inside stage 0's texture sampled linearly, group by group from their taps: at
  // column c and row r of `out` (width x height) what `place` (the taps, the lanes) gives for
  // the place whose texels are c and c + 1 of rows r and r + 1 (c < width - 1, r < height - 1).
  // The last column and row are not written.
  template <class Place>
  [[gnu::always_inline]] static void ForEachPlace(const SoftTextureView& tex, uint8_t* out, Place place) {
    for (int r = 0; r + 1 < tex.height; r++) {
      const uint8_t* top = tex.texels + (size_t)r * (size_t)tex.width * 4;
      const uint8_t* bottom = top + (size_t)tex.width * 4;
      uint8_t* pixels = out + (size_t)r * (size_t)tex.width * 4;
      for (int c = 0; c + 1 < tex.width; c += L::N) {
        int count = tex.width - 1 - c < L::N ? tex.width - 1 - c : L::N;
        Taps taps{L::TexelRun(top, c, count), L::TexelRun(top, c + 1, count), L::TexelRun(bottom, c, count),
                  L::TexelRun(bottom, c + 1, count)};
        L::StorePixels(pixels + (size_t)c * 4, count, place(taps, L::CountMask(count)));
      }
    }
  }

  // Kept pixels (`kept`, of places whose texels are all opaque or all clear, those `opaque`
  // the first) of a group of `count` pixels over `pixels`: an opaque place's pixel is its kept
  // one, a clear one keeps the pixel below.
  [[gnu::always_inline]] static void DrawKeptPixels(I kept, I opaque, uint8_t* pixels, int count, I lanes) {
    if (L::NoneSet(L::SubI(L::SetI(-1), opaque), lanes)) L::StorePixels(pixels, count, kept);
    else if (!L::NoneSet(opaque, lanes)) L::StorePixels(pixels, count, L::SelectI(opaque, kept, L::LoadPixels(pixels, count)));
  }

  // Pixels first .. last of row y of a triangle drawn from a copy of stage 0's texels made for
  // its places (`copy`: gridFiltered or gridSampled, width x height pixels): each group whose
  // places lie inside the texture (their texels read unclamped) by `group` (its first column,
  // its count and the copy's bytes at its places), the others from the taps. With kAhead the
  // copy's rows two below are asked for ahead, as the texels' are (PrefetchTexelsTwoRowsOn).
  template <bool kAhead, class Group>
  [[gnu::always_inline]] static void ShadeRunFromCopy(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y,
                                                      int first, int last, const uint8_t* copy, Group group) {
    const SoftTextureView& tex = s.texture[0];
    int next = s.filter[0] == PLAT_FILTER_POINT ? 0 : 1;   // the next column and row read
    int r = y + t.gridRow, column = t.gridColumn, width = tex.width - next;
    if (r < 0 || r + next >= tex.height) return ShadeGridPixels(t, s, row, y, first, last);
    const size_t pitch = (size_t)tex.width * 4;
    const uint8_t* copyRow = copy + (size_t)r * pitch;
    const uint8_t* ahead = kAhead && r + 2 < tex.height ? copyRow + 2 * pitch : nullptr;
    auto inside = [&](int x, int count) __attribute__((always_inline)) {
      const size_t at = (size_t)(x + column) * 4;
      if (ahead) __builtin_prefetch(ahead + at), __builtin_prefetch(ahead + at + (size_t)count * 4 - 1);
      group(x, count, copyRow + at);
    };
    // The whole groups from column -column on whose places lie inside the texture, one loop.
    int x = first, interiorFrom = -column, interiorLast = width - L::N - column;
    if (interiorLast > last - L::N + 1) interiorLast = last - L::N + 1;
    for (; x <= last && x < interiorFrom; x += L::N) ShadeEdgeFromCopy(t, s, row, y, x, last, inside);
    for (; x <= interiorLast; x += L::N) inside(x, L::N);
    for (; x <= last; x += L::N) ShadeEdgeFromCopy(t, s, row, y, x, last, inside);
  }

  // The group of row y from column x on (to `last` at most) of a run drawn from a copy,
  // wherever its places lie: by `inside` where they lie inside the texture, else from the taps.
  template <class Inside>
  [[gnu::noinline]] static void ShadeEdgeFromCopy(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int x, int last,
                                                  const Inside& inside) {
    int count = last - x + 1 < L::N ? last - x + 1 : L::N, c = x + t.gridColumn;
    int width = s.texture[0].width - (s.filter[0] == PLAT_FILTER_POINT ? 0 : 1);
    if (c >= 0 && c + count <= width) inside(x, count);
    else ShadeGridPixels(t, s, row, y, x, x + count - 1);
  }

  // Pixels first .. last of row y of a triangle with filtered texels (gridFiltered): in each
  // group whose places lie inside the texture an opaque place is its filtered pixel, a clear
  // one (alpha 0) keeps the pixel below, and only the places whose texels are neither are
  // worked out from the taps; the other groups wholly from the taps.
  static void ShadeFilteredRun(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last) {
    ShadeRunFromCopy<false>(t, s, row, y, first, last, t.gridFiltered,
                     [&](int x, int count, const uint8_t* filtered)
                         __attribute__((always_inline)) { ShadeFilteredGroup(t, s, row, y, x, count, filtered); });
  }

  // Pixels first .. last of row y of a triangle with sampled texels (gridSampled) under the
  // lighten states with a diffuse colour whose every byte is 0 or 255 (SoftGridBlend::Lighter):
  // each channel is the larger of the destination's byte and the sample's (the sampled texel's
  // byte), 0 where the diffuse byte is 0; the groups whose places lie inside the texture read no
  // texels, and the sampled ones are asked for ahead: drawn once a frame, they are not in the
  // caches.
  static void ShadeLighterRun(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last) {
    const I diffuse = L::SetI((int32_t)t.a.diffuse);
    ShadeRunFromCopy<true>(t, s, row, y, first, last, t.gridSampled,
                           [&](int x, int count, const uint8_t* sampled) __attribute__((always_inline)) {
      uint8_t* pixels = row + (size_t)x * 4;
      L::StorePixels(pixels, count, L::MaxBytes(L::AndI(L::TexelRun(sampled, 0, count), diffuse), L::LoadPixels(pixels, count)));
    });
  }

  // The `count` pixels of row y from column x on of a run with filtered texels, whose places
  // lie inside the texture, `at` the filtered texels at them.
  [[gnu::always_inline]] static void ShadeFilteredGroup(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y,
                                                        int x, int count, const uint8_t* at) {
    I alpha = L::SetI((int32_t)0xFF000000), none = L::SetI(0), all = L::SetI(-1);
    uint8_t* pixels = row + (size_t)x * 4;
    I lanes = L::CountMask(count);
    I filtered = L::TexelRun(at, 0, count);
    I opaque = L::EqualI(L::AndI(filtered, alpha), alpha), clear = L::EqualI(L::AndI(filtered, alpha), none);
    I mixed = L::AndI(L::SubI(all, L::OrI(opaque, clear)), lanes);
    if (L::NoneSet(mixed, mixed)) return DrawKeptPixels(filtered, opaque, pixels, count, lanes);
    // A soft edge: the opaque places' halves are settled in the filtered pixels already.
    I dst = L::LoadPixels(pixels, count);
    TapRows rows = RowsOfTaps(t, s.texture[0], s.filter[0], y);
    Taps taps = GridTaps(rows, x, count, TapsInside(rows, x, count));
    I out = L::SelectI(clear, dst, ShadeNormal(t, s, y, x, mixed, taps, dst));
    L::StorePixels(pixels, count, L::SelectI(opaque, filtered, out));
  }

  // `out` with the channels whose eighths sums (bg, ra) lie on a half (sum mod 64 = 32) in
  // `lanes` as the byte of the float pipeline's sample (OpaqueChannelExactly), which is its
  // pixel's where the source is the sample as it is and the blend leaves it (see ShadeOpaque;
  // the lighten states' larger source, see SoftGridBlend::Lighter). Opaque texels' alpha sum,
  // 64 x 255, lies on no half.
  [[gnu::noinline]] static I OpaqueHalvesExactly(const SoftDrawStates& s, const SoftTriangle& t, Taps taps, I bg,
                                                 I ra, I lanes, I out) {
    const Unsure halves = HalvesOf(bg, ra, lanes);
    const I &halfB = halves[0], &halfG = halves[1], &halfR = halves[2], &halfA = halves[3];
    if (!L::NoneSet(halfB, halfB)) out = P::template WithChannel<0>(out, OpaqueChannelExactly<0>(s, t, taps), halfB);
    if (!L::NoneSet(halfG, halfG)) out = P::template WithChannel<8>(out, OpaqueChannelExactly<8>(s, t, taps), halfG);
    if (!L::NoneSet(halfR, halfR)) out = P::template WithChannel<16>(out, OpaqueChannelExactly<16>(s, t, taps), halfR);
    if (!L::NoneSet(halfA, halfA)) out = P::template WithChannel<24>(out, OpaqueChannelExactly<24>(s, t, taps), halfA);
    return out;
  }

  // The lanes (of `lanes`) of each channel (B, G, R, A) whose eighths sum (bg, ra) lies on a
  // half (sum mod 64 = 32).
  [[gnu::always_inline]] static Unsure HalvesOf(I bg, I ra, I lanes) {
    I low = L::SetI(0x3F), high = L::SetI(0x3F0000), halfLow = L::SetI(0x20), halfHigh = L::SetI(0x200000);
    auto on = [&](I sums, I bits, I half) { return L::AndI(L::EqualI(L::AndI(sums, bits), half), lanes); };
    return {{on(bg, low, halfLow), on(bg, high, halfHigh), on(ra, low, halfLow), on(ra, high, halfHigh)}};
  }

  // The same pixels under the normal states with no texture in stage 1, whatever their texels'
  // alpha. The source there is the sample with alpha (its alpha sum) x f / (w x 255 x 255), w
  // the sums' weight (SumsOfTaps: 1 at a point, 64 linearly) and f the texture factor's alpha
  // byte; its exact blend times 255 is, per colour channel, sum / w x alpha + dst x (1 -
  // alpha), and for alpha 255 x alpha^2 + dst x (1 - alpha), dst the destination's byte. Here
  // alpha is the whole product sum x f times the float nearest the inverse of w x 255 x 255,
  // within 2^-23 of it (and alpha / w exact, w a power of two); every term below 256; so each
  // result lies within 2^-13 of the exact one, while the float pipeline's lies within 2^-12 (see
  // ShadeOpaque): a channel at least the grid margin from a half takes the byte it rounds to,
  // and the others are drawn as the float pipeline draws them. At a point at f = 255 alpha is
  // the texel's alpha byte A over 255, and each exact result times 255 is (t x A + dst x (255 -
  // A)) / 255, t the texel's byte (A itself for alpha): a whole number of 255ths, so at least
  // 1 / 510 from every half between bytes, farther than the float pipeline's 2^-12: every
  // channel takes that rounded, worked out in integers.
  [[gnu::always_inline]] static I ShadeNormal(const SoftTriangle& t, const SoftDrawStates& s, int y, int x, I lanes,
                                              const Taps& taps, I dst) {
    I bg, ra;
    const bool point = SumsOfTaps(t, s.filter[0], taps, &bg, &ra);
    if (point && (s.state.textureFactor >> 24) == 255) return L::OverByAlpha(taps.t00, dst);
    I low = L::SetI(0xFFFF);
    I product = L::MulAddPairs(L::template Shr<16>(ra), L::SetI((int32_t)(s.state.textureFactor >> 24)));
    F alpha = L::Mul(L::ToF(product), L::Set(point ? 1.0f / (255.0f * 255.0f) : 1.0f / (64.0f * 255.0f * 255.0f)));
    F keep = L::Sub(L::Set(1.0f), alpha), alphaOfSum = point ? alpha : L::Mul(alpha, L::Set(1.0f / 64.0f));
    // A product and a sum fused round once: within the gaps counted above for the two apart.
    auto channel = [&](I sum, I d) { return L::MulAdd(L::ToF(sum), alphaOfSum, L::Mul(L::ToF(d), keep)); };
    F vb = channel(L::AndI(bg, low), L::template ByteAt<0>(dst));
    F vg = channel(L::template Shr<16>(bg), L::template ByteAt<8>(dst));
    F vr = channel(L::AndI(ra, low), L::template ByteAt<16>(dst));
    F va = L::MulAdd(alpha, L::Mul(alpha, L::Set(255.0f)), L::Mul(L::ToF(L::template ByteAt<24>(dst)), keep));
    I out;
    if (P::SureOnGrid(vb, vg, vr, va, lanes, &out)) return out;
    return ShadeUnsureExactly(t, s, y, x, dst, taps, UnsureOf(vb, vg, vr, va, lanes), out);
  }

  // The same pixels where not every texel read is opaque, as at a figure's soft edge. Sampled
  // linearly at the texture factor's alpha 255, a place whose texels are all opaque lands on a
  // half between bytes for about one sum in 64, where ShadeNormal would draw the whole group's
  // channel again by the float pipeline: those places are drawn as ShadeOpaque draws them
  // (their halves from the channel's sample alone), and only the others by ShadeNormal.
  [[gnu::always_inline]] static I ShadeSoftEdge(const SoftTriangle& t, const SoftDrawStates& s, int y, int x, I lanes,
                                                const Taps& taps, I dst) {
    if (s.filter[0] == PLAT_FILTER_POINT || (s.state.textureFactor >> 24) != 255) return ShadeNormal(t, s, y, x, lanes, taps, dst);
    I alpha = L::SetI((int32_t)0xFF000000);
    I all = L::AndI(L::AndI(taps.t00, taps.t10), L::AndI(taps.t01, taps.t11));
    I opaque = L::AndI(L::EqualI(L::AndI(all, alpha), alpha), lanes);
    if (L::NoneSet(opaque, opaque)) return ShadeNormal(t, s, y, x, lanes, taps, dst);
    I others = L::SubI(lanes, opaque);
    return L::SelectI(opaque, SampledBytes(t, s, taps, opaque), ShadeNormal(t, s, y, x, others, taps, dst));
  }

  // The places along x of the lanes' pixels of a triangle on the texel grid whose places are
  // whole 4096ths of a texel (gridFractions4096), in integers: each the texel column (its floor)
  // and the fraction in 4096ths. gridStart and gridStep are whole in 4096ths, within 2^24 and
  // 2^10 texels, and pixels lie within 2^14 of the origin, so the float pipeline's place start +
  // p x step is exact (below 2^49 4096ths) and the same in integers. A group's first place is
  // held within 2^30 4096ths: one further out lies, with every place of its group (the lanes add
  // less than 2^26), left of the texture or right of it (at most 2^16 texels wide: Fits), where
  // both its columns clamp to the same edge texel, which any fraction lerps to itself.
  struct PlacesIn4096ths {
    int64_t start, step;
    I laneSteps;

    static bool Fits(const SoftTriangle& t, const SoftTextureView& tex) { return t.gridFractions4096 && tex.width <= (1 << 16); }

    explicit PlacesIn4096ths(const SoftTriangle& t)
        : start((int64_t)(t.gridStart[0] * 4096.0)), step((int64_t)(t.gridStep[0] * 4096.0)),
          laneSteps(L::MulI(L::LaneIndex(), L::SetI((int32_t)step))) {}

    // Pixels x, x + 1, ...: their columns and fractions.
    [[gnu::always_inline]] void At(int x, I* column, I* fraction) const {
      int64_t first = start + (int64_t)x * step, bound = (int64_t)1 << 30;
      first = first < -bound ? -bound : first > bound ? bound : first;
      I place = L::AddI(L::SetI((int32_t)first), laneSteps);
      *column = L::template ShrSigned<12>(place);
      *fraction = L::AndI(place, L::SetI(4095));
    }

    // The column c of pixel x's place where pixels x .. x + count - 1 read side-by-side columns
    // c .. c + count - 1 and, with the `next` columns after each, inside a texture `width`
    // texels wide: their texels are then runs of a row. Else -1. The columns are the floors of
    // the places over 4096 (here of the unclamped places: inside the texture they are below
    // 2^28 4096ths, where At does not clamp), and they only grow, or only shrink, with the
    // pixel: each step between them is a whole number at least the floor of step / 4096 and at
    // most its ceiling, so all of them are at least 1 or all at most 1, and count - 1 steps
    // that add up to count - 1 are all 1.
    [[gnu::always_inline]] int RunFrom(int x, int count, int next, int width) const {
      int64_t first = start + (int64_t)x * step;
      int64_t column = first >> 12, end = (first + (int64_t)(count - 1) * step) >> 12;
      return column >= 0 && end - column == count - 1 && end + next < width ? (int)column : -1;
    }

    // The first of N side-by-side texels of a row (N the lanes, at most `width`) among which lie
    // all the columns that pixels x .. x + count - 1 read, with the `next` columns after each,
    // each clamped to a texture `width` texels wide; else -1. The columns only grow or only
    // shrink with the pixel, and so do they clamped: the least and the greatest are those of
    // pixels x and x + count - 1, clamped, lo and hi (the next columns' hi + next, clamped).
    // Where hi - lo < N the N texels from base = min(lo, width - N) hold them: base >= 0, base
    // <= lo, and base + N - 1 is lo + N - 1 >= hi or width - 1 >= hi.
    [[gnu::always_inline]] int WindowFrom(int x, int count, int next, int width) const {
      if (width < L::N) return -1;
      int64_t first = start + (int64_t)x * step, a = first >> 12, b = (first + (int64_t)(count - 1) * step) >> 12;
      int64_t least = a < b ? a : b, most = (a < b ? b : a) + next;
      auto clamp = [&](int64_t c) { return c < 0 ? (int64_t)0 : c >= width ? (int64_t)width - 1 : c; };
      int64_t lo = clamp(least), hi = clamp(most);
      if (hi - lo >= L::N) return -1;
      return (int)(lo < width - L::N ? lo : width - L::N);
    }
  };

  // The texel rows a row of pixels of a triangle on the texel grid reads, its place along y
  // being whole + fraction: rows whole and whole + 1, each clamped to the texture as the float
  // pipeline's clamp takes them; and row whole + `ahead` (none outside the texture), which the
  // next rows of pixels read first, and whose texels the cache is asked for ahead of them.
  struct TexelRowPair {
    const uint8_t *top, *bottom, *ahead;
  };
  [[gnu::always_inline]] static TexelRowPair RowsAt(const SoftTextureView& tex, int whole, int ahead) {
    auto rowAt = [&](int r) {
      r = r < 0 ? 0 : r >= tex.height ? tex.height - 1 : r;
      return tex.texels + (size_t)r * (size_t)tex.width * 4;
    };
    int next = whole + ahead;
    return {rowAt(whole), rowAt(whole + 1), next >= 0 && next < tex.height ? rowAt(next) : nullptr};
  }

  // Asks the cache for the texels of row `rows.ahead` from column `column` (inside the texture)
  // on, as many as a group reads.
  [[gnu::always_inline]] static void PrefetchRowAhead(const TexelRowPair& rows, int column) {
    if (!rows.ahead) return;
    const uint8_t* p = rows.ahead + (size_t)column * 4;
    __builtin_prefetch(p);
    __builtin_prefetch(p + L::N * 4);
  }

  // The texels of `row` at `columns`, each clamped to the texture `width` texels wide.
  [[gnu::always_inline]] static I TexelsClamped(const uint8_t* row, I columns, int width) {
    return L::TexelsAt(row, ClampedColumns(columns, width));
  }
  [[gnu::always_inline]] static I ClampedColumns(I columns, int width) {
    return L::MinI(L::MaxI(columns, L::SetI(0)), L::SetI(width - 1));
  }
  // The lanes of the N texels from column `base` on (PlacesIn4096ths::WindowFrom) that hold
  // `columns`, each clamped to the texture `width` texels wide. The lanes past a group's count
  // may name others: L::PickLanes reads the low bits of an offset alone, so they take some texel
  // of the window, and their pixels are dropped.
  [[gnu::always_inline]] static I WindowOffsets(I columns, int base, int width) {
    return L::SubI(ClampedColumns(columns, width), L::SetI(base));
  }

  // Stage 0's texture at side-by-side pixels of a triangle on the texel grid whose places move
  // on by other than one texel a pixel, or by fractions other than eighths: the places from the
  // grid's exact steps (in integers where they are whole 4096ths), sampled as the float
  // pipeline samples them. A fraction in 4096ths is exact as a float.
  [[gnu::always_inline]] static C GridSampleStepped(const SoftTriangle& t, const SoftTextureView& tex, uint8_t filter,
                                                   I row, F rowFraction, int x, const PlacesIn4096ths* places) {
    if (places) {
      I column, fraction;
      places->At(x, &column, &fraction);
      if (filter == PLAT_FILTER_POINT) return P::Texel(tex, column, row);
      return P::Bilinear(tex, column, L::Mul(L::ToF(fraction), L::Set(1.0f / 4096.0f)), row, rowFraction);
    }
    D place = L::StepsD(t.gridStart[0] + x * t.gridStep[0], t.gridStep[0]);
    D whole = L::FloorD(place);
    I column = L::WholeToInt(whole);
    if (filter == PLAT_FILTER_POINT) return P::Texel(tex, column, row);
    return P::Bilinear(tex, column, L::ToFloat(L::SubD(place, whole)), row, rowFraction);
  }

  // Stage 0's texels read linearly at the places of the lanes' pixels of row y from column x on,
  // of a triangle on the texel grid whose places are whole 4096ths (PlacesIn4096ths), and the
  // bilinear weights in 4096ths: along x per lane, 4096 - fx | fx << 16; along y the fraction,
  // exact as a float.
  struct SteppedTaps {
    Taps taps;
    I weights;
    F fy;
  };
  [[gnu::always_inline]] static SteppedTaps TapsStepped(const SoftTextureView& tex, const TexelRowPair& rows, F fy, int x,
                                                        int count, const PlacesIn4096ths& places) {
    I column, wx;
    places.At(x, &column, &wx);
    int run = places.RunFrom(x, count, 1, tex.width);
    Taps taps;
    if (run >= 0) {
      PrefetchRowAhead(rows, run);
      taps = {L::TexelRun(rows.top, run, count), L::TexelRun(rows.top, run + 1, count), L::TexelRun(rows.bottom, run, count),
              L::TexelRun(rows.bottom, run + 1, count)};
    } else if (int base = places.WindowFrom(x, count, 1, tex.width); base >= 0) {
      I near = WindowOffsets(column, base, tex.width), far = WindowOffsets(L::AddI(column, L::SetI(1)), base, tex.width);
      I top = L::TexelRun(rows.top, base, L::N), bottom = L::TexelRun(rows.bottom, base, L::N);
      taps = {L::PickLanes(top, near), L::PickLanes(top, far), L::PickLanes(bottom, near), L::PickLanes(bottom, far)};
    } else {
      I nextColumn = L::AddI(column, L::SetI(1));
      taps = {TexelsClamped(rows.top, column, tex.width), TexelsClamped(rows.top, nextColumn, tex.width),
              TexelsClamped(rows.bottom, column, tex.width), TexelsClamped(rows.bottom, nextColumn, tex.width)};
    }
    return {taps, L::OrI(L::SubI(L::SetI(4096), wx), L::template Shl<16>(wx)), fy};
  }

  // Channel `shift` of the bilinear sample at stepped taps, in 4096ths of a byte (0 .. 255 x
  // 4096). Each row's lerp is exact in integers (a pair product of 16-bit halves, below 2^20);
  // the lerp between rows, in floats, rounds its product and its sum (each below 2^20) by half
  // a unit of 2^-4 at most: within 2^-4 of the exact sample, 2^-16 of a byte.
  template <int shift>
  [[gnu::always_inline]] static F SteppedSampleIn4096ths(const SteppedTaps& st) {
    I byte = L::SetI(0xFF);
    auto pair = [&](I left, I right) {
      return L::OrI(L::AndI(L::template Shr<shift>(left), byte), L::template Shl<16>(L::AndI(L::template Shr<shift>(right), byte)));
    };
    I top = L::MulAddPairs(pair(st.taps.t00, st.taps.t10), st.weights);
    I bottom = L::MulAddPairs(pair(st.taps.t01, st.taps.t11), st.weights);
    return L::Add(L::ToF(top), L::Mul(L::ToF(L::SubI(bottom, top)), st.fy));
  }

  // How the samples of a row of pixels of a stepped triangle are weighed. Where the row's
  // fraction along y is whole eighths (axis 1), each column's two texels in eighths and then the
  // two columns by the lane's fraction along x; where the places move on by one texel a pixel
  // along x at a fraction of whole eighths (axis 0), each row's two texels in eighths and then
  // the two rows by the row's fraction (`across`: 4096 - fy | fy << 16); both wholly in integers
  // (L::LerpEighthsThen4096ths). Elsewhere (axis -1) as SteppedSampleIn4096ths weighs them.
  struct SteppedLerp {
    int axis;
    uint16_t eighths;   // 8 - e | e << 8, e the eighths of the axis weighed first
    I across;
  };
  // For a triangle whose places are whole 4096ths (PlacesIn4096ths::Fits), the row's fraction
  // along y being `fraction`.
  static SteppedLerp LerpOfRow(const SoftTriangle& t, double fraction) {
    auto eighths = [](double e) { return (uint16_t)((8 - (int)e) | (int)e << 8); };
    double ey = fraction * 8.0, ex = (t.gridStart[0] - __builtin_floor(t.gridStart[0])) * 8.0;
    if (ey == __builtin_floor(ey)) return {1, eighths(ey), L::SetI(0)};
    int fy = (int)(fraction * 4096.0);
    if (t.gridStep[0] == 1.0 && ex == __builtin_floor(ex)) return {0, eighths(ex), L::SetI((4096 - fy) | fy << 16)};
    return {-1, 0, L::SetI(0)};
  }

  // The bilinear sample at stepped taps per channel, in 4096ths of a byte: within 2^-16 of a
  // byte of the exact sample (SteppedSampleIn4096ths), or exact where the row's lerp is in
  // integers: there a lerp in eighths of two bytes is at most 8 x 255 (a 16-bit sum of byte
  // products that does not saturate), and the lerp of two of those in 4096ths at most 4096 x 8
  // x 255, below 2^23 (a pair product of 16-bit halves, then exact as a float): the exact
  // sample times 8 x 4096, whichever axis is weighed first, and its eighth is exact.
  struct SteppedSample {
    F b, g, r, a;
  };
  [[gnu::always_inline]] static SteppedSample SamplesStepped(const SteppedTaps& st, const SteppedLerp& lerp) {
    if (lerp.axis < 0)
      return {SteppedSampleIn4096ths<0>(st), SteppedSampleIn4096ths<8>(st), SteppedSampleIn4096ths<16>(st),
              SteppedSampleIn4096ths<24>(st)};
    const Taps& t = st.taps;
    I b, g, r, a;
    if (lerp.axis == 1) L::LerpEighthsThen4096ths(t.t00, t.t01, t.t10, t.t11, lerp.eighths, st.weights, &b, &g, &r, &a);
    else L::LerpEighthsThen4096ths(t.t00, t.t10, t.t01, t.t11, lerp.eighths, lerp.across, &b, &g, &r, &a);
    F eighth = L::Set(0.125f);
    return {L::Mul(L::ToF(b), eighth), L::Mul(L::ToF(g), eighth), L::Mul(L::ToF(r), eighth), L::Mul(L::ToF(a), eighth)};
  }

  // The pixels of row y from column x on of a triangle on the texel grid whose places move on
  // by other than one texel a pixel to places in whole 4096ths of a texel, sampled linearly,
  // under the normal states at the texture factor's alpha 255 where every texel read is opaque;
  // false, drawing nothing, where one is not, or where a channel is not sure. The float
  // pipeline's source there is the sample with alpha 1, and the blend the sample plus the
  // destination times 0: each channel is its bilinear sample, saturated, times 255, rounded.
  // The sample here is within 2^-16 of a byte of the exact one (SamplesStepped); the
  // float pipeline's within 3.5 units of 2^-24 (half a unit for each byte / 255, and for each
  // difference, product and sum of the lerps, carried through weights that sum to one), times
  // 255 within 2^-13.5 with the last rounding; so a channel at least the grid margin from a half
  // takes the byte it rounds to.
  [[gnu::always_inline]] static bool ShadeOpaqueStepped(const SoftDrawStates& s, const Taps& taps, const SteppedSample& sample,
                                                        uint8_t* pixels, int count, I lanes) {
    if ((s.state.textureFactor >> 24) != 255) return false;
    I alpha = L::SetI((int32_t)0xFF000000);
    I all = L::AndI(L::AndI(taps.t00, taps.t10), L::AndI(taps.t01, taps.t11));
    if (!L::NoneSet(L::SubI(L::SetI(-1), all), L::AndI(lanes, alpha))) return false;
    F inverse = L::Set(1.0f / 4096.0f);
    I unsure[3];
    I b = P::NearestByte(L::Mul(sample.b, inverse), lanes, &unsure[0]);
    I g = P::NearestByte(L::Mul(sample.g, inverse), lanes, &unsure[1]);
    I r = P::NearestByte(L::Mul(sample.r, inverse), lanes, &unsure[2]);
    I anyUnsure = L::OrI(L::OrI(unsure[0], unsure[1]), unsure[2]);
    if (!L::NoneSet(anyUnsure, anyUnsure)) return false;
    L::StorePixels(pixels, count, P::Pack(b, g, r, L::SetI(0xFF)));
    return true;
  }

  // The same pixels at any texel alpha and texture factor. The float pipeline's source is the
  // channel's sample with alpha the alpha's sample times f / 255 (f the texture factor's alpha
  // byte), and its exact blend times 255 is, per colour channel, sample x alpha + dst x (1 -
  // alpha), and for alpha 255 x alpha^2 + dst x (1 - alpha), the samples in bytes and dst the
  // destination's byte: as ShadeNormal works it out, with the samples in 4096ths of a byte in
  // place of its eighths sums. Here alpha is the alpha's sample (within 2^-16 of a byte) times
  // the float nearest f / (4096 x 255 x 255), within 2^-22 of the exact alpha; each product and
  // sum below 256 rounds by 2^-17 at most, so each result lies within 2^-13 of the exact one,
  // while the float pipeline's lies within 2^-12 (its sample within 3.5 units of 2^-24, half a
  // unit for each later operation, values within 0 .. 1, times 255): a channel at least the grid
  // margin from a half takes the byte it rounds to, and the pixels of the others are drawn as
  // the float pipeline draws them.
  [[gnu::always_inline]] static void ShadeNormalStepped(const SoftTriangle& t, const SoftDrawStates& s, const SteppedSample& sample,
                                                        uint8_t* pixels, int count, I lanes, int y, int x, I texelRow,
                                                        F rowFraction, const PlacesIn4096ths& places) {
    I dst = L::LoadPixels(pixels, count);
    float f = (float)(s.state.textureFactor >> 24);
    F alpha = L::Mul(sample.a, L::Set(f / (4096.0f * 255.0f * 255.0f)));
    F keep = L::Sub(L::Set(1.0f), alpha), alpha4096 = L::Mul(alpha, L::Set(1.0f / 4096.0f));
    I byte = L::SetI(0xFF);
    auto channel = [&](F sample, I d, I* unsure) {
      return P::NearestByte(L::Add(L::Mul(sample, alpha4096), L::Mul(L::ToF(d), keep)), lanes, unsure);
    };
    I unsure[4];
    I b = channel(sample.b, L::AndI(dst, byte), &unsure[0]);
    I g = channel(sample.g, L::AndI(L::template Shr<8>(dst), byte), &unsure[1]);
    I r = channel(sample.r, L::AndI(L::template Shr<16>(dst), byte), &unsure[2]);
    F va = L::Add(L::Mul(alpha, L::Mul(alpha, L::Set(255.0f))), L::Mul(L::ToF(L::template Shr<24>(dst)), keep));
    I a = P::NearestByte(va, lanes, &unsure[3]);
    I out = P::Pack(b, g, r, a);
    I anyUnsure = L::OrI(L::OrI(unsure[0], unsure[1]), L::OrI(unsure[2], unsure[3]));
    if (!L::NoneSet(anyUnsure, anyUnsure)) out = SteppedUnsureExactly(t, s, dst, y, x, texelRow, rowFraction, places, anyUnsure, out);
    L::StorePixels(pixels, count, out);
  }

  // The lanes `unsure` of the pixels `out` over `dst` of row y from column x on (a triangle on
  // the texel grid whose places move on by other than one texel a pixel) as the float pipeline
  // draws them.
  [[gnu::noinline]] static I SteppedUnsureExactly(const SoftTriangle& t, const SoftDrawStates& s, I dst, int y, int x, I texelRow,
                                                  F rowFraction, const PlacesIn4096ths& places, I unsure, I out) {
    C sample = GridSampleStepped(t, s.texture[0], s.filter[0], texelRow, rowFraction, x, &places);
    return L::SelectI(unsure, P::ShadedOnGridExactly(t, s, dst, sample, P::DiffuseAt(t, s, y, x)), out);
  }

  // Pixels first .. last of row y of a triangle on the texel grid, group by group from its taps:
  // the whole groups whose texels lie inside the texture in one loop, the others one by one.
  static void ShadeGridPixels(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last) {
    if (!t.gridEighths) return ShadeSteppedPixels(t, s, row, y, first, last);
    typename SoftGridBlend<L, kShape>::Constants blend = SoftGridBlend<L, kShape>::Prepare(t, s);
    const TapRows rows = RowsOfTaps(t, s.texture[0], s.filter[0], y);
    const int sampledRow = y + t.gridRow, height = s.texture[0].height;
    if (t.gridSampled && s.filter[0] != PLAT_FILTER_POINT && sampledRow >= 0 && sampledRow + 1 < height) {
      const size_t pitch = (size_t)s.texture[0].width * 4;
      blend.sampledRow = t.gridSampled + (size_t)sampledRow * pitch;
      if (sampledRow + 2 < height) blend.sampledAhead = blend.sampledRow + 2 * pitch;
    }
    const bool keepsUnderClear = t.gridKeepsUnderClear, opaqueNormal = kShape == 1 && t.gridOpaqueNormal;
    int x = first, interiorLast = rows.interiorTo < last - L::N + 1 ? rows.interiorTo : last - L::N + 1;
    for (; x <= last && x < rows.interiorFrom; x += L::N) ShadeGridEdge(t, s, blend, rows, row, y, x, last);
    // The run's last group where it is short and its texels lie inside the texture (as a
    // layer's do in a tile wider than it): with the whole groups, not as an edge.
    auto shortLast = [&] { return x <= last && last - x + 1 < L::N && TapsInside(rows, x, last - x + 1); };
    if (s.filter[0] == PLAT_FILTER_POINT) {
      for (; x <= interiorLast; x += L::N)
        ShadeGridGroup<kPointSampling>(t, s, blend, rows, keepsUnderClear, opaqueNormal, row, y, x, L::N, true);
      if (shortLast())
        ShadeGridGroup<kPointSampling>(t, s, blend, rows, keepsUnderClear, opaqueNormal, row, y, x, last - x + 1, true), x = last + 1;
    } else {
      for (; x <= interiorLast; x += L::N)
        ShadeGridGroup<kLinearSampling>(t, s, blend, rows, keepsUnderClear, opaqueNormal, row, y, x, L::N, true);
      if (shortLast())
        ShadeGridGroup<kLinearSampling>(t, s, blend, rows, keepsUnderClear, opaqueNormal, row, y, x, last - x + 1, true), x = last + 1;
    }
    for (; x <= last; x += L::N) ShadeGridEdge(t, s, blend, rows, row, y, x, last);
  }

  // The group of row y from column x on (to `last` at most) of a triangle on the grid of one
  // texel a pixel, wherever its places lie, with its run's constants and rows of taps.
  [[gnu::noinline]] static void ShadeGridEdge(const SoftTriangle& t, const SoftDrawStates& s,
                                              const typename SoftGridBlend<L, kShape>::Constants& blend, const TapRows& rows,
                                              uint8_t* row, int y, int x, int last) {
    int count = last - x + 1 < L::N ? last - x + 1 : L::N;
    ShadeGridGroup(t, s, blend, rows, t.gridKeepsUnderClear, kShape == 1 && t.gridOpaqueNormal, row, y, x, count,
                   TapsInside(rows, x, count));
  }

  // The `count` pixels of row y from column x on, whose texels lie inside the texture where
  // `inside` is set.
  template <int kSampling = kEitherSampling>
  [[gnu::always_inline]] static void ShadeGridGroup(const SoftTriangle& t, const SoftDrawStates& s,
                                                    const typename SoftGridBlend<L, kShape>::Constants& blend,
                                                    const TapRows& rows, bool keepsUnderClear, bool opaqueNormal, uint8_t* row,
                                                    int y, int x, int count, bool inside) {
    PrefetchTexelsTwoRowsOn(rows, x, inside);
    // Inside, each place's texels are columns x + column and the next of the texture's rows.
    const bool sampled = kSampling != kPointSampling && blend.sampledRow && inside;
    SoftSampledPlaces places{sampled ? blend.sampledRow + (size_t)(x + rows.column) * 4 : nullptr, count};
    if (places.bytes && blend.sampledAhead) {
      const uint8_t* ahead = blend.sampledAhead + (size_t)(x + rows.column) * 4;
      __builtin_prefetch(ahead), __builtin_prefetch(ahead + (size_t)count * 4 - 1);
    }
    ShadeFromTaps<kSampling>(t, s, blend, keepsUnderClear, opaqueNormal, row, y, x, count, GridTaps<kSampling>(rows, x, count, inside),
                             places);
  }

  // The same from the taps.
  template <int kSampling = kEitherSampling>
  [[gnu::always_inline]] static void ShadeFromTaps(const SoftTriangle& t, const SoftDrawStates& s,
                                                   const typename SoftGridBlend<L, kShape>::Constants& blend,
                                                   bool keepsUnderClear, bool opaqueNormal, uint8_t* row, int y, int x, int count,
                                                   const Taps& taps, SoftSampledPlaces places = {nullptr, 0}) {
    uint8_t* pixels = row + (size_t)x * 4;
    I lanes = L::CountMask(count);
    I alpha = L::SetI((int32_t)0xFF000000);
    bool clear = kSampling == kPointSampling ? L::NoneSet(taps.t00, alpha)
                                             : L::NoneSet(L::OrI(L::OrI(taps.t00, taps.t10), L::OrI(taps.t01, taps.t11)), alpha);
    if (clear && keepsUnderClear) return;
    I dst = L::LoadPixels(pixels, count);
    if (opaqueNormal) {
      if (ShadeOpaque(t, s, y, x, pixels, count, lanes, taps, dst)) return;
      return L::StorePixels(pixels, count, ShadeSoftEdge(t, s, y, x, lanes, taps, dst));
    }
    if constexpr (SoftGridBlend<L, kShape>::kTakes) {
      return L::StorePixels(pixels, count, SoftGridBlend<L, kShape>::template Shade<SoftSpans, kSampling>(t, s, blend, y, x, lanes, taps, dst, places));
    } else {
      C sample = GridSample(t, s.filter[0], taps);
      Unsure unsure;
      I out = P::ShadedOnGrid(t, s, dst, sample, lanes, unsure.c);
      I anyUnsure = L::OrI(L::OrI(unsure[0], unsure[1]), L::OrI(unsure[2], unsure[3]));
      if (!L::NoneSet(anyUnsure, anyUnsure)) out = ShadeUnsureExactly(t, s, y, x, dst, taps, unsure, out);
      L::StorePixels(pixels, count, out);
    }
  }

  // What the pixels of row y of a triangle whose places move on by other than one texel a pixel
  // share: the texel row of their places (whole) and the fraction past it, its rows of texels,
  // how its samples are weighed, and the places along x.
  struct SteppedRow {
    int whole;
    I texelRow;
    F rowFraction;
    bool inIntegers;
    PlacesIn4096ths places;
    TexelRowPair rows;
    SteppedLerp lerp;
  };
  static SteppedRow SteppedRowAt(const SoftTriangle& t, const SoftDrawStates& s, int y) {
    double place = t.gridStart[1] + y * t.gridStep[1], whole = __builtin_floor(place);
    const bool linear = s.filter[0] != PLAT_FILTER_POINT;
    return {(int)whole,
            L::SetI((int32_t)whole),
            L::Set((float)(place - whole)),
            PlacesIn4096ths::Fits(t, s.texture[0]),
            PlacesIn4096ths(t),
            linear ? RowsAt(s.texture[0], (int)whole, 2) : TexelRowPair{},
            linear ? LerpOfRow(t, place - whole) : SteppedLerp{}};
  }

  // The `count` pixels over `pixels` of row y from column x on of such a triangle whose places
  // are whole 4096ths, sampled linearly under the normal states, from their taps.
  [[gnu::always_inline]] static void ShadeNormalFromSteppedTaps(const SoftTriangle& t, const SoftDrawStates& s, const SteppedRow& r,
                                                                const SteppedTaps& taps, uint8_t* pixels, int y, int x, int count,
                                                                I lanes) {
    const SteppedSample sample = SamplesStepped(taps, r.lerp);
    if (!ShadeOpaqueStepped(s, taps.taps, sample, pixels, count, lanes))
      ShadeNormalStepped(t, s, sample, pixels, count, lanes, y, x, r.texelRow, r.rowFraction, r.places);
  }

  // The same where the triangle's places move on by other than one texel a pixel, or by
  // fractions other than eighths. A group whose places' texels are all opaque or all clear is
  // drawn from the kept pixels where the triangle has them (gridStepped).
  static void ShadeSteppedPixels(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last) {
    const SteppedRow r = SteppedRowAt(t, s, y);
    if (s.filter[0] == PLAT_FILTER_POINT) return ShadeSteppedPoints(t, s, row, y, first, last, r.whole);
    const uint8_t* keptRow =
        kShape == 1 && t.gridStepped ? t.gridStepped + (size_t)(y - t.gridKeptY) * (size_t)t.gridKeptPitch * 4 : nullptr;
    const I alpha = L::SetI((int32_t)0xFF000000), none = L::SetI(0);
    for (int x = first; x <= last; x += L::N) {
      int count = last - x + 1 < L::N ? last - x + 1 : L::N;
      uint8_t* pixels = row + (size_t)x * 4;
      I lanes = L::CountMask(count);
      if (kShape == 1 && t.gridOpaqueNormal && r.inIntegers) {
        if (keptRow) {
          I kept = L::TexelRun(keptRow, x - t.gridKeptX, count);
          I opaque = L::EqualI(L::AndI(kept, alpha), alpha), clear = L::EqualI(L::AndI(kept, alpha), none);
          if (L::NoneSet(L::SubI(L::SetI(-1), L::OrI(opaque, clear)), lanes)) {
            DrawKeptPixels(kept, opaque, pixels, count, lanes);
            continue;
          }
        }
        ShadeNormalFromSteppedTaps(t, s, r, TapsStepped(s.texture[0], r.rows, r.rowFraction, x, count, r.places), pixels, y, x,
                                   count, lanes);
        continue;
      }
      // The float pipeline's own sample and diffuse colour: sure without a margin.
      C sample = GridSampleStepped(t, s.texture[0], s.filter[0], r.texelRow, r.rowFraction, x, r.inIntegers ? &r.places : nullptr);
      L::StorePixels(pixels, count, P::ShadedOnGridExactly(t, s, L::LoadPixels(pixels, count), sample, P::DiffuseAt(t, s, y, x)));
    }
  }

  // The pixels of a triangle whose places move on by other than one texel a pixel, in whole
  // 4096ths, sampled linearly under the normal states at the texture factor's alpha 255, over
  // the box of `width` x `height` pixels from column x0, row y0 on, into `out`: where all four
  // texels a place reads are opaque, the pixel ShadeSteppedPixels draws there, which does not
  // depend on the pixel below (the source alpha is 1 and the blend adds the destination times
  // 0: see ShadeOpaque); 0 where all four are clear; SOFT_FILTERED_MIXED where they are neither.
  // A still layer drawn again at the same places, as the tiles of a scene's ground left of and
  // above the origin are, keeps them.
  static void StepTexels(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* out, int x0, int y0, int width, int height) {
    const I alpha = L::SetI((int32_t)0xFF000000), none = L::SetI(0);
    for (int y = y0; y < y0 + height; y++) {
      const SteppedRow r = SteppedRowAt(t, s, y);
      uint8_t* outRow = out + (size_t)(y - y0) * (size_t)width * 4;
      for (int x = x0; x < x0 + width; x += L::N) {
        int count = x0 + width - x < L::N ? x0 + width - x : L::N;
        uint8_t* pixels = outRow + (size_t)(x - x0) * 4;
        I lanes = L::CountMask(count);
        const SteppedTaps taps = TapsStepped(s.texture[0], r.rows, r.rowFraction, x, count, r.places);
        L::StorePixels(pixels, count, none);
        ShadeNormalFromSteppedTaps(t, s, r, taps, pixels, y, x, count, lanes);
        I all = L::AndI(L::AndI(taps.taps.t00, taps.taps.t10), L::AndI(taps.taps.t01, taps.taps.t11));
        I any = L::OrI(L::OrI(taps.taps.t00, taps.taps.t10), L::OrI(taps.taps.t01, taps.taps.t11));
        I opaque = L::EqualI(L::AndI(all, alpha), alpha), clear = L::EqualI(L::AndI(any, alpha), none);
        I others = L::SelectI(clear, none, L::SetI((int32_t)SOFT_FILTERED_MIXED));
        L::StorePixels(pixels, count, L::SelectI(opaque, L::LoadPixels(pixels, count), others));
      }
    }
  }

  // The same sampled at a point. The sample there is the texel at the place's column and row,
  // exactly, as on a grid of one texel a pixel: the pixels are drawn from it as ShadeGridGroup
  // draws them, with the weights of that one texel (64 in 64ths) in place of the grid's. The
  // columns are taken in integers where the places are whole 4096ths (PlacesIn4096ths).
  static void ShadeSteppedPoints(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last,
                                 int texelRow) {
    SoftTriangle grid = t;
    grid.gridWeights[0] = 64;
    grid.gridWeights[1] = grid.gridWeights[2] = grid.gridWeights[3] = 0;
    grid.gridEighthsOfNext[0] = grid.gridEighthsOfNext[1] = 0;
    const typename SoftGridBlend<L, kShape>::Constants blend = SoftGridBlend<L, kShape>::Prepare(grid, s);
    const bool keepsUnderClear = t.gridKeepsUnderClear, opaqueNormal = kShape == 1 && t.gridOpaqueNormal;
    const double start = t.gridStart[0], step = t.gridStep[0];
    const bool inIntegers = PlacesIn4096ths::Fits(t, s.texture[0]);
    const PlacesIn4096ths places(t);
    const int width = s.texture[0].width;
    const TexelRowPair rows = RowsAt(s.texture[0], texelRow, 1);
    const uint8_t* texels = rows.top;
    for (int x = first; x <= last; x += L::N) {
      int count = last - x + 1 < L::N ? last - x + 1 : L::N;
      int run = inIntegers ? places.RunFrom(x, count, 0, width) : -1;
      I texel;
      int base = run < 0 && inIntegers ? places.WindowFrom(x, count, 0, width) : -1;
      if (run >= 0) {
        PrefetchRowAhead(rows, run);
        texel = L::TexelRun(texels, run, count);
      } else if (base >= 0) {
        I column, fraction;
        places.At(x, &column, &fraction);
        texel = L::PickLanes(L::TexelRun(texels, base, L::N), WindowOffsets(column, base, width));
      } else {
        I column, fraction;
        if (inIntegers) places.At(x, &column, &fraction);
        else column = L::WholeToInt(L::FloorD(L::StepsD(start + x * step, step)));
        texel = TexelsClamped(texels, column, width);
      }
      ShadeFromTaps(grid, s, blend, keepsUnderClear, opaqueNormal, row, y, x, count, Taps{texel, texel, texel, texel});
    }
  }

  // The same, from a copy of stage 0's texels where the triangle has one its groups draw from.
  static void ShadeGridRun(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last) {
    if (kShape == 1 && t.gridFiltered) ShadeFilteredRun(t, s, row, y, first, last);
    else if (kShape == 6 && t.gridSampled && t.gridExactDiffuse) ShadeLighterRun(t, s, row, y, first, last);
    else ShadeGridPixels(t, s, row, y, first, last);
  }

  // Pixels first .. last of row y inside the triangle, into `row` (the target's row y).
  static int ShadeSpan(const SoftTriangle& t, const SoftDrawStates& s, uint8_t* row, int y, int first, int last) {
    if (kShape != 0 && t.grid) ShadeGridRun(t, s, row, y, first, last);
    else ShadeRun(t, s, row, y, first, last);
    return last + 1;
  }
};

}  // namespace
