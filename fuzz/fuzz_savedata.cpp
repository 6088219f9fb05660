// Fuzz target: a save-data file read by the load command into variables of every type and
// into a layer. The script set is booted once; each input starts it over (fresh tasks, the
// variables the loads change and the layer back as declared and made) and runs the same load
// commands a game runs.
#include <cstdlib>

#include "fuzz/fuzz_listings.h"
#include "fuzz/fuzz_support.h"
#include "layers/layer.h"
#include "script/nametree.h"
#include "script/vars.h"

namespace {

const AssembledSet& SaveGame() {
  static const AssembledSet set = AssembleFuzzListing(kSaveDataListing);
  return set;
}

bool BootSaveGame() {
  std::vector<FuzzFile> files;
  for (const auto& [name, bytes] : SaveGame().files) files.push_back({name, bytes});
  // The set stays handed over for the process's life: every input starts it again.
  FuzzUseMemoryFiles(files);
  return FuzzBootScripts();
}

// The listing's variables as it declares them. A load keeps every shape (another one is
// refused), so storing the declared values is all it takes.
void ResetSaveVariables() {
  const auto& v = SaveGame().variables;
  for (const char* name : {"write", "n"}) StoreIntElement(v.at(name), 0, 0);
  for (int32_t k = 0; k < 6; k++) StoreIntElement(v.at("a"), k, 0);
  for (int32_t k = 0; k < 4; k++) StoreRealElement(v.at("r"), k, 0.0);
  for (int32_t k = 0; k < 3; k++) StoreStringElement(v.at("t"), k, "");
}

// The layer the loads replace, as the harness makes it: whatever the last input left goes.
bool RemakeSaveLayer() {
  while (NameNode* old = FindNodeByPath(g_LayerRoot, "W0/pic", NAME_LOOKUP_ANY)) FreeLayerSubtree(old);
  return AddSaveLayer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBeginInput();
  static const bool booted = BootSaveGame();
  if (!booted) abort();
  FuzzWriteFile("save/fz.sd", data, size);
  if (!FuzzRestartScripts() || !RemakeSaveLayer()) return 0;
  ResetSaveVariables();
  FuzzRunPasses(2);
  return 0;
}
