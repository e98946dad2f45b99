#!/usr/bin/env bash
# The tray icon of the real program in a real X server (run under xvfb-run)
# with a window manager and a tray host (trayer): the icon is embedded; left,
# middle and double clicks do nothing; a right click opens the menu at the
# cursor; its settings item opens the settings dialog; its exit item ends the
# program through the same close as the exit button (same settings file).
#   tray_end_to_end.sh LUMVISTA
# TRAY_E2E_SHOTS=DIR keeps the screenshots.
set -euo pipefail
lumvista=$1
work=$(mktemp -d /tmp/lumvista-tray-e2e.XXXXXX)
shots=${TRAY_E2E_SHOTS:-$work/shots}
mkdir -p "$shots"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

# The program shows the pictures beside itself.
mkdir -p "$work/menu" "$work/button"
for d in menu button; do
  cp "$lumvista" "$work/$d/lumvista"
  cp -r "$(dirname "$lumvista")/samples" "$work/$d/samples"
done

openbox >/dev/null 2>&1 &
trayer --edge bottom --align right --widthtype pixel --width 100 --height 32 >/dev/null 2>&1 &
# True once a tray host owns the tray selection of screen 0 (the program
# adds its icon at start and does not retry, as a failed add is silent).
tray_ready() {
  python3 - <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_SYSTEM_TRAY_S0", 0)) else 1)
PY
}
for _ in $(seq 100); do tray_ready && break; sleep 0.1; done
tray_ready || fail "the tray host did not start"

