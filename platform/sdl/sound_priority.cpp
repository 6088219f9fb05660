// The scheduling priority of the thread that feeds the sound server, asked for as desktop
// programs ask: RealtimeKit on the system bus (libdbus-1) makes it realtime, or failing that
// gives it a high priority; without RealtimeKit it takes the lowest nice value the user may set.
// With every core busy an ordinary thread still runs, but now and then too late for the
// server's queue; the queue stays as deep either way.
#include <dbus/dbus.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

#include "platform/lazy/lazy_library.h"
#include "platform/sdl/sdl_driver.h"

namespace {

constexpr const char* RTKIT_NAME = "org.freedesktop.RealtimeKit1";
constexpr const char* RTKIT_PATH = "/org/freedesktop/RealtimeKit1";
// A bus that does not answer costs this much a call at most.
constexpr int CALL_LIMIT_MS = 300;
// The lowest realtime priority: above every ordinary thread, below the sound server's own.
constexpr int REALTIME_PRIORITY = 1;
// The nice value a sound server gives its own threads when it may not have realtime.
constexpr int HIGH_NICE = -11;

// Sends `call` (taken) and waits for its answer; null when there is none or an error came.
DBusMessage* Ask(DBusConnection* bus, DBusMessage* call) {
  if (!call) return nullptr;
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, CALL_LIMIT_MS, &error);
  dbus_message_unref(call);
  dbus_error_free(&error);
  return reply;
}

// One of RealtimeKit's numeric properties; false when it does not answer (it is not there).
bool RtkitNumber(DBusConnection* bus, const char* name, int64_t* value) {
  DBusMessage* call = dbus_message_new_method_call(RTKIT_NAME, RTKIT_PATH, DBUS_INTERFACE_PROPERTIES, "Get");
  const char* interface = RTKIT_NAME;
  if (call && !dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
    dbus_message_unref(call);
    return false;
  }
  DBusMessage* reply = Ask(bus, call);
  if (!reply) return false;
  DBusMessageIter it, inner;
  bool ok = dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT;
  if (ok) {
    dbus_message_iter_recurse(&it, &inner);
    switch (dbus_message_iter_get_arg_type(&inner)) {
      case DBUS_TYPE_INT32: {
        dbus_int32_t v;
        dbus_message_iter_get_basic(&inner, &v);
        *value = v;
        break;
      }
      case DBUS_TYPE_INT64: {
        dbus_int64_t v;
        dbus_message_iter_get_basic(&inner, &v);
        *value = v;
        break;
      }
      default:
        ok = false;
    }
  }
  dbus_message_unref(reply);
  return ok;
}

// MakeThreadRealtime (an unsigned priority) or MakeThreadHighPriority (a signed nice value);
// whether RealtimeKit granted it.
bool RtkitGrants(DBusConnection* bus, const char* method, pid_t tid, int type, int32_t priority) {
  DBusMessage* call = dbus_message_new_method_call(RTKIT_NAME, RTKIT_PATH, RTKIT_NAME, method);
  dbus_uint64_t thread = (dbus_uint64_t)tid;
  dbus_uint32_t unsignedPriority = (dbus_uint32_t)priority;
  dbus_int32_t signedPriority = priority;
  const void* value = type == DBUS_TYPE_UINT32 ? (const void*)&unsignedPriority : (const void*)&signedPriority;
  if (call && !dbus_message_append_args(call, DBUS_TYPE_UINT64, &thread, type, value, DBUS_TYPE_INVALID)) {
    dbus_message_unref(call);
    return false;
  }
  DBusMessage* reply = Ask(bus, call);
  if (reply) dbus_message_unref(reply);
  return reply != nullptr;
}

// RealtimeKit grants realtime only to a process whose realtime CPU time (the time a realtime
// thread may run without blocking) is limited to at most its own limit: both the soft and the
// hard limit are set to it, or kept where they are lower.
bool LimitRealtimeTime(int64_t mostUs) {
  if (mostUs <= 0) return false;
  rlimit now;
  if (getrlimit(RLIMIT_RTTIME, &now) != 0) return false;
  rlim_t most = (rlim_t)mostUs;
  rlim_t hard = now.rlim_max == RLIM_INFINITY ? most : std::min(now.rlim_max, most);
  rlimit limit{hard, hard};
  return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

// What RealtimeKit gives the thread; NONE when it is not on the bus or grants nothing.
SoundPriority AskRtkit(DBusConnection* bus, pid_t tid) {
  int64_t maxRealtime = 0, rttime = 0, minNice = 0;
  if (!RtkitNumber(bus, "MaxRealtimePriority", &maxRealtime)) return SoundPriority::NONE;
  if (maxRealtime >= REALTIME_PRIORITY && RtkitNumber(bus, "RTTimeUSecMax", &rttime) && LimitRealtimeTime(rttime) &&
      RtkitGrants(bus, "MakeThreadRealtime", tid, DBUS_TYPE_UINT32, REALTIME_PRIORITY))
    return SoundPriority::REALTIME;
  if (RtkitNumber(bus, "MinNiceLevel", &minNice) && minNice < 0 &&
      RtkitGrants(bus, "MakeThreadHighPriority", tid, DBUS_TYPE_INT32, (int32_t)std::max<int64_t>(minNice, HIGH_NICE)))
    return SoundPriority::HIGH;
  return SoundPriority::NONE;
}

// Without RealtimeKit: the lowest nice value down to HIGH_NICE that the user may set (the
// system's nice limit, RLIMIT_NICE, allows 20 less its value).
SoundPriority LowerNice(pid_t tid) {
  if (setpriority(PRIO_PROCESS, (id_t)tid, HIGH_NICE) == 0) return SoundPriority::NICE;
  rlimit limit;
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return SoundPriority::NONE;
  int allowed = limit.rlim_cur == RLIM_INFINITY ? 40 : (int)std::min<rlim_t>(limit.rlim_cur, 40);
  int lowest = 20 - allowed;
  if (lowest >= 0) return SoundPriority::NONE;
  return setpriority(PRIO_PROCESS, (id_t)tid, std::max(lowest, HIGH_NICE)) == 0 ? SoundPriority::NICE
                                                                               : SoundPriority::NONE;
}

}  // namespace

void SdlPrepareSoundPriority() {
  if (LazyLibraryBindAll(&g_LazyDbus)) dbus_threads_init_default();
}

SoundPriority SdlRaiseSoundThread(pid_t tid) {
  // RealtimeKit reads thread 0 as the caller: never raise a thread by mistake.
  if (tid <= 0) return SoundPriority::NONE;
  SoundPriority got = SoundPriority::NONE;
  if (LazyLibraryOpen(&g_LazyDbus)) {
    DBusError error;
    dbus_error_init(&error);
    if (DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error)) {
      dbus_connection_set_exit_on_disconnect(bus, FALSE);
      got = AskRtkit(bus, tid);
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
    }
    dbus_error_free(&error);
  }
  return got != SoundPriority::NONE ? got : LowerNice(tid);
}
