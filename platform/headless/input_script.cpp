// Reads the headless backend's timed input scripts: one event a line, turned into the events
// PollEvent hands out once the clock reaches each line's time.
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/headless/headless.h"

namespace {

// The value must lie in lo..hi inclusive; on failure out is left untouched. A failed read leaves
// the stream failed, so later reads on the line fail too.
bool ReadInt(std::istringstream& in, long lo, long hi, int* out) {
  long v;
  if (!(in >> v) || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// The record is zero-initialised apart from the type and window.
PlatEventRecord Event(PlatEventType type, int window) {
  PlatEventRecord e{};
  e.type = type;
  e.window = window;
  return e;
}

}  // namespace

// Parsing stops at the first bad line and returns false, with error naming its 1-based number.
// Entries from earlier lines stay in out. Blank and comment-only lines are skipped but still
// counted.
bool HeadlessParseInputScript(const std::string& text, std::vector<HeadlessTimedEvent>* out, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  uint32_t last = 0;
  while (std::getline(lines, line)) {
    number++;
    // Dropping a trailing carriage return lets CRLF scripts parse.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A text line keeps the rest of its line as typed, '#' and all.
    std::string typed;
    {
      std::istringstream head(line);
      std::string time, kind;
      if (head >> time >> kind && kind == "text") {
        // Only the single character after the kind is dropped, so further spaces stay in the
        // answer. For example, "500 text a # b" gives typed "a # b" and leaves "500 text " to
        // parse.
        head.get();
        std::getline(head, typed);
        line.resize(line.size() - typed.size());
      }
    }
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string first;
    if (!(in >> first)) continue;
    auto fail = [&](const char* what) {
      *error = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    char* end = nullptr;
    unsigned long at = strtoul(first.c_str(), &end, 10);
    // The whole token must be digits. A leading '-' is refused because strtoul would negate it,
    // and times stop at the largest signed 32-bit value.
    if (*end || first[0] == '-' || at > 0x7FFFFFFFul) return fail("a time in milliseconds comes first");
    // Equal times are allowed, so several lines can share a moment in order.
    if (at < last) return fail("times must not go backwards");
    last = static_cast<uint32_t>(at);
    std::string kind;
    in >> kind;
    int window = 0;
    HeadlessTimedEvent t{last, {}};
    if (kind == "quit") {
      t.events.push_back(Event(PLAT_EVENT_QUIT, -1));
    } else if (kind == "close") {
      if (!ReadInt(in, 0, 3, &window)) return fail("close takes a window slot 0-3");
      t.events.push_back(Event(PLAT_EVENT_CLOSE, window));
    } else if (kind == "click" || kind == "mousedown" || kind == "mouseup" || kind == "move") {
      int x, y;
      if (!ReadInt(in, 0, 3, &window) || !ReadInt(in, -32768, 32767, &x) || !ReadInt(in, -32768, 32767, &y))
        return fail((kind + " takes a window slot 0-3 and client X Y").c_str());
      int button = 0;
      std::string which;
      // A move takes no button word; a word after its X Y is left in the stream and fails as
      // unexpected text below.
      if (kind != "move" && in >> which) {
        if (which == "left") button = 0;
        else if (which == "right") button = 1;
        else if (which == "middle") button = 2;
        else return fail((kind + " takes left (the default), right or middle after X Y").c_str());
      }
      // The pointer first moves where the button acts, as a player's hand would.
      std::vector<PlatEventType> types{PLAT_EVENT_MOUSE_MOVE};
      if (kind == "click" || kind == "mousedown") types.push_back(PLAT_EVENT_MOUSE_DOWN);
      if (kind == "click" || kind == "mouseup") types.push_back(PLAT_EVENT_MOUSE_UP);
      for (PlatEventType type : types) {
        PlatEventRecord e = Event(type, window);
        e.x = x;
        e.y = y;
        e.button = button;
        // For example, "100 click 0 10 20 right" gives a move, a down and an up at 10,20 with
        // button 1; only the down and up count a click.
        e.clicks = type == PLAT_EVENT_MOUSE_MOVE ? 0 : 1;
        t.events.push_back(e);
      }
    } else if (kind == "wheel") {
      int notches;
      if (!ReadInt(in, 0, 3, &window) || !ReadInt(in, -273, 273, &notches) || notches == 0)
        return fail("wheel takes a window slot 0-3 and the notches turned, -273 to 273 but not 0");
      PlatEventRecord e = Event(PLAT_EVENT_WHEEL, window);
      // Each notch is 120 units, so the limit of 273 notches keeps the delta within 32760, inside
      // a signed 16-bit value.
      e.wheel = notches * 120;
      t.events.push_back(e);
    } else if (kind == "key" || kind == "keydown" || kind == "keyup") {
      int code;
      if (!ReadInt(in, 0, 3, &window) || !ReadInt(in, 1, 255, &code)) return fail("a key event takes a window slot 0-3 and a key code 1-255");
      std::vector<PlatEventType> types;
      // "key" gives a down then an up, "keydown" only the down and "keyup" only the up.
      if (kind != "keyup") types.push_back(PLAT_EVENT_KEY_DOWN);
      if (kind != "keydown") types.push_back(PLAT_EVENT_KEY_UP);
      for (PlatEventType type : types) {
        PlatEventRecord e = Event(type, window);
        e.key = code;
        t.events.push_back(e);
      }
    } else if (kind == "text") {
      t.kind = HeadlessTimedEvent::TEXT_ANSWER;
      t.text = typed;
    } else if (kind == "button") {
      if (!ReadInt(in, 1, 4, &t.number)) return fail("button takes the button's place in the box, 1-4");
      // The script counts buttons from 1; the entry stores them from 0.
      t.number--;
      t.kind = HeadlessTimedEvent::BUTTON_ANSWER;
    } else if (kind == "menu") {
      int id;
      if (!ReadInt(in, 0, 3, &window) || !ReadInt(in, 1, 65535, &id))
        return fail("menu takes a window slot 0-3 and an item id 1-65535");
      PlatEventRecord e = Event(PLAT_EVENT_MENU_COMMAND, window);
      // The menu item id travels in the key field.
      e.key = id;
      t.events.push_back(e);
    } else if (kind == "popup") {
      // Unlike menu, popup accepts id 0.
      if (!ReadInt(in, 0, 65535, &t.number)) return fail("popup takes an item id 0-65535");
      t.kind = HeadlessTimedEvent::MENU_ANSWER;
    } else if (kind == "shot") {
      if (!ReadInt(in, 0, 3, &t.number)) return fail("shot takes a window slot 0-3 and a file name");
      // The name is the rest of the line, so it may hold spaces.
      std::getline(in, t.text);
      // If the name is all spaces and tabs, the whole string is erased, so the empty check below
      // fails it.
      t.text.erase(0, t.text.find_first_not_of(" \t"));
      t.text.erase(t.text.find_last_not_of(" \t") + 1);
      if (t.text.empty()) return fail("shot takes a window slot 0-3 and a file name");
      t.kind = HeadlessTimedEvent::SHOT;
    } else {
      return fail("the event is one of quit, close, click, mousedown, mouseup, move, wheel, key, keydown, keyup, text, button, shot, menu, popup");
    }
    std::string extra;
    // Any token left over fails the line. A text line has nothing left, because its answer was cut
    // off above.
    if (in >> extra) return fail("unexpected text after the event");
    out->push_back(std::move(t));
  }
  return true;
}
