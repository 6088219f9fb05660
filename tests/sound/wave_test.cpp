// Sound data from memory: the RIFF chunk walk, WAV and Ogg images that must be refused with
// their codes, non-PCM WAV converted to 16-bit PCM, and the built-in silent image.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine.h"
#include "app/hooks.h"
#include "platform/headless/headless.h"
#include "tests/sound/sound_fixture.h"
#include "tools/lib/binary_writer.h"

namespace {

using WaveTest = SoundTest;

// Builds one RIFF chunk: the four-byte id, a 32-bit size and the body. The size is the body's
// length unless claimedSize is 0 or more, which lets a case forge a size that disagrees with the
// bytes. An odd body gets one zero pad byte that the size does not count, so "abc" makes 4 + 4 + 3
// + 1 = 12 bytes with a size field of 3.
std::string Chunk(const char* id, const std::string& body, int32_t claimedSize = -1) {
  BinaryWriter w;
  w.Bytes(id, 4);
  w.U32(claimedSize < 0 ? (uint32_t)body.size() : (uint32_t)claimedSize);
  w.Bytes(body);
  if (body.size() & 1) w.U8(0);
  return w.Data();
}

// Wraps chunks in a RIFF header whose size counts the four-byte form type plus the chunks, not its
// own eight bytes. `form` lets a case forge the type, as "AVI " or "WAVF" do below.
std::string Riff(const std::string& chunks, const char* form = "WAVE") {
  BinaryWriter w;
  w.Bytes("RIFF");
  w.U32((uint32_t)(4 + chunks.size()));
  w.Bytes(form, 4);
  w.Bytes(chunks);
  return w.Data();
}

// A 16-byte PCM "fmt " body (tag 1) whose byte rate and block align agree with the rest: Fmt16(1,
// 8000, 8) gives 8000 bytes a second and an align of 1. Cutting it to 12 bytes drops the align and
// bits fields.
std::string Fmt16(int channels, int rate, int bits) {
  BinaryWriter w;
  w.U16(1);
  w.U16((uint16_t)channels);
  w.U32((uint32_t)rate);
  w.U32((uint32_t)(rate * channels * bits / 8));
  w.U16((uint16_t)(channels * bits / 8));
  w.U16((uint16_t)bits);
  return w.Data();
}

// Opens `bytes` as the record's image the way a load does; returns the code.
int OpenImage(SoundRecord* r, const std::string& bytes, uint8_t format) {
  // One byte more than the image, so the empty case still allocates a byte rather than calling
  // malloc(0); the record's image fields are all set before OpenSoundData reads them.
  r->mImage = static_cast<uint8_t*>(malloc(bytes.size() + 1));
  memcpy(r->mImage, bytes.data(), bytes.size());
  r->mImageSize = (int32_t)bytes.size();
  r->mFormat = format;
  r->mDataKind = SOUND_DATA_PCM;
  return OpenSoundData(r);
}

// `found` is the value the walk is expected to return, and dataSize the data bytes it reports. A
// data chunk claiming 0x7FFFFFF0 bytes is expected to report only the 4 bytes present, and a junk
// chunk claiming 0x7FFFFFFF bytes still returns 1 with no data.
TEST_F(WaveTest, ChunkWalkFindsChunksInAnyOrderWithinTheFile) {
  std::string pcm = "\x01\x02\x03\x04";
  struct Case {
    const char* name;
    std::string image;
    int found;
    uint32_t dataSize;
  } cases[] = {
      {"data before fmt", Riff(Chunk("data", pcm) + Chunk("fmt ", Fmt16(1, 8000, 8))), 1, 4},
      {"odd chunk padded", Riff(Chunk("LIST", "abc") + Chunk("fmt ", Fmt16(1, 8000, 8)) + Chunk("data", pcm)), 1, 4},
      {"data size beyond the file", Riff(Chunk("fmt ", Fmt16(1, 8000, 8)) + Chunk("data", pcm, 0x7FFFFFF0)), 1, 4},
      {"fmt of 12 bytes", Riff(Chunk("fmt ", Fmt16(1, 8000, 8).substr(0, 12)) + Chunk("data", pcm)), 0, 0},
      {"not a wave", Riff(Chunk("fmt ", Fmt16(1, 8000, 8)), "AVI "), 0, 0},
      {"chunk size runs off the end", Riff(Chunk("junk", "", 0x7FFFFFFF) + Chunk("fmt ", Fmt16(1, 8000, 8))), 1, 0},
  };
  for (const Case& c : cases) {
    const uint8_t *fmt, *data;
    uint32_t fmtSize, dataSize;
    const uint8_t* image = reinterpret_cast<const uint8_t*>(c.image.data());
    EXPECT_EQ(FindWaveChunks(image, c.image.size(), &fmt, &fmtSize, &data, &dataSize), c.found) << c.name;
    EXPECT_EQ(dataSize, c.dataSize) << c.name;
    // The data bytes are compared only when the walk handed back a data pointer.
    if (data) { EXPECT_EQ(memcmp(data, pcm.data(), dataSize), 0) << c.name; }
  }
}

// The last case cuts the image to 60 bytes: 12 of RIFF header, 24 of fmt chunk and 8 of data
// header leave 44, so 16 bytes of PCM remain and the image is accepted with what it has.
TEST_F(WaveTest, HostileWaveImagesAreRefusedWithTheirCodes) {
  std::string pcm(400, '\x10');
  struct Case {
    const char* name;
    std::string image;
    int code;
  } cases[] = {
      {"empty", "", -10040},
      {"not RIFF", "RIFX" + std::string(40, 0), -10040},
      {"not WAVE", Riff(Chunk("fmt ", Fmt16(1, 8000, 8)) + Chunk("data", pcm), "WAVF"), -10050},
      {"no fmt", Riff(Chunk("data", pcm)), -10060},
      {"no data", Riff(Chunk("fmt ", Fmt16(1, 8000, 8))), -10080},
      {"fmt of 12 bytes", Riff(Chunk("fmt ", Fmt16(1, 8000, 8).substr(0, 12)) + Chunk("data", pcm)), -10090},
      {"three channels", Riff(Chunk("fmt ", Fmt16(3, 8000, 16)) + Chunk("data", pcm)), -1120},
      {"zero rate", Riff(Chunk("fmt ", Fmt16(1, 0, 16)) + Chunk("data", pcm)), -1120},
      {"unknown encoding", WaveFile(0x4242, 1, 8000, 16, pcm), -10200},
      {"file ends inside the data", Riff(Chunk("fmt ", Fmt16(1, 8000, 8)) + Chunk("data", pcm)).substr(0, 60), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NameNode* n = AddSound(c.name, SOUND_FORMAT_WAVE);
    EXPECT_EQ(OpenImage(Rec(n), c.image, SOUND_FORMAT_WAVE), c.code);
    if (c.code == 0) {
      EXPECT_EQ(Rec(n)->mPcmSize, 60 - 44);
      // 16 bytes at 8000 one-byte frames a second last 2 ms.
      EXPECT_EQ(Rec(n)->mLengthMs, 2);
    }
  }
}

// A "fmt " body with every field as given, consistent or not.
std::string FmtRaw(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t bytesPerSecond, uint16_t align,
                   uint16_t bits) {
  BinaryWriter w;
  w.U16(tag);
  w.U16(channels);
  w.U32(rate);
  w.U32(bytesPerSecond);
  w.U16(align);
  w.U16(bits);
  return w.Data();
}

TEST_F(WaveTest, ForgedFormatsAreRefusedBeforeAnyBufferIsSizedFromThem) {
  // Buffers hold one second: a forged rate or block align would size gigabytes from a few
  // bytes of header, and without an output device the whole of it would be filled.
  std::string pcm(16, '\x10');
  // 32 zero bytes: eight 32-bit float samples of silence for the float cases.
  std::string floats(32, '\0');
  struct Case {
    const char* name;
    std::string image;
    int code;
  } cases[] = {
      {"rate of a billion", Riff(Chunk("fmt ", FmtRaw(1, 1, 0x40000000, 0x80000000u, 2, 16)) + Chunk("data", pcm)), -1120},
      {"rate of 2^32 - 1", Riff(Chunk("fmt ", FmtRaw(1, 2, 0xFFFFFFFFu, 0, 4, 16)) + Chunk("data", pcm)), -1120},
      {"rate of 50", Riff(Chunk("fmt ", FmtRaw(1, 1, 50, 100, 2, 16)) + Chunk("data", pcm)), -1120},
      {"block align of 65535", Riff(Chunk("fmt ", FmtRaw(1, 1, 44100, 0, 0xFFFF, 16)) + Chunk("data", pcm)), -1120},
      {"block align of 0", Riff(Chunk("fmt ", FmtRaw(1, 2, 44100, 0, 0, 8)) + Chunk("data", pcm)), -1120},
      {"float at a rate of 2^31 - 1", Riff(Chunk("fmt ", FmtRaw(3, 2, 0x7FFFFFFF, 0xFFFFFFF8u, 8, 32)) + Chunk("data", floats)), -10200},
      {"float at a rate of 10", WaveFile(3, 1, 10, 32, floats), -10200},
      {"rate at the mixer's top", Riff(Chunk("fmt ", FmtRaw(1, 2, 200000, 800000, 4, 16)) + Chunk("data", pcm)), 0},
  };
  // Every case runs with a device and then without; g_SoundDevice is put back to 1 at the end so
  // later tests start with a device.
  for (uint8_t device : {1, 0}) {
    g_SoundDevice = device;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (device ? " with a device" : " without a device"));
      NameNode* n = AddSound(c.name, SOUND_FORMAT_WAVE);
      SoundRecord* r = Rec(n);
      EXPECT_EQ(OpenImage(r, c.image, SOUND_FORMAT_WAVE), c.code);
      if (c.code < 0) {
        // A refused format leaves neither the staging nor the carry buffer allocated.
        EXPECT_EQ(r->mStaging, nullptr);
        EXPECT_EQ(r->mCarry, nullptr);
      } else {
        // The accepted case is 200000 Hz stereo 16-bit: 200000 × 2 × 2 = 800000 bytes, one second.
        // Its buffer exists only when a device does.
        EXPECT_EQ(r->mBufferBytes, 800000u);
        EXPECT_EQ(r->mBuffer != nullptr, device == 1);
      }
    }
  }
  g_SoundDevice = 1;
}

