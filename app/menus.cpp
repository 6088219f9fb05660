// Menus made from folders of the menu tree, the commands that build and read the tree, the
// pop-up shown by the frame step, and the tray icon.
#include "app/menus.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/engine.h"
#include "app/fullscreen.h"
#include "app/memory_budget.h"
#include "app/window.h"
#include "layers/layer_args.h"
#include "render/render.h"
#include "script/nametree.h"
#include "script/script_set.h"
#include "script/task.h"
#include "script/vars.h"

// Each set starts with no menus made, no items, no window showing it and nothing counted against
// the budget.
MenuSet g_MenuHandles[MENU_SET_COUNT] = {{{}, {}, -1}, {{}, {}, -1}, {{}, {}, -1}};
int32_t g_MenuCounter;
uint8_t g_PopupMenuRequest;
int32_t g_PopupMenuPoint[2];
uint8_t g_TrayIconShown;
uint8_t g_TrayIconFromLayer;
uint8_t g_TrayIcon[TRAY_ICON_SIDE * TRAY_ICON_SIDE * 4];
char g_TrayTip[TRAY_TIP_BYTES];

namespace {

// The command numbers passed to the argument decoders; CMD_WINDOW also indexes g_CommandDefs for
// the name in the bad-path message.
enum : int {
  CMD_MENU_ITEM = 54, CMD_POPUP_MENU = 55, CMD_MENU_DELETE = 56, CMD_MENU_QUERY = 57, CMD_MENU_RESERVED_58 = 58,
  CMD_MENU_RESERVED_59 = 59, CMD_MENU_RESERVED_60 = 60, CMD_TRAY_ICON = 89, CMD_TRAY_RESERVED_90 = 90,
  CMD_WINDOW = 94,
};
constexpr uint32_t POPUP_HOLDER_ID = 1;   // the one item of a pop-up set's top menu

// When the conversion fails, the code page 932 bytes are handed on unchanged, so a caption or tip
// is never lost.
std::string ToUtf8(const char* cp932) {
  std::string utf8;
  if (!PlatCp932ToUtf8(cp932, strlen(cp932), &utf8)) utf8 = cp932;
  return utf8;
}

// The payload of a menu-tree node is its MenuItemRecord; a missing node gives null, which every
// caller treats as "no item".
MenuItemRecord* MenuRecord(const NameNode* node) {
  return node ? static_cast<MenuItemRecord*>(node->mPayload) : nullptr;
}

// The lookup mode that matches a normalised path's kind.
uint8_t LookupMode(int32_t kind) { return kind == 1 ? NAME_LOOKUP_GROUP : NAME_LOOKUP_LEAF; }

// Creates an empty menu in the slot; false when the slot is outside the set.
bool MakeMenu(MenuSet* set, int32_t slot) {
  // Only marks the slot as used; the host builds the menus from the items alone.
  if (slot < 0 || slot >= MENU_SLOTS) return false;
  set->mSlotMade[slot] = 1;
  return true;
}

// Adds an item to the set. The items count against the script memory budget, their room in the
// set and their captions: false after the no-memory message, the item left out.
bool AddMenuItem(MenuSet* set, const PlatMenuItem& item) {
  // Growing the vector is counted too. For example, with capacity 4 and 4 items, the push grows
  // capacity to 8, so the caption's length plus 4 * sizeof(PlatMenuItem) is taken. mHeld adds it
  // all up so that DestroyMenuSet can give it back in one step.
  size_t room = set->mItems.capacity();
  set->mItems.push_back(item);
  uint64_t more = item.caption.size() + (set->mItems.capacity() - room) * sizeof(PlatMenuItem);
  if (!TakeScriptMemory(more)) {
    set->mItems.pop_back();
    ReportError(100010, 1);
    return false;
  }
  set->mHeld += more;
  return true;
}

// The window shows the set's top menu as its bar, or no bar.
void AttachMenuBar(WindowRecord* w, bool withMenu) {
  MenuSet* set = &g_MenuHandles[MENU_SET_BAR];
  // g_MenuBarAvailable follows only the main window (index 0).
  if (w->mIndex == 0) g_MenuBarAvailable = withMenu ? 1 : 0;
  if (withMenu) {
    set->mAttachedWindow = w->mIndex;
    if (w->mHasWindow) g_PlatformDesktop->SetMenuBar(w->mIndex, set->mItems.data(), (int)set->mItems.size());
    return;
  }
  // Detaching only acts on the window that shows the bar, so another window's request cannot
  // remove it.
  if (set->mAttachedWindow != w->mIndex) return;
  set->mAttachedWindow = -1;
  if (w->mHasWindow) g_PlatformDesktop->SetMenuBar(w->mIndex, nullptr, 0);
}

// A pop-up set: a top menu with one holder item whose sub-menu (slot 1) holds the folder's items.
void BuildPopupSet(int setIndex, NameNode* folder) {
  // Items follow the order {menu, submenu, id, separator, enabled, checked, caption}. The holder
  // sits in menu 0 and opens menu 1. With g_MenuCounter set to 1, InsertMenuItems fills slot 1,
  // and a folder's sub-menus take slots 2 onwards.
  DestroyMenuSet(setIndex);
  MenuSet* set = &g_MenuHandles[setIndex];
  MakeMenu(set, 0);
  g_MenuCounter = 1;
  MakeMenu(set, 1);
  PlatMenuItem holder{0, 1, POPUP_HOLDER_ID, 0, 1, 0, "MENUSET"};
  // A set that overflows is shown as far as it was filled.
  if (AddMenuItem(set, holder)) InsertMenuItems(setIndex, folder);
}

// Frees a leaf of the menu tree: unlinked from its parent, then its record and the node.
void FreeMenuNode(NameNode* node) {
  // The record is read after unlinking, but its caption is freed before it, since only the record
  // holds the caption's pointer.
  UnlinkNode(node);
  MenuItemRecord* record = MenuRecord(node);
  if (record) FreeCountedMemory(record->mCaption);
  FreeCountedMemory(record);
  FreeNodeShell(node);
}

// A path argument normalised against the menu folder: 0 a leaf, 1 a folder, -1 refused.
int NormalizeMenuPath(int param, char* path) {
  return NormalizeObjectPath(path, ArgText(param), g_MenuFolder, false);
}

}  // namespace

