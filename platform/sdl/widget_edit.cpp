// The editing rules of the one-line text field: caret and selection moves, typing over the
// selection, erasing and cutting, counted in the code page the engine stores text in.
#include "platform/sdl/widget_edit.h"

#include <algorithm>

// Reads the lead byte for the sequence length n (1 to 4). A bad lead byte, a sequence running past
// the end, or a byte that is not a continuation (10xxxxxx) gives '?' and moves on by one byte
// only, so the next byte is read afresh. *at must be below text.size(). Example: C3 A9 gives n 2,
// then (0xC3 & 0x1F) << 6 | 0x29 = 0xE9.
uint32_t WidgetNextCodePoint(const std::string& text, size_t* at) {
  size_t i = *at;
  uint8_t b = (uint8_t)text[i];
  int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > text.size()) {
    *at = i + 1;
    return '?';
  }
  uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < n; k++) {
    uint8_t t = (uint8_t)text[i + k];
    if ((t & 0xC0) != 0x80) {
      *at = i + 1;
      return '?';
    }
    cp = cp << 6 | (t & 0x3F);
  }
  *at = i + n;
  return cp;
}

int WidgetCp932Bytes(uint32_t cp) {
  if (cp < 0x80) return 1;
  // Half-width katakana are single bytes of the code page.
  if (cp >= 0xFF61 && cp <= 0xFF9F) return 1;
  return 2;
}

namespace {

// The start of the character before `at`.
size_t Previous(const std::string& text, size_t at) {
  if (at == 0) return 0;
  // Steps back over continuation bytes to the lead byte of the previous character; a run of stray
  // continuation bytes is crossed as one character.
  at--;
  while (at > 0 && ((uint8_t)text[at] & 0xC0) == 0x80) at--;
  return at;
}

size_t Next(const std::string& text, size_t at) {
  if (at >= text.size()) return text.size();
  // Moves on with the same decoding as reading, so a broken byte is passed one byte at a time.
  WidgetNextCodePoint(text, &at);
  return at;
}

// The kind of character a word is made of; a word is a run of one kind.
enum WordKind { WORD_SPACE, WORD_LETTER, WORD_HIRAGANA, WORD_KATAKANA, WORD_KANJI, WORD_SIGN };

WordKind KindOf(uint32_t cp) {
  // Controls, ordinary spaces and the ideographic space 0x3000 all count as spaces.
  if (cp <= 0x20 || cp == 0x3000) return WORD_SPACE;
  if ((cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || cp == '_') return WORD_LETTER;
  if ((cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7) || (cp >= 0x370 && cp <= 0x52F)) return WORD_LETTER;
  if ((cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xFF41 && cp <= 0xFF5A))
    return WORD_LETTER;
  if (cp >= 0x3041 && cp <= 0x309F) return WORD_HIRAGANA;
  if ((cp >= 0x30A0 && cp <= 0x30FF) || (cp >= 0xFF66 && cp <= 0xFF9F)) return WORD_KATAKANA;
  if (cp == 0x3005 || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF))
    return WORD_KANJI;
  return WORD_SIGN;
}

// `at` is a copy, so the caller's offset does not move.
WordKind KindAt(const std::string& text, size_t at) { return KindOf(WidgetNextCodePoint(text, &at)); }

// Removes the selection; false when there was none.
bool EraseSelection(WidgetEdit* e) {
  size_t from = WidgetEditSelectionStart(*e), to = WidgetEditSelectionEnd(*e);
  if (from == to) return false;
  e->text.erase(from, to - from);
  // Both ends collapse to where the selection began, leaving no selection.
  e->caret = e->anchor = from;
  return true;
}

}  // namespace

size_t WidgetEditCp932Size(const std::string& utf8) {
  size_t n = 0;
  // A broken byte reads as '?', so it counts as 1.
  for (size_t i = 0; i < utf8.size();) n += (size_t)WidgetCp932Bytes(WidgetNextCodePoint(utf8, &i));
  return n;
}

size_t WidgetEditSelectionStart(const WidgetEdit& e) { return std::min(e.caret, e.anchor); }
size_t WidgetEditSelectionEnd(const WidgetEdit& e) { return std::max(e.caret, e.anchor); }