// Each case gives the expected code, data kind, bits after reading, and PCM bytes. Depths of 1 or
// 2 bytes keep their data untouched (kind PCM); 3- and 4-byte samples are converted by keeping
// their last two bytes.
TEST_F(WaveTest, PcmOfEveryDepthIsReadWithoutADecoderLibrary) {
  // Samples are left-justified in containers of (bits + 7) / 8 bytes: one- and two-byte ones
  // play as 8- and 16-bit PCM, wider ones keep their top two bytes.
  const std::string four = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc";
  struct Case {
    const char* name;
    std::string image;
    int code;
    uint8_t kind;
    uint16_t bits;
    std::string pcm;
  } cases[] = {
      {"8 bits", WaveFile(1, 1, 8000, 8, four), 0, SOUND_DATA_PCM, 8, four},
      {"4 bits in a byte", Riff(Chunk("fmt ", FmtRaw(1, 1, 8000, 8000, 1, 4)) + Chunk("data", four)), 0, SOUND_DATA_PCM, 8, four},
      {"10 bits in two bytes", Riff(Chunk("fmt ", FmtRaw(1, 2, 8000, 32000, 4, 10)) + Chunk("data", four)), 0, SOUND_DATA_PCM, 16, four},
      {"12 bits", Riff(Chunk("fmt ", FmtRaw(1, 1, 8000, 16000, 2, 12)) + Chunk("data", four)), 0, SOUND_DATA_PCM, 16, four},
      {"24 bits mono", WaveFile(1, 1, 8000, 24, four), 0, SOUND_DATA_CONVERTED, 16, "\x22\x33\x55\x66\x88\x99\xbb\xcc"},
      {"24 bits stereo, last frame short", WaveFile(1, 2, 8000, 24, four.substr(0, 9)), 0, SOUND_DATA_CONVERTED, 16, "\x22\x33\x55\x66"},
      {"20 bits in three bytes", Riff(Chunk("fmt ", FmtRaw(1, 1, 8000, 24000, 3, 20)) + Chunk("data", four)), 0, SOUND_DATA_CONVERTED, 16, "\x22\x33\x55\x66\x88\x99\xbb\xcc"},
      {"32 bits", WaveFile(1, 1, 8000, 32, four), 0, SOUND_DATA_CONVERTED, 16, "\x33\x44\x77\x88\xbb\xcc"},
      {"0 bits", Riff(Chunk("fmt ", FmtRaw(1, 1, 8000, 8000, 1, 0)) + Chunk("data", four)), -1120, 0, 0, ""},
      {"40 bits", Riff(Chunk("fmt ", FmtRaw(1, 1, 8000, 40000, 5, 40)) + Chunk("data", four)), -1120, 0, 0, ""},
      {"24 bits, align of 4", Riff(Chunk("fmt ", FmtRaw(1, 1, 8000, 32000, 4, 24)) + Chunk("data", four)), -1120, 0, 0, ""},
      {"24 bits, three channels", Riff(Chunk("fmt ", FmtRaw(1, 3, 8000, 72000, 9, 24)) + Chunk("data", four)), -1120, 0, 0, ""},
      {"24 bits, rate of 2^32 - 1", Riff(Chunk("fmt ", FmtRaw(1, 2, 0xFFFFFFFFu, 0, 6, 24)) + Chunk("data", four)), -1120, 0, 0, ""},
      // A chunk after the data that claims nearly 4 GB once made a decoder library spin for ever.
      {"10 bits before a LIST of 4 GB", Riff(Chunk("fmt ", FmtRaw(1, 1, 8000, 16000, 2, 10)) + Chunk("data", four) + Chunk("LIST", "abcd", (int32_t)0xFFFFFFF0u)),
       0, SOUND_DATA_PCM, 16, four},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundRecord* r = Rec(AddSound(c.name, SOUND_FORMAT_WAVE));
    ASSERT_EQ(OpenImage(r, c.image, SOUND_FORMAT_WAVE), c.code);
    // A refused image has no PCM to compare.
    if (c.code < 0) continue;
    EXPECT_EQ(r->mDataKind, c.kind);
    EXPECT_EQ(r->mWaveFormat.mBits, c.bits);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->mPcm), (size_t)r->mPcmSize), c.pcm);
  }
}

