// Streaming playback: buffers refilled half by half, loops, leading silence, position tracking,
// volume ramps, the volume/pan/pitch conversions along group chains, pause, resume and seeking.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/engine.h"
#include "app/memory_budget.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "script/nametree.h"
#include "sound/sound.h"

namespace {

SoundRecord* RecordOf(NameNode* node) { return node ? static_cast<SoundRecord*>(node->mPayload) : nullptr; }

// The nameless root ends every chain: it has no parent.
bool IsNamed(NameNode* node) { return node && node->mParent; }

// Only these three states have a buffer that is meant to be sounding, so refill and tracking act
// on them alone.
bool IsActive(const SoundRecord* r) {
  return r->mState == SOUND_STATE_RAMPING || r->mState == SOUND_STATE_PLAYING || r->mState == SOUND_STATE_FADING_OUT;
}

// 8-bit PCM is unsigned and centred on 128, while 16-bit PCM is signed, so silence is 0x80 or
// 0x00.
uint8_t SilenceByte(const SoundRecord* r) { return r->mWaveFormat.mBits == 8 ? 0x80 : 0x00; }

uint32_t HalfBytes(const SoundRecord* r) { return r->mBufferBytes / 2; }

// Progress of the play cursor since the last reading, with the wrap of the looping buffer.
int64_t CursorProgress(SoundRecord* r, uint32_t cursor) {
  // This assumes the cursor wrapped at most once since the last reading. Example: buffer 176400
  // bytes, last cursor 170000, new cursor 1000 gives -169000, plus 176400, which is 7400 bytes of
  // progress.
  int64_t progress = (int64_t)cursor - (int64_t)r->mLastPlayCursor;
  if (progress < 0) progress += r->mBufferBytes;
  r->mLastPlayCursor = cursor;
  return progress;
}

// 256 is unity and gives 0; larger values are capped at 0, and anything at or below 0 is silent.
// Example: v=128 gives trunc(4000 * log10(0.5)) = trunc(-1204.1) = -1204 hundredths; the result is
// also floored at PLAT_VOLUME_SILENT.
int32_t HundredthsDbOf(int32_t v) {
  if (v <= 0) return PLAT_VOLUME_SILENT;
  double db = std::trunc(4000.0 * std::log10(v / 256.0));
  if (db > 0) return 0;
  if (db < PLAT_VOLUME_SILENT) return PLAT_VOLUME_SILENT;
  return (int32_t)db;
}

// Reads one whole frame at the play cursor. Channel 1 picks the second sample of a stereo frame,
// and mono uses its only sample for either channel. 8-bit samples are recentred to -128..127, and
// 16-bit samples are built little-endian. It gives -1 with no buffer, an unsupported format or a
// failed platform call.
int32_t SampleMagnitude(SoundRecord* r, int channel) {
  const SoundWaveFormat& f = r->mWaveFormat;
  if (!r->mBuffer || (f.mChannels != 1 && f.mChannels != 2) || (f.mBits != 8 && f.mBits != 16)) return -1;
  uint32_t play;
  if (!PlatSoundBufferGetCursors(r->mBuffer, &play, nullptr)) return -1;
  uint8_t frame[4];
  uint32_t frameBytes = (uint32_t)(f.mBits / 8 * f.mChannels);
  if (!PlatSoundBufferRead(r->mBuffer, play, frame, frameBytes)) return -1;
  const uint8_t* s = frame + (f.mChannels == 2 ? channel * (f.mBits / 8) : 0);
  int32_t v = f.mBits == 8 ? s[0] - 128 : (int16_t)(s[0] | (s[1] << 8));
  // As a signed 16-bit value: the one sample -32768 has no positive magnitude there.
  return (int16_t)(v < 0 ? -v : v);
}

uint32_t NowNonZero() {
  uint32_t now = PlatGetTicks();
  return now ? now : 1;   // 0 means "not paused" in the record
}

}  // namespace

