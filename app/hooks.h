// Steps that start-up, the frame and shutdown take from the other subsystems. Each one is
// defined by its subsystem.
#pragma once

#include <cstdint>

struct NameNode;
struct WindowRecord;

// Pixel kernels, blend tables and the pixel workers.
void InitPixelKernels();
void InitProductTables();
void InitBlendTables();
bool StartWorkerThreads();   // false, with none left running, when one could not be started
void StartWorkerThreadsWhenNeeded();   // the workers start with the first job for them
void StopWorkerThreads();   // wakes every worker with the pool's stop flag set and joins it

// Files and packs.
extern uint8_t g_PackedRelease;
int BuildPackIndex();

// Script engine.
extern uint8_t g_SoundEnabled;
int LoadProjectSettings();
void InitEvaluatorTables();
void InitAssignOperatorTable();
void InitOpcodeTable(int mode);
void SeedRandom(uint32_t seed);
int BootScripts();
int RunScriptTasks();       // one pass over the task tree; non-zero asks to quit
int CreateTaskTreeRoot();   // the task tree with "SYSTEM"; 0 on success
int CreateMenuTreeRoot();

// Layers.
int CreateLayerTreeRoot();  // the layer tree with "W0" at the main window's game size
void ApplyPendingLayerStateAll();

// Rendering.
int DrawWindow(WindowRecord* w);
void PaintWindowBlack(WindowRecord* w);   // black over the whole client area
int PresentWindow(WindowRecord* w);
void ResetDirtyRectsAll();

// Input.
void InitKeyEdgeTable();
void UpdateInputState();
int InitJoysticks();
void PrepareModalUi();

// Message text.
struct ScriptTask;
void CreateMessageRecord();
// Advances the message a task is typing out, before the task's turn (script runner).
void AdvanceMessage(ScriptTask* task);
void InitGlyphTables();
void StartFontTable();
void EnsureFontTable();
void EndFontLister();
void ReleaseGdiObjects();

// Sound.
int CreateSoundTreeRoot();
int InitDirectSound();      // 1 when sound output is available
int InitSoundSystem();      // starts the sound thread; non-zero fails start-up
void ReleaseDirectSound();
// Shutdown: waits, in real time, for the sound thread to end with the quit flag up, as long as
// it is seen to move. A pass holds the lock a few milliseconds, a load as long as it takes; a
// thread that keeps it 100 ms (or has not ended after 2 s) is taken for stuck and left running:
// false then (true when it ended or never ran). Nothing it may use is torn down after that.
bool EndSoundThread();

// Save data.
void FreeSaveStaging(int slot);