// Both images must decode to the same two samples whatever chunks surround them; an odd 19-byte
// fmt body and a 3-byte junk chunk each carry a pad byte the walk has to step over.
TEST_F(WaveTest, AnEncodedWaveReachesTheDecoderWithOnlyItsFormatAndData) {
  // A float WAV with a LIST chunk claiming nearly 4 GB before its data, and with one after.
  BinaryWriter floats;
  // Each float is stored by its bit pattern, copied into a 32-bit value for the writer.
  for (float f : {0.5f, -0.25f}) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    floats.U32(bits);
  }
  std::string fmt = FmtRaw(3, 1, 8000, 32000, 4, 32);
  struct Case {
    const char* name;
    std::string image;
  } cases[] = {
      {"LIST of 4 GB after the data", Riff(Chunk("fmt ", fmt) + Chunk("data", floats.Data()) + Chunk("LIST", "abcd", (int32_t)0xFFFFFFF0u))},
      {"odd-sized fmt, junk between", Riff(Chunk("fmt ", fmt + std::string(3, '\0')) + Chunk("junk", "xyz") + Chunk("data", floats.Data()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundRecord* r = Rec(AddSound(c.name, SOUND_FORMAT_WAVE));
    ASSERT_EQ(OpenImage(r, c.image, SOUND_FORMAT_WAVE), 0);
    EXPECT_EQ(r->mDataKind, SOUND_DATA_CONVERTED);
    // Two float samples become two 16-bit samples, four bytes.
    ASSERT_EQ(r->mPcmSize, 4);
    // Samples are read as little-endian 16-bit values: 0.5 gives 16384 and -0.25 gives -8192.
    EXPECT_EQ((int16_t)(r->mPcm[0] | (r->mPcm[1] << 8)), 16384);
    EXPECT_EQ((int16_t)(r->mPcm[2] | (r->mPcm[3] << 8)), -8192);
  }
}

// The expected values fit a scale of 32768 clamped to the 16-bit range: 0.5 × 32768 = 16384, while
// 1.0 × 32768 = 32768 becomes 32767. NaN of either sign is expected as 0, infinities and ±1e30 as
// the ends of the range.
TEST_F(WaveTest, FloatSamplesBeyondFullScaleOrNotANumberAreClamped) {
  const float nan = std::nanf(""), inf = HUGE_VALF;
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{nan, 0}, {-nan, 0}, {inf, 32767}, {-inf, -32768}, {1e30f, 32767}, {-1e30f, -32768},
               {1.0f, 32767}, {-1.0f, -32768}, {0.5f, 16384}, {-0.25f, -8192}, {0.0f, 0}};
  BinaryWriter floats;
  for (const Case& c : cases) {
    uint32_t bits;
    memcpy(&bits, &c.in, 4);
    floats.U32(bits);
  }
  NameNode* n = AddSound("floats", SOUND_FORMAT_WAVE);
  SoundRecord* r = Rec(n);
  ASSERT_EQ(OpenImage(r, WaveFile(3, 1, 8000, 32, floats.Data()), SOUND_FORMAT_WAVE), 0);
  // Two bytes out for every float in: 11 cases give 22 bytes.
  ASSERT_EQ(r->mPcmSize, (int32_t)(2 * (sizeof cases / sizeof cases[0])));
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ((int16_t)(r->mPcm[2 * i] | (r->mPcm[2 * i + 1] << 8)), cases[i].out);
  }
}