// Pre-order walk along the sibling list: a group is visited before its children. The first
// negative result stops the whole walk and is returned; zero and positive results just continue,
// ending in 0.
int ForEachSoundNode(NameNode* first, int (*visit)(NameNode* node, void* context), void* context) {
  for (NameNode* n = first; n; n = n->mNext) {
    int result = visit(n, context);
    if (result < 0) return result;
    if (n->mIsGroup) {
      result = ForEachSoundNode(n->mFirstChild, visit, context);
      if (result < 0) return result;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Buffers.

namespace {

// The mixer plays 8- and 16-bit mono or stereo frames at rates it can resample. The buffer and
// the staging area are sized from these values, which come from the file's header: they are
// checked before anything is allocated, with or without an output device.
bool IsPlayableFormat(int channels, int rate, int blockAlign, int bits) {
  // blockAlign must equal the size of one frame; for example 16-bit stereo needs 4 and 8-bit mono
  // needs 1.
  return (channels == 1 || channels == 2) && (bits == 8 || bits == 16) && blockAlign == channels * bits / 8 &&
         rate >= (int)PLAT_FREQUENCY_MIN && rate <= (int)PLAT_FREQUENCY_MAX;
}

}  // namespace

int CreateStreamBuffer(SoundRecord* r, int channels, int rate, int bytesPerSecond, int blockAlign, int bits) {
  // The header values are stored before validation, so a rejected format still leaves them in the
  // record.
  r->mWaveFormat = {1, (uint16_t)channels, (uint32_t)rate, (uint32_t)bytesPerSecond, (uint16_t)blockAlign, (uint16_t)bits};
  if (!IsPlayableFormat(channels, rate, blockAlign, bits)) return -1120;
  // The rate comes from blockAlign times rate rather than the header's bytesPerSecond. The buffer
  // holds one second, e.g. 44100 Hz 16-bit stereo gives 176400 bytes and halves of 88200.
  r->mBytesPerSecond = (int64_t)blockAlign * rate;
  r->mBufferBytes = (uint32_t)r->mBytesPerSecond;
  // Both areas must be empty on entry; an existing area yields -1060 or -1080 instead of being
  // reused.
  if (r->mCarry) return -1060;
  // What plays a sound counts against the script memory budget with its file: past it the
  // areas and the device's buffer are refused as the allocations would be.
  r->mCarry = static_cast<uint8_t*>(AllocCountedMemory(SOUND_CARRY_BYTES));
  if (!r->mCarry) return -1070;
  if (r->mStaging) return -1080;
  // A half plus a carry-sized tail. A producer may write past the half, and RunFillLoop keeps that
  // overshoot as carry for the next half.
  r->mStaging = static_cast<uint8_t*>(AllocCountedMemory((size_t)HalfBytes(r) + SOUND_CARRY_BYTES));
  if (!r->mStaging) return -1090;
  // Without an output device the areas still exist, so filling and seeking run normally and
  // WriteHalf skips the write.
  if (!g_SoundDevice) return 0;
  if (!TakeScriptMemory(r->mBufferBytes)) return -1120;
  r->mBuffer = PlatSoundBufferCreate(channels, bits, (uint32_t)rate, r->mBufferBytes);
  if (!r->mBuffer) return GiveScriptMemory(r->mBufferBytes), -1120;
  // mBufferHeld records exactly what was taken from the budget, so ReleaseSoundBuffers gives back
  // nothing when no buffer was made.
  r->mBufferHeld = r->mBufferBytes;
  return 0;
}

void StopSoundBuffer(SoundRecord* r) {
  if (g_SoundDevice && r->mBuffer) PlatSoundBufferStop(r->mBuffer);
}

// Stops before releasing, and gives back mBufferHeld rather than mBufferBytes. Every pointer and
// count is reset so the null checks in CreateStreamBuffer pass on the next load.
void ReleaseSoundBuffers(SoundRecord* r) {
  StopSoundBuffer(r);
  CloseOggStream(r);
  PlatSoundBufferRelease(r->mBuffer);
  r->mBuffer = nullptr;
  GiveScriptMemory(r->mBufferHeld);
  r->mBufferHeld = 0;
  FreeCountedMemory(r->mStaging);
  r->mStaging = nullptr;
  FreeCountedMemory(r->mCarry);
  r->mCarry = nullptr;
}

// Besides the buffers, this frees the loaded file image. mPcm is only cleared, not freed, and the
// start and loop-start times return to 0 for the next load.
void UnloadSound(SoundRecord* r) {
  ReleaseSoundBuffers(r);
  free(r->mImage);
  GiveScriptMemory(r->mImageHeld);
  r->mImageHeld = 0;
  r->mImage = nullptr;
  r->mImageSize = 0;
  r->mPcm = nullptr;
  r->mPcmSize = 0;
  r->mStartMs = 0;
  r->mLoopStartMs = 0;
}

int PlaySoundBuffer(SoundRecord* r) {
  if (!r->mBuffer) return -1;
  // -1 means there is no buffer and -2 means the platform refused to play.
  return PlatSoundBufferPlay(r->mBuffer, true) ? 0 : -2;
}

// ---------------------------------------------------------------------------------------------
// Filling halves.

int64_t LoopEndBytes(const SoundRecord* r) { return (int64_t)r->mLoopEndMs * r->mBytesPerSecond / 1000; }

// Builds exactly one half in staging. It starts with the carry left by the previous call, then any
// pending leading silence, then producer chunks up to the loop end. When the producer yields
// nothing it either pads the rest with silence or calls p.wrap to jump back to the loop start.
int RunFillLoop(SoundRecord* r, const SoundProducer& p) {
  const int32_t half = (int32_t)HalfBytes(r);
  const int32_t align = r->mWaveFormat.mBlockAlign ? r->mWaveFormat.mBlockAlign : 1;
  if (!r->mStaging || !r->mCarry) return -3030;
  int32_t carry = r->mCarryBytes;
  // A carry count outside 0..SOUND_CARRY_BYTES is treated as none.
  if (carry < 0 || carry > SOUND_CARRY_BYTES) carry = 0;
  memcpy(r->mStaging, r->mCarry, (size_t)carry);
  int32_t filled = carry;
  int64_t sinceJump = 0;
  // A jump back that yields nothing before the next end would repeat for ever: such a stream
  // (empty data, loop end at or before the loop start) plays silence for the rest of the half.
  bool jumpedEmpty = false;
  while (filled < half) {
    if (r->mSilenceBytes > 0) {
      int64_t n = r->mSilenceBytes < half - filled ? r->mSilenceBytes : half - filled;
      memset(r->mStaging + filled, SilenceByte(r), (size_t)n);
      r->mSilenceBytes -= n;
      filled += (int32_t)n;
      continue;
    }
    int64_t end = LoopEndBytes(r);
    int64_t pos = (int64_t)r->mStreamPos + sinceJump;
    // A full chunk is used while it ends before the loop end; otherwise the bytes left to the loop
    // end, rounded down to whole frames. Example: align 4 with 10 bytes left gives 8. At or past
    // the end the chunk is at most 0, so the producer is skipped and got stays 0.
    int64_t chunk = pos + SOUND_CHUNK_BYTES < end ? SOUND_CHUNK_BYTES : (end - pos) / align * align;
    int got = 0;
    if (chunk > 0) got = p.produce(r, p.state, r->mStaging + filled, (int32_t)chunk);
    if (got < 0) return got;
    filled += got;
    sinceJump += got;
    if (got > 0) {
      jumpedEmpty = false;
      continue;
    }
    // A count of 1 marks the last pass. A count of 0 stays 0 through the decrement below and never
    // reaches 1, so it loops without end.
    if (r->mLoopCount == 1 || jumpedEmpty) {
      memset(r->mStaging + filled, SilenceByte(r), (size_t)(half - filled));
      filled = half;
      break;
    }
    r->mLoopCount = r->mLoopCount - 1 > 0 ? r->mLoopCount - 1 : 0;
    // The buffer still holds audio from before the jump. These fields keep the old loop region so
    // TrackNode measures against it until the cursor reaches that end.
    r->mWrapLoopEndMs = r->mLoopEndMs;
    r->mWrapLoopStartMs = r->mLoopStartMs;
    if (r->mLoopStartMs >= r->mLoopEndMs) r->mLoopStartMs = 0;
    int result = p.wrap(r, p.state);
    if (result < 0) return result;
    sinceJump = 0;
    jumpedEmpty = true;
  }
  // After a wrap, the producer's seek has already set mStreamPos to the loop start, so only the
  // bytes produced since the last jump are added.
  r->mStreamPos = (int32_t)(r->mStreamPos + sinceJump);
  // Any overshoot past the half is saved as the next call's carry; a shortfall cannot happen
  // because the loop only ends at or beyond the half.
  r->mCarryBytes = filled - half;
  if (r->mCarryBytes > 0) memcpy(r->mCarry, r->mStaging + half, (size_t)r->mCarryBytes);
  else r->mCarryBytes = 0;
  return 0;
}

int WriteHalf(SoundRecord* r) {
  if (!r->mBuffer) return 0;
  // Writes the half chosen by RefillNode at mWriteOffset; with no buffer this succeeds without
  // writing.
  return PlatSoundBufferWrite(r->mBuffer, (uint32_t)r->mWriteOffset, r->mStaging, HalfBytes(r)) ? 0 : -3030;
}

namespace {

// Copies from the in-memory PCM at the decoder position. Returning 0 at the end, or for a negative
// position, tells the fill loop that the data or the loop has ended.
int ProduceWave(SoundRecord* r, void*, uint8_t* dest, int32_t chunk) {
  int64_t left = (int64_t)r->mPcmSize - r->mDecoderPos;
  if (!r->mPcm || r->mDecoderPos < 0 || left <= 0) return 0;
  int32_t n = chunk < left ? chunk : (int32_t)left;
  memcpy(dest, r->mPcm + r->mDecoderPos, (size_t)n);
  r->mDecoderPos += n;
  return n;
}

// Loops back by seeking the decoder to the loop start, which also resets mStreamPos there.
int WrapWave(SoundRecord* r, void*) { return SeekWaveMs(r, r->mLoopStartMs); }

}  // namespace

int FillHalfFromWave(SoundRecord* r) {
  SoundProducer p = {ProduceWave, WrapWave, nullptr};
  int result = RunFillLoop(r, p);
  if (result < 0) return result;
  return WriteHalf(r) < 0 ? -3030 : 0;
}

int FillNextHalf(SoundRecord* r) {
  return r->mFormat == SOUND_FORMAT_OGG ? FillHalfFromOgg(r) : FillHalfFromWave(r);
}

namespace {

// mHalf names the half filled last. A refill happens once each time the write cursor moves into
// that half, filling the other one. Example: half 88200, mHalf 1 and write 1000 fills offset 88200
// and sets mHalf 2; nothing more happens until write exceeds 88200.
int RefillNode(NameNode* node, void*) {
  SoundRecord* r = RecordOf(node);
  if (!r || r->mState == SOUND_STATE_IDLE) return 0;
  if (g_QuitFlag) {
    SetQuietVolume(node);
    r->mState = SOUND_STATE_IDLE;
    return 0;
  }
  if (!IsActive(r) || r->mPaused || g_SoundsPausedInBackground || r->mPauseTime) return 0;
  // A missing buffer is an error only when a device exists; without one, sounds run silently.
  if (!r->mBuffer) return g_SoundDevice ? -330 : 0;
  uint32_t play, write;
  if (!PlatSoundBufferGetCursors(r->mBuffer, &play, &write)) return -340;
  uint32_t half = HalfBytes(r);
  if (r->mHalf == 1 && write < half) {
    r->mWriteOffset = (int32_t)half;
    r->mHalf = 2;
  } else if (r->mHalf == 2 && write > half) {
    r->mWriteOffset = 0;
    r->mHalf = 1;
  } else {
    return 0;
  }
  return FillNextHalf(r);
}

// Advances the played position by the cursor progress and compares it in ms against the loop end,
// or the old region while a wrap is pending. Example: at 176400 B/s, 882000 bytes is 5000 ms,
// which reaches an end of 5000. Either the last wanted loop ends the sound, or the position
// restarts at the loop start.
int TrackNode(NameNode* node, void*) {
  SoundRecord* r = RecordOf(node);
  if (!r || r->mState == SOUND_STATE_IDLE) return 0;
  if (g_QuitFlag) {
    SetQuietVolume(node);
    r->mState = SOUND_STATE_IDLE;
    return 0;
  }
  if (!IsActive(r) || r->mPaused || g_SoundsPausedInBackground || r->mPauseTime) return 0;
  if (!r->mBuffer) return g_SoundDevice ? -310 : 0;
  if (r->mBytesPerSecond <= 0) return 0;
  uint32_t play;
  if (!PlatSoundBufferGetCursors(r->mBuffer, &play, nullptr)) return -320;
  int64_t next = r->mPlayedBytes + CursorProgress(r, play);
  bool wrapped = r->mWrapLoopEndMs != 0;
  int64_t start = wrapped ? r->mWrapLoopStartMs : r->mLoopStartMs;
  int64_t end = wrapped ? r->mWrapLoopEndMs : r->mLoopEndMs;
  if (next * 1000 / r->mBytesPerSecond < end) {
    r->mPlayedBytes = next;
    return 0;
  }
  r->mWrapLoopEndMs = 0;
  r->mWrapLoopStartMs = 0;
  if (r->mLoopsDone + 1 == r->mLoopsWanted) {
    r->mLoopsDone = 0;
    r->mLoopsWanted = 0;
    r->mPlayedBytes = 0;
    UnloadSound(r);
    r->mState = SOUND_STATE_IDLE;
    return 0;
  }
  r->mLoopsDone += 1;
  // The progress past the end is dropped; the position is set to exactly the loop start in bytes.
  r->mPlayedBytes = start * r->mBytesPerSecond / 1000;
  return 0;
}

// Linear ramp with the slope in volume units per 1024 ticks. Example: from 0 with slope 256, after
// 500 ticks v = 500*256/1024 = 125. On reaching the target, a rise becomes PLAYING; a fade-out
// resets the volumes to full, idles and unloads.
int RampNode(NameNode* node, void*) {
  SoundRecord* r = RecordOf(node);
  if (!r || (r->mState != SOUND_STATE_RAMPING && r->mState != SOUND_STATE_FADING_OUT)) return 0;
  uint32_t now = PlatGetTicks();
  if (r->mPaused || g_SoundsPausedInBackground || r->mPauseTime) {
    // The ramp stands still while the sound is paused: its start moves with the clock.
    if (r->mPauseTime) {
      r->mRampStartTime += now - r->mPauseTime;
      // Re-stamping the pause time makes the next call add only the new gap, not the whole pause
      // again.
      r->mPauseTime = now ? now : 1;
    }
    return 0;
  }
  int32_t elapsed = (int32_t)(now - r->mRampStartTime);
  // A ramp whose start lies ahead of the clock holds the sound at the quiet level until it begins.
  if (r->mState == SOUND_STATE_RAMPING && elapsed < 0) {
    SetQuietVolume(node);
    return 0;
  }
  int64_t v = r->mRampFrom + (int64_t)elapsed * r->mSlope / 1024;
  // A zero slope counts as rising: a ramp that starts below its target stays where it is (as
  // games that retarget a fade-in, or ask for a tiny step over a long fade, have always heard
  // it) until the next play or fade-out; one at or above its target ends at once.
  if ((r->mSlope >= 0 && v >= r->mTargetVolume) || (r->mSlope < 0 && v <= r->mTargetVolume)) {
    v = r->mTargetVolume;
    // mRampEndTime acts as a flag that is set and cleared within this call; 1 stands in for a tick
    // count of 0.
    r->mRampEndTime = now ? now : 1;
  }
  ApplyNodeVolume(node, (int32_t)v);
  r->mVolume = (int32_t)v;
  if (!r->mRampEndTime) return 0;
  r->mRampEndTime = 0;
  if (r->mState == SOUND_STATE_RAMPING) {
    r->mState = SOUND_STATE_PLAYING;
    return 0;
  }
  r->mVolume = SOUND_VOLUME_FULL;
  r->mRampFrom = 0;
  r->mTargetVolume = SOUND_VOLUME_FULL;
  r->mPrevTarget = SOUND_VOLUME_FULL;
  r->mState = SOUND_STATE_IDLE;
  UnloadSound(r);
  return 0;
}

}  // namespace

int RefillSoundBuffers(NameNode* first) { return ForEachSoundNode(first, RefillNode, nullptr); }
int TrackSoundPositions(NameNode* first) { return ForEachSoundNode(first, TrackNode, nullptr); }
void UpdateVolumeRamps(NameNode* first) { ForEachSoundNode(first, RampNode, nullptr); }

// ---------------------------------------------------------------------------------------------
// Volume, pan and pitch.

int32_t VolumeToHundredthsDb(int32_t v) { return HundredthsDbOf(v); }

// p runs 0..512 with 256 as centre, and anything outside gives centre. Below centre the result is
// negative; above it the sign flips. Example: p=128 gives -1204, p=384 gives +1204, p=256 gives 0,
// and p=0 or 512 gives the silent level.
int32_t PanToHundredthsDb(int32_t p) {
  if (p < 0 || p > 512) return 0;
  int32_t c = p <= 256 ? p : 512 - p;
  int32_t a = c == 0 ? PLAT_VOLUME_SILENT : HundredthsDbOf(c);
  return p <= 256 ? a : -a;
}

// 256 keeps the rate, and each step moves it by rate/512, spanning half to one and a half times.
// Example: rate 44100 gives 22050 at p=0 and 66150 at p=512; out-of-range p counts as 256.
uint32_t PitchToFrequency(int32_t p, uint32_t rate) {
  if (p < 0 || p > 512) p = 256;
  int64_t hz = (int64_t)rate + (int64_t)(p - 256) * (int64_t)(rate / 2) / 256;
  return (uint32_t)hz;
}

void SetBufferVolume(NameNode* node, int32_t v) {
  SoundRecord* r = RecordOf(node);
  if (!r || !r->mBuffer) return;
  PlatSoundBufferSetVolume(r->mBuffer, VolumeToHundredthsDb(v));
}

// Volumes above 256 cannot sound louder than full; past this bound they only risk overflow.
constexpr int64_t VOLUME_PRODUCT_LIMIT = 1 << 24;

// Multiplies the volumes up the chain with 256 as unity. A node without a record counts as full
// and a disabled record as 0. Example: own 128 under a parent at 128 gives 64. node must not be
// null; the result is clamped to 0..VOLUME_PRODUCT_LIMIT.
int32_t GetEffectiveVolume(NameNode* node) {
  SoundRecord* r = RecordOf(node);
  int64_t v = r ? (r->mEnabled == 1 ? r->mVolume : 0) : SOUND_VOLUME_FULL;
  if (IsNamed(node->mParent)) v = (v * GetEffectiveVolume(node->mParent)) >> 8;
  return (int32_t)(v < 0 ? 0 : v > VOLUME_PRODUCT_LIMIT ? VOLUME_PRODUCT_LIMIT : v);
}

// Only leaf sounds get a buffer volume; groups just pass their effect down through
// GetEffectiveVolume.
void ApplyGroupVolume(NameNode* first) {
  for (NameNode* n = first; n; n = n->mNext) {
    if (n->mIsGroup) ApplyGroupVolume(n->mFirstChild);
    else SetBufferVolume(n, GetEffectiveVolume(n));
  }
}

// v is the node's own volume, combined with its ancestors. For a group, v is ignored and every
// sound beneath it is recomputed instead.
void ApplyNodeVolume(NameNode* node, int32_t v) {
  if (!g_SoundDevice || !node) return;
  if (node->mIsGroup) {
    ApplyGroupVolume(node->mFirstChild);
    return;
  }
  // A disabled sound stays silent whatever volume it is given.
  SoundRecord* r = RecordOf(node);
  if (r && r->mEnabled != 1) v = 0;
  int64_t out = IsNamed(node->mParent) ? ((int64_t)v * GetEffectiveVolume(node->mParent)) >> 8 : v;
  SetBufferVolume(node, (int32_t)(out > VOLUME_PRODUCT_LIMIT ? VOLUME_PRODUCT_LIMIT : out));
}

void SetQuietVolume(NameNode* node) {
  if (node->mIsGroup) {
    ApplyGroupVolume(node->mFirstChild);
    return;
  }
  // The quiet level is 2 of 256, scaled by the ancestors only; the node's own volume and enabled
  // flag are not consulted.
  int32_t q = IsNamed(node->mParent) ? (GetEffectiveVolume(node->mParent) * 2) >> 8 : 2;
  SetBufferVolume(node, q);
}

void ApplySoundPan(SoundRecord* r, int32_t p) {
  if (!g_SoundDevice || !r->mBuffer) return;
  PlatSoundBufferSetPan(r->mBuffer, PanToHundredthsDb(p));
}

void ApplySoundPitch(SoundRecord* r, int32_t p) {
  if (!r->mBuffer) return;
  PlatSoundBufferSetFrequency(r->mBuffer, PitchToFrequency(p, r->mWaveFormat.mRate));
}

// ---------------------------------------------------------------------------------------------
// Pause and resume.

uint8_t IsSoundChainEnabled(NameNode* node) {
  // ANDs the enabled bytes up to the nameless root, giving 0xFF when no record is met;
  // ApplySoundPause resumes only on exactly 1.
  uint8_t on = 0xFF;
  for (NameNode* n = node; IsNamed(n); n = n->mParent)
    if (SoundRecord* r = RecordOf(n)) on &= r->mEnabled;
  return on;
}

uint8_t IsSoundChainPaused(NameNode* node) {
  uint8_t paused = 0;
  for (NameNode* n = node; IsNamed(n); n = n->mParent)
    if (SoundRecord* r = RecordOf(n)) paused |= r->mPaused;
  return paused;
}

// Only loaded-and-started sounds not already paused are affected. The played position is banked
// and all buffers are torn down; a nonzero mPauseTime then makes refill, tracking and ramps skip
// the sound until ResumeSound rebuilds it.
int PauseSound(NameNode* node) {
  SoundRecord* r = RecordOf(node);
  if (!r || r->mState <= SOUND_STATE_LOADED || r->mPauseTime != 0) return 0;
  if (g_QuitFlag) {
    if (g_SoundDevice) SetQuietVolume(node);
    r->mState = SOUND_STATE_IDLE;
    return 0;
  }
  if (!r->mBuffer) return -410;
  uint32_t play;
  if (!PlatSoundBufferGetCursors(r->mBuffer, &play, nullptr)) return -420;
  r->mPlayedBytes += CursorProgress(r, play);
  ReleaseSoundBuffers(r);
  r->mPauseTime = NowNonZero();
  return 0;
}

int ResumeSound(NameNode* node) {
  SoundRecord* r = RecordOf(node);
  if (!r || r->mState <= SOUND_STATE_LOADED || r->mPauseTime == 0) return 0;
  r->mHalf = 1;
  // Converts the banked bytes to a start time. Example: 88200 bytes at 176400 B/s gives 500 ms.
  r->mStartMs = r->mBytesPerSecond > 0 ? (int32_t)(r->mPlayedBytes * 1000 / r->mBytesPerSecond) : 0;
  r->mPlayedBytes = 0;
  r->mLastPlayCursor = 0;
  r->mCarryBytes = 0;
  r->mSilenceBytes = 0;
  int32_t loopEnd = r->mLoopEndMs;
  // The loop end is saved before reopening and restored afterwards, so the reopened data cannot
  // replace it.
  int result = OpenSoundData(r);
  if (result < 0) return result;
  r->mLoopEndMs = loopEnd;
  if (r->mStartMs >= r->mLoopEndMs) r->mStartMs = 0;
  if ((result = SeekSound(r, r->mStartMs)) < 0) return result;
  r->mPlayedBytes = r->mStreamPos;
  // With mHalf 1 after filling offset 0, the next refill pass writes the second half at once.
  r->mHalf = 1;
  r->mWriteOffset = 0;
  if ((result = FillNextHalf(r)) < 0) return result;
  ApplyNodeVolume(node, r->mTargetVolume);
  ApplySoundPan(r, r->mPan);
  ApplySoundPitch(r, r->mPitch);
  if (!r->mBuffer) {
    if (g_SoundDevice) return -430;
  } else if (PlaySoundBuffer(r) < 0) {
    return -440;
  }
  // The pause mark is cleared only on success, so a failed resume stays paused.
  r->mPauseTime = 0;
  return 0;
}

int ApplySoundPause(NameNode* node, int mode) {
  if (mode == 1) return PauseSound(node);
  // Mode 1 pauses. Mode 0 resumes only when the whole chain is enabled and nothing in it is
  // paused. Other modes do nothing.
  if (mode == 0 && IsSoundChainEnabled(node) == 1 && IsSoundChainPaused(node) == 0) return ResumeSound(node);
  return 0;
}

int ApplySoundPauseToList(NameNode* first, int mode) {
  struct Mode {
    int mode;
  } m = {mode};
  // The lambda captures nothing, so it converts to the plain function pointer; the mode travels
  // through the context pointer.
  return ForEachSoundNode(first, [](NameNode* n, void* c) { return ApplySoundPause(n, static_cast<Mode*>(c)->mode); }, &m);
}

// The node is handled first and then all its descendants, stopping at the first error.
int SetSubtreePause(NameNode* node, int mode) {
  int result = ApplySoundPause(node, mode);
  if (result < 0 || !node->mIsGroup) return result;
  return ApplySoundPauseToList(node->mFirstChild, mode);
}

// ---------------------------------------------------------------------------------------------
// Seeking.

int32_t ApplySeekPosition(SoundRecord* r, int32_t ms) {
  // Times at or past the length are moved to 10 ms before it. A negative time adds its length as
  // frame-aligned leading silence and leaves mStreamPos negative. Example: -250 ms at 176400 B/s
  // adds 44100 bytes.
  if (ms >= r->mLengthMs) ms = (int32_t)(r->mLengthMs - 10);
  int64_t align = r->mWaveFormat.mBlockAlign ? r->mWaveFormat.mBlockAlign : 1;
  if (ms < 0) {
    int64_t silence = r->mSilenceBytes + (-(int64_t)ms) * r->mBytesPerSecond / 1000;
    r->mSilenceBytes = silence / align * align;
  }
  r->mStreamPos = (int32_t)((int64_t)ms * r->mBytesPerSecond / 1000);
  return ms;
}

int SeekWaveMs(SoundRecord* r, int32_t ms) {
  ms = ApplySeekPosition(r, ms);
  int64_t align = r->mWaveFormat.mBlockAlign ? r->mWaveFormat.mBlockAlign : 1;
  // The decoder offset uses the clamped time, floored at 0 and aligned to frames. Example: 1000 ms
  // at 176400 B/s with align 4 gives 176400. It is capped at the last frame and never negative,
  // even for empty PCM.
  int64_t at = (int64_t)(ms > 0 ? ms : 0) * r->mBytesPerSecond / 1000 / align * align;
  if (at >= r->mPcmSize) at = r->mPcmSize - align;
  r->mDecoderPos = (int32_t)(at > 0 ? at : 0);
  return 0;
}

int SeekSound(SoundRecord* r, int32_t ms) {
  return r->mFormat == SOUND_FORMAT_OGG ? SeekOggStart(r, ms) : SeekWaveMs(r, ms);
}

// ---------------------------------------------------------------------------------------------
// Output levels: the magnitude of the sample under the play cursor, -1 when there is none.

int32_t GetLeftOutputLevel(SoundRecord* r) { return SampleMagnitude(r, 0); }
// For mono data SampleMagnitude reads the one sample, so the right level equals the left.
int32_t GetRightOutputLevel(SoundRecord* r) { return SampleMagnitude(r, 1); }