// ParamPosition takes a 0-based index; position 0 means the parameter names no variable, and the
// answer is then false.
bool TargetIsText(int param) {
  int p = ParamPosition(param - 1);
  const VarRecord* var = p ? GetVariable(g_ArgReference[p]) : nullptr;
  return var && var->mType == VAR_STRING;
}

void DeleteMenuSubtree(NameNode* folder) {
  // Each pass takes the current first child, so freeing it (unlinking it) moves the next one up. A
  // group child is freed by the recursive call itself, since it is not the root.
  while (NameNode* child = folder->mFirstChild) {
    if (child->mIsGroup) DeleteMenuSubtree(child);
    else FreeMenuNode(child);
  }
  // The nameless root holds the whole tree: it is only emptied.
  if (folder != g_MenuRoot) FreeMenuNode(folder);
}

void DestroyMenuSet(int setIndex) {
  // A set index outside 0 to 2 is ignored.
  if (setIndex < 0 || setIndex >= MENU_SET_COUNT) return;
  MenuSet* set = &g_MenuHandles[setIndex];
  // A destroyed bar disappears from the window that showed it.
  if (set->mAttachedWindow >= 0 && set->mAttachedWindow < 4) {
    WindowRecord* w = g_WindowRecords[set->mAttachedWindow];
    if (w && w->mHasWindow) g_PlatformDesktop->SetMenuBar(w->mIndex, nullptr, 0);
    if (w && w->mIndex == 0) g_MenuBarAvailable = 0;
  }
  memset(set->mSlotMade, 0, sizeof set->mSlotMade);
  // Assigning a new vector releases the capacity as well; clear() would keep it while mHeld is
  // given back.
  set->mItems = std::vector<PlatMenuItem>();
  GiveScriptMemory(set->mHeld);
  set->mHeld = 0;
  set->mAttachedWindow = -1;
}