TEST_F(WaveTest, NonPcmWaveIsConvertedOnceAndTimedByTheConvertedData) {
  // A float WAV of one second and an IMA ADPCM WAV written by libsndfile.
  std::vector<float> samples;
  // A sawtooth from -100/128 to 99/128, repeating every 200 samples; one second at 8000 Hz.
  for (int i = 0; i < 8000; i++) samples.push_back((float)((i % 200) - 100) / 128.0f);
  BinaryWriter floats;
  for (float f : samples) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    floats.U32(bits);
  }
  std::string adpcmPath = folder_.path() + "/adpcm.wav";
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM;
  SNDFILE* sf = sf_open(adpcmPath.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sf, nullptr);
  // libsndfile writes the same samples as IMA ADPCM; the file is read back whole as the second
  // case's image, empty when it cannot be opened.
  sf_write_float(sf, samples.data(), (sf_count_t)samples.size());
  sf_close(sf);
  std::string adpcm;
  if (FILE* f = fopen(adpcmPath.c_str(), "rb")) {
    char buf[4096];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, f)) > 0) adpcm.append(buf, k);
    fclose(f);
  }
  struct Case {
    const char* name;
    std::string image;
    int tolerance;
  } cases[] = {{"float", WaveFile(3, 1, 8000, 32, floats.Data()), 1}, {"ima adpcm", adpcm, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NameNode* n = AddSound(c.name, SOUND_FORMAT_WAVE);
    SoundRecord* r = Rec(n);
    ASSERT_EQ(OpenImage(r, c.image, SOUND_FORMAT_WAVE), 0);
    EXPECT_EQ(r->mDataKind, SOUND_DATA_CONVERTED);
    EXPECT_EQ(r->mWaveFormat.mBits, 16);
    EXPECT_EQ(r->mWaveFormat.mRate, 8000u);
    // At least 8000 mono 16-bit samples, 16000 bytes.
    EXPECT_GE(r->mPcmSize, 8000 * 2);
    EXPECT_NEAR(r->mLengthMs, 1000, 70);
    // The length comes from the converted data: 16000 bytes a second at 8000 Hz mono 16-bit, so
    // 16000 bytes give 1000 ms.
    EXPECT_EQ(r->mLengthMs, (int64_t)r->mPcmSize * 1000 / 16000);
    int16_t s = (int16_t)(r->mPcm[2 * 150] | (r->mPcm[2 * 150 + 1] << 8));
    // Sample 150 is (150 - 100) / 128 = 50/128 of full scale, 12800. Float conversion must be
    // within 1; the lossy ADPCM within 2000.
    EXPECT_NEAR(s, 50 * 32768 / 128, c.tolerance);
    // A resume opens the converted data again as it stands.
    ReleaseSoundBuffers(r);
    // After the buffers are released, opening again is expected to keep the converted size exactly
    // and make a new buffer.
    int32_t size = r->mPcmSize;
    ASSERT_EQ(OpenSoundData(r), 0);
    EXPECT_EQ(r->mPcmSize, size);
    EXPECT_NE(r->mBuffer, nullptr);
  }
}

