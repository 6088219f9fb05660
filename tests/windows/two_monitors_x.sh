#!/bin/sh
# Runs a command on an X server of its own whose screen is two monitors side by side: on the
# left 960 x 540 at 0,0 (the primary), on the right 1280 x 720 at 960,0. Each monitor is a RandR
# output (with a CRTC) of Xorg's dummy video driver, as SDL and window managers look for them.
# The server runs without a terminal and without input devices (input comes through XTEST),
# with its configuration and log in a temporary folder; it chooses its own number.
# Usage: two_monitors_x.sh COMMAND [ARGUMENT...]
# Exits 77 when the server cannot start here (no Xorg or dummy driver, not allowed to run it),
# and with the command's status otherwise.
command -v Xorg >/dev/null 2>&1 || { echo "two_monitors_x.sh: no Xorg" >&2; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/two-monitors.XXXXXX") || exit 77
# A configuration folder of its own keeps the administrator's (a graphics card's, say) out; it
# needs a file, or the server takes the administrator's folder after all.
mkdir "$dir/conf.d"
echo "# Everything is in the main file." >"$dir/conf.d/00-none.conf"
cat >"$dir/xorg.conf" <<'EOF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam 65536
  Option "Monitor-DUMMY0" "left"
  Option "Monitor-DUMMY1" "right"
EndSection
Section "Monitor"
  Identifier "left"
  HorizSync 5-1000
  VertRefresh 5-200
  Modeline "960x540" 33.75 960 1000 1096 1232 540 543 548 562 +hsync +vsync
  Option "PreferredMode" "960x540"
  Option "Primary" "true"
EndSection
Section "Monitor"
  Identifier "right"
  HorizSync 5-1000
  VertRefresh 5-200
  Modeline "1280x720" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
  Option "PreferredMode" "1280x720"
  Option "Enable" "true"
  Option "RightOf" "left"
EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "left"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2240 720
  EndSubSection
EndSection
EOF
# The server is started and ended as xvfb_own.sh does it for Xvfb, in the background so that a
# signal to this script is taken at once.
KIVOR_X_SERVER=Xorg KIVOR_X_FAILED=77 "$(dirname "$0")/../support/xvfb_own.sh" \
  -s "-novtswitch -keeptty -sharevts -config $dir/xorg.conf -configdir $dir/conf.d -logfile $dir/log" "$@" &
run=$!
trap 'kill "$run" 2>/dev/null; wait "$run"; rm -rf "$dir"; exit 143' TERM
trap 'kill "$run" 2>/dev/null; wait "$run"; rm -rf "$dir"; exit 130' INT
wait "$run"
status=$?
rm -rf "$dir"
exit $status