void DestroyAllMenuSets() {
  for (int i = 0; i < MENU_SET_COUNT; i++) DestroyMenuSet(i);
}

int InsertMenuItems(int setIndex, NameNode* folder) {
  MenuSet* set = &g_MenuHandles[setIndex];
  // b is the slot this folder's items go into. The counter moves on before any child, so sub-menus
  // are numbered depth first. For example, a bar starts at 0: the top takes slot 0, the first
  // folder with children takes slot 1, and that folder's first sub-folder takes slot 2.
  int32_t b = g_MenuCounter;
  g_MenuCounter = b + 1;
  // Once the counter reaches MENU_SLOTS, the set stops with -1; the items already added stay in
  // it.
  if (g_MenuCounter >= MENU_SLOTS) return -1;
  // GetNthChild counts from 1, and a null folder adds nothing.
  for (int32_t i = 1; folder && i <= folder->mChildCount; i++) {
    NameNode* child = GetNthChild(folder, i);
    MenuItemRecord* record = MenuRecord(child);
    // Children without a record, or marked invisible, are left out of the built menu.
    if (!record || !record->mVisible) continue;
    // Enabled means any non-zero value; checked only the value 1.
    PlatMenuItem item{b, -1, (uint32_t)record->mId, 0, (uint8_t)(record->mEnabled != 0), (uint8_t)(record->mChecked == 1), ""};
    bool submenu = false;
    // A null or empty caption makes a disabled separator.
    if (!record->mCaption || !record->mCaption[0]) {
      item.separator = 1;
      item.enabled = 0;
    } else {
      item.caption = ToUtf8(record->mCaption);
      // A folder with no children shows as a plain item, with no sub-menu.
      if (child->mIsGroup && child->mChildCount > 0) {
        submenu = MakeMenu(set, g_MenuCounter);
        if (submenu) item.submenu = g_MenuCounter;
      }
    }
    if (!AddMenuItem(set, item)) return -1;
    if (submenu && InsertMenuItems(setIndex, child) != 0) return -1;
  }
  return 0;
}

int BuildWindowMenuBar(const char* path, WindowRecord* w) {
  if (!w) return -1;
  if (!path || !path[0]) {
    DestroyMenuSet(MENU_SET_BAR);
    AttachMenuBar(w, false);
    return 0;
  }
  // Any kind of node is accepted here, so a leaf gives a bar holding only its children (none).
  NameNode* folder = FindNodeByPath(g_MenuRoot, path, NAME_LOOKUP_ANY);
  if (!folder) {
    // The command's name may be missing from the table, and then an empty name is shown.
    ReportScriptErrorF(101250, 1, g_CommandDefs[CMD_WINDOW].mName ? g_CommandDefs[CMD_WINDOW].mName : "", path);
    return -1;
  }
  DestroyMenuSet(MENU_SET_BAR);
  MakeMenu(&g_MenuHandles[MENU_SET_BAR], 0);
  // Counter 0 makes InsertMenuItems fill slot 0, the top menu, which is the bar itself.
  g_MenuCounter = 0;
  // DestroyMenuSet has already taken the old bar off the window, so a set that could not be built
  // leaves the window without a bar.
  if (InsertMenuItems(MENU_SET_BAR, folder) != 0) return 0;
  AttachMenuBar(w, true);
  return 0;
}

void RebuildMainMenuBar() {
  WindowRecord* main = g_WindowRecords[0];
  // The main window's stored path is used again, so an empty path removes the bar.
  if (main) BuildWindowMenuBar(main->mMenuPath, main);
}