TEST_F(WaveTest, HostileOggImagesAreRefusedWithTheirCodes) {
  // Each image is half a second of noise: 4000 frames per channel at 8000 Hz.
  if (std::system("command -v oggenc >/dev/null 2>&1") != 0) GTEST_SKIP() << "oggenc not installed";
  // Each stream gets its own serial number: oggenc picks one from the clock, so two encodes in
  // the same second would otherwise chain into what looks like one stream.
  auto encode = [&](const std::string& name, int channels, int serial) {
    folder_.Write(name + ".wav", WaveFile(1, channels, 8000, 16, Pcm16(Noise16(4000 * channels, 5))));
    std::string base = folder_.path() + "/" + name;
    std::string cmd = "oggenc -Q -s " + std::to_string(serial) + " -o '" + base + ".ogg' '" + base + ".wav'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::string out;
    if (FILE* f = fopen((base + ".ogg").c_str(), "rb")) {
      char buf[4096];
      size_t k;
      while ((k = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, k);
      fclose(f);
    }
    return out;
  };
  std::string mono = encode("mono", 1, 101);
  std::string other = encode("other", 1, 202);
  std::string six = encode("six", 6, 303);
  // The Ogg capture pattern followed by 300 filler bytes.
  std::string garbage = "OggS" + std::string(300, '\x5a');
  struct Case {
    const char* name;
    std::string image;
    int code;
  } cases[] = {
      {"valid", mono, 0},
      {"garbage after the capture pattern", garbage, -1030},
      {"cut in the headers", mono.substr(0, 60), -1030},
      {"two chained streams", mono + other, -1045},
      {"six channels", six, -1050},
  };
  // Every case is a fresh Ogg sound, refused or accepted with the code in its row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NameNode* n = AddSound(c.name, SOUND_FORMAT_OGG);
    EXPECT_EQ(OpenImage(Rec(n), c.image, SOUND_FORMAT_OGG), c.code);
  }
}