geom() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'; }
start() {  # start DIR: the program, its pid in $pid, its main window in $wid
  # Each run has a home of its own, in case settings go to the user's
  # configuration folder rather than beside the program.
  mkdir -p "$1/home/.config"
  HOME="$1/home" XDG_CONFIG_HOME="$1/home/.config" QT_QPA_PLATFORM=xcb "$1/lumvista" >"$1/log.txt" 2>&1 &
  pid=$!
  wid=""
  for _ in $(seq 50); do
    # The tray icon's window may carry the same name: the main window is the
    # one of 121 x 104.
    for w in $(xdotool search --pid "$pid" --name '^FormMein$' 2>/dev/null || true); do
      read -r _ _ ww hh < <(geom "$w")
      [ "$ww x $hh" = "121 x 104" ] && wid=$w
    done
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no main window"
}
# Mapped windows of the program (menus and dialogs come and go among them).
visible() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort || true; }
ended() {  # ended SECONDS: true when the program is gone within that time
  for _ in $(seq $(($1 * 10))); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

start "$work/menu"

# The icon: a window of ours embedded in the tray host's panel at the bottom.
icon=""
for _ in $(seq 50); do
  icon=$(xwininfo -root -tree | awk '/"lumvista": \("lumvista" "lumvista"\)/{print $1}' | while read -r w; do
    read -r x y ww hh < <(geom "$w")
    [ "$y" -ge 760 ] && [ "$ww" -ge 8 ] && echo "$w"
  done | head -1)
  [ -n "$icon" ] && break
  sleep 0.1
done
[ -n "$icon" ] || fail "no icon in the tray"
read -r ix iy iw ih < <(geom "$icon")
cx=$((ix + iw / 2)); cy=$((iy + ih / 2))
echo "icon at $ix,$iy size ${iw}x$ih"
sleep 0.5
import -window root "$shots/1-icon.png"
colours=$(convert "$shots/1-icon.png" -crop "${iw}x${ih}+$ix+$iy" -unique-colors txt:- | grep -c '^[0-9]')
[ "$colours" -ge 4 ] || fail "the icon shows $colours colours"

before=$(visible)
read -r wx wy _ _ < <(geom "$wid")

# Left, middle and double clicks do nothing.
xdotool mousemove "$cx" "$cy" click 1; sleep 0.5
xdotool click 2; sleep 0.5
xdotool click --repeat 2 --delay 80 1; sleep 0.8
[ "$(visible)" = "$before" ] || fail "a left or middle click opened a window"
read -r nx ny _ _ < <(geom "$wid")
[ "$nx,$ny" = "$wx,$wy" ] || fail "a click moved the main window"
kill -0 "$pid" || fail "a click ended the program"

# A right click opens the menu at the cursor: a new window whose corner is
# where the pointer is (above or beside it when the menu would leave the
# screen).
open_menu() {
  xdotool mousemove "$cx" "$cy" click 3
  menu=""
  for _ in $(seq 30); do
    menu=$(comm -13 <(echo "$before") <(visible) | head -1)
    [ -n "$menu" ] && break
    sleep 0.1
  done
  [ -n "$menu" ] || fail "a right click opened no menu"
  sleep 0.3
}
open_menu
read -r mx my mw mh < <(geom "$menu")
echo "menu at $mx,$my size ${mw}x$mh"
import -window root "$shots/2-menu.png"
[ "$mw" -ge 100 ] && [ "$mh" -ge 50 ] || fail "menu is ${mw}x$mh"
[ $((mx + mw)) -ge $((cx - 2)) ] && [ "$mx" -le $((cx + 2)) ] || fail "menu x $mx..$((mx + mw)) misses the cursor x $cx"
[ $((my + mh)) -ge $((cy - 2)) ] && [ "$my" -le $((cy + 2)) ] || fail "menu y $my..$((my + mh)) misses the cursor y $cy"
xdotool key Escape; sleep 0.5
[ "$(visible)" = "$before" ] || fail "Escape left the menu open"

# "スライド設定(&S)": the settings dialog comes up.
open_menu
xdotool key s
dialog=""
for _ in $(seq 30); do
  dialog=$(comm -13 <(echo "$before") <(visible) | head -1)
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || fail "the settings item opened no dialog"
sleep 0.3
import -window root "$shots/3-settings.png"
read -r _ _ dw dh < <(geom "$dialog")
echo "settings dialog ${dw}x$dh"
[ "$dw" -ge 200 ] || fail "the settings item opened a ${dw}x$dh window"
xdotool windowactivate --sync "$dialog" key Escape 2>/dev/null || xdotool key Escape
for _ in $(seq 30); do [ "$(visible)" = "$before" ] && break; sleep 0.1; done
[ "$(visible)" = "$before" ] || fail "the settings dialog did not close"

# "終了(&X)" ends the program.
open_menu
xdotool key x
ended 5 || fail "the exit item did not end the program"
wait "$pid" && rc=0 || rc=$?
[ "$rc" = 0 ] || fail "the program ended with $rc"
sleep 0.3
import -window root "$shots/4-after-exit.png"
xwininfo -root -tree | grep -q '"lumvista": ("lumvista" "lumvista")' && fail "the icon stayed after the exit"

# The exit button's close, for comparison: the menu's exit must leave the
# same settings file (none while settings are not written, the same keys
# once they are).
start "$work/button"
sleep 1
read -r bx by _ _ < <(geom "$wid")
xdotool mousemove $((bx + 107)) $((by + 12)) click 1
ended 5 || fail "the exit button did not end the program"
wait "$pid" || true
for d in menu button; do
  : >"$work/$d.sorted"
  # Where the file lies and what it holds; the window position is the same
  # in both runs, the folders differ by their names only.
  find "$work/$d" -name 'lumvista.ini' | sort | while read -r f; do
    echo "$d: settings in ${f#"$work/$d"}"
    echo "file ${f#"$work/$d"}" >>"$work/$d.sorted"
    sed "s#$work/$d#FOLDER#g" "$f" | sort >>"$work/$d.sorted"
  done
done
diff "$work/menu.sorted" "$work/button.sorted" || fail "the exit item and the exit button leave different settings"

echo "tray end-to-end: all checks passed"