void RemoveTrayIcon() {
  if (!g_TrayIconShown) return;
  g_PlatformDesktop->RemoveTrayIcon();
  g_TrayIconShown = 0;
  g_TrayIconFromLayer = 0;
  // The picture is cleared, so a later show without a layer does not reuse it.
  memset(g_TrayIcon, 0, sizeof g_TrayIcon);
}

void PopupPointAtCursor() {
  int x = 0, y = 0;
  g_Platform->GetCursorPosition(&x, &y);
  // The pop-up point is kept in letterboxed coordinates, as the header states.
  g_PopupMenuPoint[0] = x - g_LetterboxOffset.width;
  g_PopupMenuPoint[1] = y - g_LetterboxOffset.height;
}

void OnTrayNotify(int kind) {
  WindowRecord* main = g_WindowRecords[0];
  if (!main || !main->mHasWindow) return;
  g_Platform->RaiseWindow(0);
  // Kind 1 (left press) only redraws. Every other kind asks the next frame step for the tray menu
  // at the cursor.
  if (kind == 1) {
    InvalidateScreen(main);
    return;
  }
  MarkRootWhollyDirty(main);
  g_PopupMenuRequest = MENU_SET_TRAY;
  PopupPointAtCursor();
}

void ShowRequestedPopupMenu() {
  int setIndex = g_PopupMenuRequest;
  if (setIndex != MENU_SET_POPUP && setIndex != MENU_SET_TRAY) return;
  // The request is cleared before the checks below, so a request that cannot be shown is dropped,
  // not tried again every frame.
  g_PopupMenuRequest = 0;
  const MenuSet* set = &g_MenuHandles[setIndex];
  WindowRecord* main = g_WindowRecords[0];
  // The host is handed every item and shown menu mItems[0].submenu, the holder's sub-menu.
  if (!main || !main->mHasWindow || set->mItems.empty() || set->mItems[0].submenu < 0) return;
  uint32_t id = g_PlatformDesktop->PopupMenu(0, set->mItems.data(), (int)set->mItems.size(), set->mItems[0].submenu,
                                             g_PopupMenuPoint[0], g_PopupMenuPoint[1]);
  // The choice comes back as a menu command: its low word, 0 when nothing was chosen.
  g_MenuCommand = id & 0xFFFF;
}

// ---------------------------------------------------------------------------------------------
// Commands.

int CmdMenuItem() {
  if (DecodeLayerArguments(CMD_MENU_ITEM) != 0) return -1;
  char path[OBJECT_PATH_BYTES];
  int32_t kind = NormalizeMenuPath(1, path);
  if (kind < 0) return -1;
  NameNode* node = FindNodeByPath(g_MenuRoot, path, LookupMode(kind));
  int64_t key = 0;
  if (ArgGiven(3)) {
    // A new node starts from key 1. Argument 3's operator applies its value to that base, and an
    // existing node is reordered at once.
    int64_t base = node ? (int64_t)(int32_t)node->mOrderKey : 1;
    key = ApplyAssignOpAtLeast(ArgOperator(3), base, ArgInt(3), 1);
    if (node) SetNodePriority(node, key);
  }
  if (!node) {
    // A new item needs both a caption (argument 2) and a priority (argument 3); without either,
    // the command reports and fails.
    if (!ArgGiven(2)) return ReportScriptErrorF(100260, 1, CurrentCommandName(), path), -1;
    if (!ArgGiven(3)) return ReportScriptErrorF(100240, 1, CurrentCommandName()), -1;
    node = CreateTreeNode(g_MenuRoot, path, kind == 1, key);
    if (!node) return -1;
    if (!AttachMenuItemRecord(node, ArgText(2))) {
      // When no record can be attached, the new node is unlinked and freed, so the tree holds no
      // node without a record.
      UnlinkNode(node);
      FreeNodeShell(node);
      return -1;
    }
  } else if (ArgGiven(2)) {
    MenuItemRecord* record = MenuRecord(node);
    // The caption is overwritten in place, cut to MENU_CAPTION_BYTES.
    if (record && record->mCaption) CopyTextBounded(record->mCaption, MENU_CAPTION_BYTES, ArgText(2));
  }
  MenuItemRecord* record = MenuRecord(node);
  // A node without a record takes no settings and still succeeds.
  if (!record) return 0;
  if (ArgGiven(4)) record->mVisible = (uint8_t)ArgInt(4);
  if (ArgGiven(5)) record->mEnabled = (int16_t)ArgInt(5);
  if (ArgGiven(6)) record->mChecked = (uint8_t)ArgInt(6);
  if (ArgGiven(7)) record->mId = ArgInt(7);
  return 0;
}