TEST_F(WaveTest, TheMasterNodePlaysHalfASecondOfSilenceAtEightKilohertz) {
  const uint8_t* fmt;
  const uint8_t* data;
  uint32_t fmtSize, dataSize;
  // 4000 bytes of 0x80, the midpoint of unsigned 8-bit PCM; the master node's 500 ms at 8000 Hz
  // means one byte a frame.
  ASSERT_EQ(FindWaveChunks(g_SilentWave, SILENT_WAVE_BYTES, &fmt, &fmtSize, &data, &dataSize), 1);
  EXPECT_EQ(dataSize, 4000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), dataSize), std::string(4000, '\x80'));
  HeadlessUseRealClock(true);
  ASSERT_EQ(InitSoundSystem(), 0);
  NameNode* master = FindNodeByPath(g_SoundRoot, "ROOT", NAME_LOOKUP_LEAF);
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(master->mOrderKey, SOUND_MASTER_KEY);
  // The sound thread moves the record's state under the lock.
  auto state = [&] {
    std::lock_guard<std::recursive_mutex> lock(g_CriticalSection);
    return Rec(master)->mState;
  };
  // States are ordered: the loop waits, up to about ten seconds, until the sound thread has moved
  // the master node at least as far as ramping.
  for (int i = 0; i < 10000 && state() < SOUND_STATE_RAMPING; i++) PlatSleep(1);
  // Clearing g_Running asks the sound thread to end; the record is read only once it has.
  g_Running = 0;
  ASSERT_TRUE(WaitSoundThreadEnd(10000));
  SoundRecord* r = Rec(master);
  EXPECT_EQ(r->mWaveFormat.mRate, 8000u);
  EXPECT_EQ(r->mLengthMs, 500);
  EXPECT_EQ(r->mImage, nullptr);   // every sound is released when the thread ends
  EXPECT_EQ(r->mTargetVolume, 2);
}

}  // namespace