void WidgetEditInsert(WidgetEdit* e, const std::string& utf8) {
  // The selection goes first, so the limit is checked against the text that remains.
  EraseSelection(e);
  size_t used = WidgetEditCp932Size(e->text);
  for (size_t i = 0; i < utf8.size();) {
    size_t start = i;
    uint32_t cp = WidgetNextCodePoint(utf8, &i);
    // Dropped control characters use none of the limit.
    if (cp < 0x20 || cp == 0x7F) continue;
    size_t bytes = (size_t)WidgetCp932Bytes(cp);
    // Stops at the first character that would not fit; later, smaller ones are not let in either.
    // Example: limit 4, text "ab" (2 used), pasting "あい": あ makes 4, い would make 6, so only あ
    // goes in.
    if (used + bytes > e->limit) break;
    // A '?' from a broken byte (its lead byte is 0x80 or above) goes in as one literal '?'; any
    // other character is copied as its own bytes.
    std::string one = cp == '?' && ((uint8_t)utf8[start] & 0x80) ? "?" : utf8.substr(start, i - start);
    e->text.insert(e->caret, one);
    e->caret += one.size();
    used += bytes;
  }
  e->anchor = e->caret;
}

void WidgetEditMoveCaret(WidgetEdit* e, WidgetEditMove move, bool extend) {
  bool selected = e->caret != e->anchor;
  switch (move) {
    case EDIT_LEFT:
      e->caret = !extend && selected ? WidgetEditSelectionStart(*e) : Previous(e->text, e->caret);
      break;
    case EDIT_RIGHT:
      e->caret = !extend && selected ? WidgetEditSelectionEnd(*e) : Next(e->text, e->caret);
      break;
    // Home and End ignore the selection; only `extend` decides whether the anchor stays.
    case EDIT_HOME: e->caret = 0; break;
    case EDIT_END: e->caret = e->text.size(); break;
  }
  if (!extend) e->anchor = e->caret;
}

void WidgetEditPlaceCaret(WidgetEdit* e, size_t offset, bool extend) {
  offset = std::min(offset, e->text.size());
  while (offset > 0 && offset < e->text.size() && ((uint8_t)e->text[offset] & 0xC0) == 0x80) offset--;
  e->caret = offset;
  if (!extend) e->anchor = offset;
}

void WidgetEditSelectAll(WidgetEdit* e) {
  e->anchor = 0;
  e->caret = e->text.size();
}

void WidgetEditOpen(WidgetEdit* e, const std::string& utf8) {
  WidgetEditInsert(e, utf8);
  WidgetEditSelectAll(e);
}

void WidgetEditSelectWord(WidgetEdit* e, size_t offset) {
  if (e->text.empty()) return;
  WidgetEditPlaceCaret(e, offset, false);
  // An offset at or past the end picks the last character.
  size_t at = e->caret < e->text.size() ? e->caret : Previous(e->text, e->caret);
  WordKind kind = KindAt(e->text, at);
  // Spreads both ways while the neighbouring characters are of the same kind. Example: "ab cd" at
  // offset 4 ('d') gives 3 to 5, with the caret at the word's end.
  size_t from = at, to = Next(e->text, at);
  while (from > 0 && KindAt(e->text, Previous(e->text, from)) == kind) from = Previous(e->text, from);
  while (to < e->text.size() && KindAt(e->text, to) == kind) to = Next(e->text, to);
  e->anchor = from;
  e->caret = to;
}

void WidgetEditErase(WidgetEdit* e, bool forward) {
  if (EraseSelection(e)) return;
  // Backspace at offset 0 or Delete at the end gives from equal to to, so nothing is erased.
  size_t from = forward ? e->caret : Previous(e->text, e->caret);
  size_t to = forward ? Next(e->text, e->caret) : e->caret;
  e->text.erase(from, to - from);
  e->caret = e->anchor = from;
}

std::string WidgetEditSelection(const WidgetEdit& e) {
  size_t from = WidgetEditSelectionStart(e);
  return e.text.substr(from, WidgetEditSelectionEnd(e) - from);
}

std::string WidgetEditCut(WidgetEdit* e) {
  // The text is copied before EraseSelection removes it.
  std::string cut = WidgetEditSelection(*e);
  EraseSelection(e);
  return cut;
}