int CmdShowPopupMenu() {
  if (DecodeLayerArguments(CMD_POPUP_MENU) != 0) return -1;
  char path[OBJECT_PATH_BYTES];
  if (NormalizeMenuPath(1, path) < 0) return -1;
  NameNode* folder = FindNodeByPath(g_MenuRoot, path, NAME_LOOKUP_ANY);
  // A missing folder, or argument 2 not equal to 1, does nothing. The pop-up itself is shown later
  // by ShowRequestedPopupMenu.
  if (!folder || !ArgGiven(2) || ArgInt(2) != 1) return 0;
  BuildPopupSet(MENU_SET_POPUP, folder);
  g_PopupMenuRequest = MENU_SET_POPUP;
  PopupPointAtCursor();
  return 0;
}

int CmdDeleteMenuItem() {
  if (DecodeLayerArguments(CMD_MENU_DELETE) != 0) return -1;
  char path[OBJECT_PATH_BYTES];
  int32_t kind = NormalizeMenuPath(1, path);
  if (kind < 0) return -1;
  NameNode* node = FindNodeByPath(g_MenuRoot, path, LookupMode(kind));
  // Deleting a path that does not exist is not an error. Built sets hold their own copies of the
  // captions, so they keep showing an item until they are rebuilt.
  if (!node) return 0;
  if (node->mIsGroup) DeleteMenuSubtree(node);
  else FreeMenuNode(node);
  return 0;
}

int CmdMenuQuery() {
  enum : int { Q_TARGET = 1, Q_CAPTION = 3, Q_EXISTS = 4, Q_PRIORITY = 5, Q_VISIBLE = 6, Q_ENABLED = 7,
               Q_CHECKED = 8, Q_ID = 9 };
  if (DecodeLayerArguments(CMD_MENU_QUERY) != 0) return -1;
  char path[OBJECT_PATH_BYTES];
  int32_t kind = NormalizeMenuPath(2, path);
  if (kind < 0) return -1;
  NameNode* node = FindNodeByPath(g_MenuRoot, path, LookupMode(kind));
  MenuItemRecord* record = MenuRecord(node);
  // A missing item clears the target, so scripts test for existence by the cleared value.
  if (!record) {
    ClearResult(Q_TARGET);
    return 0;
  }
  // Only the first selector given is answered, checked in this order: exists, visible, enabled,
  // priority, checked, id, caption.
  if (ArgGiven(Q_EXISTS)) StoreResultInt(Q_TARGET, 1);
  else if (ArgGiven(Q_VISIBLE)) StoreResultInt(Q_TARGET, record->mVisible);
  else if (ArgGiven(Q_ENABLED)) StoreResultInt(Q_TARGET, record->mEnabled);
  else if (ArgGiven(Q_PRIORITY)) StoreResultInt(Q_TARGET, node->mOrderKey);
  else if (ArgGiven(Q_CHECKED)) StoreResultInt(Q_TARGET, record->mChecked);
  else if (ArgGiven(Q_ID)) StoreResultInt(Q_TARGET, record->mId);
  else if (ArgGiven(Q_CAPTION) && TargetIsText(Q_TARGET)) StoreResultText(Q_TARGET, record->mCaption ? record->mCaption : "");
  return 0;
}

