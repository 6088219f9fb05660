// The software device as it drew before its spans and workers, pixel by pixel: the reference its
// pictures are checked against. Kept only for that test; its textures are its own.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/gpu/soft_reference.h"

namespace reference {

// Renders quads into byte textures in software, one pixel at a time, as a reference whose pictures
// other drivers are compared against. All device state lives in one global Device: the bound
// target, up to three stage textures with their filters, the draw state, the effect and three
// matrices. A quad is split into two triangles. Each covered pixel centre gets interpolated colour
// and texture coordinates, is shaded either by the texture stages or by the effect, and is then
// blended into the target per channel. Textures carry the generation of the device that made them,
// and are refused once a newer device exists.
struct Texture {
  int width = 0, height = 0;
  int format = PLAT_GPU_FORMAT_ARGB8;
  bool renderTarget = false;
  uint32_t generation = 0;   // the device that made it
  std::vector<uint8_t> texels;   // B, G, R, A
};

namespace {

constexpr int MAX_SIDE = 4096;

struct Colour {
  float b, g, r, a;
};

// The one device; exists is false between release and the next successful create.
struct Device {
  bool exists = false;
  uint32_t generation = 0;
  Texture backBuffer;
  Texture* target = nullptr;   // null: the back buffer
  Texture* stageTexture[3] = {};
  uint8_t filter[3][2] = {};          // mag, min per stage
  PlatGpuDrawState state{};
  PlatGpuEffect effect{PLAT_GPU_NO_PASS, 1.0f, 0.0f, 0.0f};
  float transform[3][16] = {};        // world, view, projection
};

Device g_Device;

// The states a fresh device starts with: texture times diffuse, alpha from the texture,
// the source replacing what lies below.
PlatGpuDrawState DefaultDrawState() {
  PlatGpuDrawState s{};
  s.stage[0] = {PLAT_TOP_MODULATE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE,
                PLAT_TA_CURRENT};
  s.stage[1] = {PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_DISABLE, PLAT_TA_TEXTURE,
                PLAT_TA_CURRENT};
  s.textureFactor = 0xFFFFFFFF;
  s.srcBlend = PLAT_BLEND_ONE;
  s.destBlend = PLAT_BLEND_ZERO;
  s.blendOp = PLAT_BLENDOP_ADD;
  return s;
}

// A texture is usable only while a device exists and it was made by that device's generation.
// After a re-create the generation has moved on, so older handles are refused, though they can
// still be released.
bool Usable(const Texture* t) { return t && t->generation == g_Device.generation && g_Device.exists; }
bool Drawing() { return g_Device.exists; }

// Splits a packed ARGB word into floats in the B, G, R, A order of texels, so 0x80FF0000 gives r =
// 1 and a = 128/255, about 0.502.
Colour FromArgb(uint32_t v) {
  return {float(v & 0xFF) / 255.0f, float((v >> 8) & 0xFF) / 255.0f, float((v >> 16) & 0xFF) / 255.0f,
          float(v >> 24) / 255.0f};
}

// Coordinates outside the texture are clamped to the nearest edge texel, which is the clamp
// addressing used by Sample.
Colour Texel(const Texture* t, int x, int y) {
  x = std::clamp(x, 0, t->width - 1);
  y = std::clamp(y, 0, t->height - 1);
  const uint8_t* p = t->texels.data() + ((size_t)y * t->width + x) * 4;
  return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

Colour Lerp(const Colour& a, const Colour& b, float f) {
  return {a.b + (b.b - a.b) * f, a.g + (b.g - a.g) * f, a.r + (b.r - a.r) * f, a.a + (b.a - a.a) * f};
}

// Clamp addressing in both directions; texel centres lie at (i + 0.5) / size.
Colour Sample(const Texture* t, float u, float v, uint8_t filter) {
  // Point filtering floors the scaled coordinate, so u = 0.5 on a 4-wide texture picks texel 2.
  // Linear filtering first shifts by half a texel, so the same u gives tx = 1.5 and an even mix of
  // texels 1 and 2.
  float tx = u * t->width, ty = v * t->height;
  if (filter == PLAT_FILTER_POINT) return Texel(t, (int)std::floor(tx), (int)std::floor(ty));
  tx -= 0.5f;
  ty -= 0.5f;
  int x0 = (int)std::floor(tx), y0 = (int)std::floor(ty);
  float fx = tx - x0, fy = ty - y0;
  Colour top = Lerp(Texel(t, x0, y0), Texel(t, x0 + 1, y0), fx);
  Colour bottom = Lerp(Texel(t, x0, y0 + 1), Texel(t, x0 + 1, y0 + 1), fx);
  return Lerp(top, bottom, fy);
}

float Saturate(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

Colour SaturateAll(Colour c) { return {Saturate(c.b), Saturate(c.g), Saturate(c.r), Saturate(c.a)}; }

struct PixelInput {
  Colour diffuse;
  float u, v;
};

// A texture argument on a stage with no bound texture falls back to the current colour and does
// not yield black.
Colour StageArg(uint8_t arg, const Colour& texture, bool hasTexture, const Colour& diffuse, const Colour& current) {
  switch (arg) {
    case PLAT_TA_TEXTURE: return hasTexture ? texture : current;
    case PLAT_TA_DIFFUSE: return diffuse;
    case PLAT_TA_TFACTOR: return FromArgb(g_Device.state.textureFactor);
    default: return current;
  }
}

// Unknown operations behave like SELECTARG1.
float StageOp(uint8_t op, float a1, float a2, float currentAlpha) {
  switch (op) {
    case PLAT_TOP_SELECTARG1: return a1;
    case PLAT_TOP_MODULATE: return a1 * a2;
    case PLAT_TOP_BLENDCURRENTALPHA: return a1 * currentAlpha + a2 * (1.0f - currentAlpha);
    default: return a1;
  }
}

// Stages run in order, starting from the interpolated diffuse, and stop at the first stage whose
// colour op is disabled. Only two stages ever run here, although three texture slots exist. Only
// the mag filter of each stage is used when sampling.
Colour RunStages(const PixelInput& in) {
  Colour current = in.diffuse;
  for (int s = 0; s < 2; s++) {
    const PlatGpuStage& st = g_Device.state.stage[s];
    if (st.colourOp == PLAT_TOP_DISABLE) break;
    const Texture* t = g_Device.stageTexture[s];
    Colour tex{};
    if (t) tex = Sample(t, in.u, in.v, g_Device.filter[s][0]);
    Colour c1 = StageArg(st.colourArg1, tex, t, in.diffuse, current);
    Colour c2 = StageArg(st.colourArg2, tex, t, in.diffuse, current);
    Colour next;
    next.b = StageOp(st.colourOp, c1.b, c2.b, current.a);
    next.g = StageOp(st.colourOp, c1.g, c2.g, current.a);
    next.r = StageOp(st.colourOp, c1.r, c2.r, current.a);
    // With the alpha op disabled, alpha passes through unchanged while colour is still combined.
    if (st.alphaOp == PLAT_TOP_DISABLE) {
      next.a = current.a;
    } else {
      Colour a1 = StageArg(st.alphaArg1, tex, t, in.diffuse, current);
      Colour a2 = StageArg(st.alphaArg2, tex, t, in.diffuse, current);
      next.a = StageOp(st.alphaOp, a1.a, a2.a, current.a);
    }
    // Clamping after every stage keeps values in 0 to 1 for the next stage's BLENDCURRENTALPHA
    // weight.
    current = SaturateAll(next);
  }
  return current;
}

// Effects always sample linearly, whatever filter is set for the stage, and an empty slot reads as
// transparent black.
Colour EffectSample(int stage, float u, float v) {
  const Texture* t = g_Device.stageTexture[stage];
  return t ? Sample(t, u, v, PLAT_FILTER_LINEAR) : Colour{0, 0, 0, 0};
}

Colour RunEffect(const PixelInput& in) {
  const PlatGpuEffect& e = g_Device.effect;
  Colour s1 = EffectSample(0, in.u, in.v);
  Colour s2 = EffectSample(1, in.u, in.v);
  if (e.pass == PLAT_GPU_PASS_CROSSFADE) {
    Colour c = Lerp(s1, s2, e.fade);
    c.a *= e.alphaValue;
    return SaturateAll(c);
  }
  // In the non-crossfade pass the red channel of the second texture thresholds alpha. For example,
  // fade 0.75, s2.r 0.5 and fade2 2 give (0.75 - 0.25) * 2 = 1, so alpha is kept in full.
  s1.a *= Saturate((e.fade - 0.5f * s2.r) * e.fade2) * e.alphaValue;
  return SaturateAll(s1);
}

// Any factor not listed falls to the default, which is the inverse destination colour.
float Factor(uint8_t f, float src, float srcAlpha, float dst) {
  switch (f) {
    case PLAT_BLEND_ZERO: return 0.0f;
    case PLAT_BLEND_ONE: return 1.0f;
    case PLAT_BLEND_SRCALPHA: return srcAlpha;
    case PLAT_BLEND_INVSRCALPHA: return 1.0f - srcAlpha;
    case PLAT_BLEND_SRCCOLOR: return src;
    case PLAT_BLEND_INVSRCCOLOR: return 1.0f - src;
    case PLAT_BLEND_DESTCOLOR: return dst;
    default: return 1.0f - dst;
  }
}

// Blends one channel against the byte already in the target. MIN and MAX ignore both factors. For
// example, with SRCALPHA and INVSRCALPHA, a source of 1.0 at alpha 0.5 over a byte of 0 gives 0.5,
// which is stored as lround(127.5) = 128.
uint8_t BlendChannel(float src, float srcAlpha, uint8_t dstByte) {
  const PlatGpuDrawState& s = g_Device.state;
  float dst = dstByte / 255.0f, out;
  switch (s.blendOp) {
    case PLAT_BLENDOP_MIN: out = std::min(src, dst); break;
    case PLAT_BLENDOP_MAX: out = std::max(src, dst); break;
    case PLAT_BLENDOP_REVSUBTRACT:
      out = dst * Factor(s.destBlend, src, srcAlpha, dst) - src * Factor(s.srcBlend, src, srcAlpha, dst);
      break;
    default: out = src * Factor(s.srcBlend, src, srcAlpha, dst) + dst * Factor(s.destBlend, src, srcAlpha, dst); break;
  }
  return (uint8_t)std::lround(Saturate(out) * 255.0f);
}

Texture* Target() { return g_Device.target ? g_Device.target : &g_Device.backBuffer; }

void ShadePixel(Texture* target, int x, int y, const PixelInput& in) {
  // A set effect replaces the texture stages entirely; the blend that follows applies either way.
  Colour c = g_Device.effect.pass == PLAT_GPU_NO_PASS ? RunStages(in) : RunEffect(in);
  uint8_t* p = target->texels.data() + ((size_t)y * target->width + x) * 4;
  p[0] = BlendChannel(c.b, c.a, p[0]);
  p[1] = BlendChannel(c.g, c.a, p[1]);
  p[2] = BlendChannel(c.r, c.a, p[2]);
  // Alpha is blended like a colour channel, with the source alpha as its own value.
  p[3] = BlendChannel(c.a, c.a, p[3]);
}

// Edge function of a -> b at p; positive on the inside of a counter-clockwise triangle in
// screen coordinates once the winding is normalised.
double Edge(const PlatGpuVertex& a, const PlatGpuVertex& b, double px, double py) {
  return (double(b.x) - a.x) * (py - a.y) - (double(b.y) - a.y) * (px - a.x);
}

// Top-left rule: a pixel centre on an edge belongs to the triangle when the edge is a top edge
// (horizontal, the triangle below it) or a left edge.
bool OwnsEdge(const PlatGpuVertex& a, const PlatGpuVertex& b) {
  double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  return (dy == 0.0 && dx > 0.0) || dy < 0.0;
}

// The weights come from the edge opposite each vertex. w0, from edge b to c, weights a, so the
// three weights divided by the doubled area sum to 1 inside the triangle.
void DrawTriangle(PlatGpuVertex a, PlatGpuVertex b, PlatGpuVertex c) {
  double area = Edge(a, b, c.x, c.y);
  // Degenerate triangles, and coordinates that make the area infinite or NaN, draw nothing.
  if (area == 0.0 || !std::isfinite(area)) return;
  // Swapping b and c makes the area positive, so inside pixels have all three edge values
  // non-negative whichever winding was given.
  if (area < 0.0) {
    std::swap(b, c);
    area = -area;
  }
  Texture* target = Target();
  double minX = std::min({a.x, b.x, c.x}), maxX = std::max({a.x, b.x, c.x});
  double minY = std::min({a.y, b.y, c.y}), maxY = std::max({a.y, b.y, c.y});
  // The bounds are limited to -1 and 1e7 before rounding, so the casts to int stay in range for
  // far-off vertices. They are then cut to the target, so the loops never write outside it.
  int x0 = (int)std::max(0.0, std::ceil(std::max(minX, -1.0))), x1 = (int)std::min(double(target->width - 1), std::floor(std::min(maxX, 1e7)));
  int y0 = (int)std::max(0.0, std::ceil(std::max(minY, -1.0))), y1 = (int)std::min(double(target->height - 1), std::floor(std::min(maxY, 1e7)));
  bool ownBC = OwnsEdge(b, c), ownCA = OwnsEdge(c, a), ownAB = OwnsEdge(a, b);
  Colour da = FromArgb(a.diffuse), db = FromArgb(b.diffuse), dc = FromArgb(c.diffuse);
  for (int y = y0; y <= y1; y++) {
    for (int x = x0; x <= x1; x++) {
      // Pixel centres are taken at integer coordinates, not at half-integers.
      double w0 = Edge(b, c, x, y), w1 = Edge(c, a, x, y), w2 = Edge(a, b, x, y);
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      // A centre lying exactly on an edge is drawn only if that edge is owned. Two triangles
      // sharing an edge, such as the halves of a quad, therefore do not both draw it.
      if ((w0 == 0 && !ownBC) || (w1 == 0 && !ownCA) || (w2 == 0 && !ownAB)) continue;
      float l0 = float(w0 / area), l1 = float(w1 / area), l2 = float(w2 / area);
      PixelInput in;
      in.u = a.u * l0 + b.u * l1 + c.u * l2;
      in.v = a.v * l0 + b.v * l1 + c.v * l2;
      in.diffuse = {da.b * l0 + db.b * l1 + dc.b * l2, da.g * l0 + db.g * l1 + dc.g * l2,
                    da.r * l0 + db.r * l1 + dc.r * l2, da.a * l0 + db.a * l1 + dc.a * l2};
      ShadePixel(target, x, y, in);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The slots.

void SoftReleaseDevice() {
  // Textures are not deleted here. Slots are only cleared, and the handles become unusable through
  // the generation check.
  g_Device.exists = false;
  // Assigning a fresh vector frees the back buffer's storage instead of just emptying it.
  g_Device.backBuffer.texels = std::vector<uint8_t>();
  g_Device.target = nullptr;
  for (Texture*& t : g_Device.stageTexture) t = nullptr;
}

bool SoftCreateDevice(int width, int height, PlatGpuCaps* caps) {
  // The old device is released first, so a failed create leaves no device at all, and caps is
  // written only on success.
  SoftReleaseDevice();
  if (width < 1 || height < 1 || width > 8192 || height > 8192) return false;
  g_Device.generation++;
  g_Device.backBuffer.width = width;
  g_Device.backBuffer.height = height;
  g_Device.backBuffer.renderTarget = true;
  g_Device.backBuffer.generation = g_Device.generation;
  g_Device.backBuffer.texels.assign((size_t)width * height * 4, 0);
  g_Device.state = DefaultDrawState();
  g_Device.effect = PlatGpuEffect{PLAT_GPU_NO_PASS, 1.0f, 0.0f, 0.0f};
  // Both filters of every stage fall back to point; memset fits because each entry is a single
  // byte.
  memset(g_Device.filter, PLAT_FILTER_POINT, sizeof g_Device.filter);
  memset(g_Device.transform, 0, sizeof g_Device.transform);
  // Each of the three matrices is reset to identity.
  for (auto& m : g_Device.transform) m[0] = m[5] = m[10] = m[15] = 1.0f;
  g_Device.exists = true;
  *caps = PlatGpuCaps{MAX_SIDE, MAX_SIDE, 30};
  return true;
}

int SoftTestDevice() { return g_Device.exists ? PLAT_GPU_READY : PLAT_GPU_NO_DEVICE; }

// Storage is four bytes per texel whatever the format; any format other than ARGB4 is stored as
// ARGB8. The caller owns the texture and frees it with SoftReleaseTexture.
PlatGpuTexture* SoftCreateTexture(int width, int height, int format, bool renderTarget) {
  if (!Drawing() || width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE) return nullptr;
  Texture* t = new Texture;
  t->width = width;
  t->height = height;
  t->format = format == PLAT_GPU_FORMAT_ARGB4 ? PLAT_GPU_FORMAT_ARGB4 : PLAT_GPU_FORMAT_ARGB8;
  t->renderTarget = renderTarget;
  t->generation = g_Device.generation;
  t->texels.assign((size_t)width * height * 4, 0);
  return reinterpret_cast<PlatGpuTexture*>(t);
}

void SoftReleaseTexture(PlatGpuTexture* handle) {
  Texture* t = reinterpret_cast<Texture*>(handle);
  if (!t) return;
  // Any binding to the texture is dropped before deletion, so no draw reads freed memory.
  if (g_Device.target == t) g_Device.target = nullptr;
  for (Texture*& s : g_Device.stageTexture)
    if (s == t) s = nullptr;
  delete t;
}

bool SoftWriteTexture(PlatGpuTexture* handle, const uint8_t* bgra, int pitch, bool dither) {
  Texture* t = reinterpret_cast<Texture*>(handle);
  // pitch is the byte stride between source rows and must cover at least one full row. The whole
  // texture is always replaced.
  if (!Usable(t) || !bgra || pitch < t->width * 4) return false;
  for (int y = 0; y < t->height; y++)
    memcpy(t->texels.data() + (size_t)y * t->width * 4, bgra + (size_t)y * pitch, (size_t)t->width * 4);
  // ARGB4 textures are reduced to four bits per channel after the copy, with or without dithering.
  if (t->format == PLAT_GPU_FORMAT_ARGB4) PlatGpuQuantizeTo4Bits(t->texels.data(), t->width, t->height, dither);
  return true;
}

bool SoftSetRenderTarget(PlatGpuTexture* handle) {
  Texture* t = reinterpret_cast<Texture*>(handle);
  if (!g_Device.exists) return false;
  // A null handle selects the back buffer. Otherwise the texture must be usable and must have been
  // made as a render target.
  if (t && (!Usable(t) || !t->renderTarget)) return false;
  g_Device.target = t;
  return true;
}

void SoftClear(uint32_t argb) {
  if (!Drawing()) return;
  Texture* t = Target();
  // Writes the word as B, G, R, A bytes into every texel of the current target, with no blending.
  uint8_t px[4] = {uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16), uint8_t(argb >> 24)};
  for (size_t i = 0; i < t->texels.size(); i += 4) memcpy(t->texels.data() + i, px, 4);
}

bool SoftSetTexture(int stage, PlatGpuTexture* handle) {
  Texture* t = reinterpret_cast<Texture*>(handle);
  // Stages 0 to 2 are accepted; a null handle unbinds the stage.
  if (stage < 0 || stage > 2 || !g_Device.exists) return false;
  if (t && !Usable(t)) return false;
  g_Device.stageTexture[stage] = t;
  return true;
}

void SoftSetSamplerFilter(int stage, uint8_t mag, uint8_t min) {
  if (stage < 0 || stage > 2) return;
  // Any value other than point is stored as linear.
  g_Device.filter[stage][0] = mag == PLAT_FILTER_POINT ? PLAT_FILTER_POINT : PLAT_FILTER_LINEAR;
  g_Device.filter[stage][1] = min == PLAT_FILTER_POINT ? PLAT_FILTER_POINT : PLAT_FILTER_LINEAR;
}

void SoftSetDrawState(const PlatGpuDrawState* s) { g_Device.state = *s; }
void SoftGetDrawState(PlatGpuDrawState* s) { *s = g_Device.state; }
void SoftSetEffect(const PlatGpuEffect* e) { g_Device.effect = *e; }

// v must point to four vertices. They are drawn as the triangles 0-1-2 and 1-2-3, so the quad's
// corners run in strip order. The stored matrices are not applied to the vertices.
bool SoftDrawQuad(const PlatGpuVertex* v) {
  if (!g_Device.exists) return false;
  DrawTriangle(v[0], v[1], v[2]);
  DrawTriangle(v[1], v[2], v[3]);
  return true;
}

bool SoftReadBack(PlatGpuTexture* handle, uint8_t* bgra, int width, int height, int pitch) {
  Texture* target = reinterpret_cast<Texture*>(handle);
  if (!Drawing() || !bgra) return false;
  // A null handle reads the back buffer. Only the top-left width by height region is copied, and a
  // size of zero succeeds with nothing copied.
  const Texture* t = target ? target : &g_Device.backBuffer;
  if (target && (!Usable(target) || !target->renderTarget)) return false;
  if (width < 0 || height < 0 || width > t->width || height > t->height || pitch < width * 4) return false;
  for (int y = 0; y < height; y++)
    memcpy(bgra + (size_t)y * pitch, t->texels.data() + (size_t)y * t->width * 4, (size_t)width * 4);
  return true;
}

bool SoftSetTransform(int which, const float* matrix) {
  // which indexes the three matrices directly, so the bounds check keeps it within the array.
  if (which < PLAT_GPU_WORLD || which > PLAT_GPU_PROJECTION || !g_Device.exists || !matrix) return false;
  memcpy(g_Device.transform[which], matrix, sizeof g_Device.transform[which]);
  return true;
}

bool SoftGetTransform(int which, float* matrix) {
  if (which < PLAT_GPU_WORLD || which > PLAT_GPU_PROJECTION || !g_Device.exists || !matrix) return false;
  memcpy(matrix, g_Device.transform[which], sizeof g_Device.transform[which]);
  return true;
}

}  // namespace

// Aggregate initialisation is positional, so the entries must follow the member order of
// PlatGpuDriver.
const PlatGpuDriver kDriver = {
    "reference",       SoftCreateDevice, SoftReleaseDevice, SoftTestDevice,       SoftCreateTexture,
    SoftReleaseTexture, SoftWriteTexture, SoftSetRenderTarget, SoftClear,          SoftSetTexture,
    SoftSetSamplerFilter, SoftSetDrawState, SoftGetDrawState, SoftSetEffect,      SoftDrawQuad,
    SoftReadBack,     SoftSetTransform, SoftGetTransform,
};

}  // namespace reference

PlatGpuDriver g_ReferenceSoftGpu = reference::kDriver;