// These commands only decode their arguments and change nothing.
int CmdMenuReserved58() { return DecodeCommandArguments(CMD_MENU_RESERVED_58) != 0 ? -1 : 0; }
int CmdMenuReserved59() { return DecodeCommandArguments(CMD_MENU_RESERVED_59) != 0 ? -1 : 0; }
int CmdMenuReserved60() { return DecodeCommandArguments(CMD_MENU_RESERVED_60) != 0 ? -1 : 0; }
int CmdTrayReserved90() { return DecodeCommandArguments(CMD_TRAY_RESERVED_90) != 0 ? -1 : 0; }

int CmdTrayIcon() {
  enum : int { A_SHOW = 1, A_TIP = 2, A_ICON = 3, A_MENU = 4 };
  if (DecodeLayerArguments(CMD_TRAY_ICON) != 0) return -1;
  NameNode* iconNode = nullptr;
  if (ArgGiven(A_ICON)) {
    char path[OBJECT_PATH_BYTES];
    int32_t kind = NormalizeObjectPath(path, ArgText(A_ICON), g_LayerFolder, false);
    if (kind < 0) return -1;
    iconNode = FindNodeByPath(g_LayerRoot, path, LookupMode(kind));
    // An icon path that names no layer ends the command quietly, before the tip, show or menu is
    // handled.
    if (!GetLayerRecord(iconNode)) return 0;
  }
  // The tip stays for later calls; the notification data holds 63 bytes of it.
  if (ArgGiven(A_TIP)) CopyTextBounded(g_TrayTip, sizeof g_TrayTip, ArgText(A_TIP));
  if (ArgGiven(A_SHOW)) {
    // Any value other than 1 removes the icon.
    if (ArgInt(A_SHOW) != 1) {
      RemoveTrayIcon();
    } else {
      // A layer of the wrong size, or one without pixels, gets a message box. The icon is then
      // shown without a picture, which the null passed to ShowTrayIcon asks for.
      g_TrayIconFromLayer = 0;
      if (const LayerRecord* r = GetLayerRecord(iconNode)) {
        if (r->mWidth != TRAY_ICON_SIDE || r->mHeight != TRAY_ICON_SIDE) {
          char text[128];
          snprintf(text, sizeof text, "ICON ERR.\r\nレイヤサイズが %dx%d ではありません。", TRAY_ICON_SIDE, TRAY_ICON_SIDE);
          PlatMessageBox("", text, PLAT_MB_OK);
        } else if (!r->mPixels) {
          PlatMessageBox("", "ICON CreateDIBSection エラー", PLAT_MB_OK);
        } else {
          // This copies exactly 16 * 16 * 4 bytes, which the size check above guarantees the layer
          // holds.
          memcpy(g_TrayIcon, r->mPixels, sizeof g_TrayIcon);
          g_TrayIconFromLayer = 1;
        }
      }
      g_PlatformDesktop->ShowTrayIcon(g_TrayIconFromLayer ? g_TrayIcon : nullptr, ToUtf8(g_TrayTip).c_str());
      g_TrayIconShown = 1;
    }
  }
  if (ArgGiven(A_MENU)) {
    char path[OBJECT_PATH_BYTES];
    if (NormalizeMenuPath(A_MENU, path) < 0) return -1;
    if (NameNode* folder = FindNodeByPath(g_MenuRoot, path, NAME_LOOKUP_ANY)) {
      BuildPopupSet(MENU_SET_TRAY, folder);
      // A tray that draws menus itself is handed the menu now; others ask for it by a click.
      const MenuSet* set = &g_MenuHandles[MENU_SET_TRAY];
      g_PlatformDesktop->SetTrayMenu(set->mItems.data(), (int)set->mItems.size(), set->mItems[0].submenu);
    }
  }
  return 0;
}
