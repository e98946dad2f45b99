#!/usr/bin/env bash
# The program as the desktop starts it: the command line (help, version, a
# wrong option, folders and files to show), one program per user and
# display (a second start hands its names over and ends; a socket left by a
# killed program does not stop the next start), and a tray host that starts
# after the program and restarts. Its own X server on a free display.
#   desktop_e2e.sh LUMVISTA
# DESKTOP_SHOTS=DIR keeps the screenshots.
set -euo pipefail
lumvista=$1
work=$(mktemp -d /tmp/lumvista-desktop.XXXXXX)
shots=${DESKTOP_SHOTS:-$work/shots}
mkdir -p "$shots"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
started() { pids+=("$1"); }
shot() { import -window root "$shots/$1.png" 2>/dev/null || true; }
fail() { echo "FAIL: $*"; shot failure; cat "$work/log.txt" 2>/dev/null | tail -20; exit 1; }

# --- what needs no display ------------------------------------------------
run_nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY LANGUAGE= LC_ALL= LC_MESSAGES= "$@"; }
out=$(LANG=en_US.UTF-8 run_nodisplay "$lumvista" --help) || fail "--help exited $?"
grep -q '^Usage: lumvista \[FOLDER | FILE \.\.\.\]$' <<<"$out" || fail "--help in English: $out"
out=$(LANG=ja_JP.UTF-8 run_nodisplay "$lumvista" -h) || fail "-h exited $?"
grep -q '^使い方: lumvista' <<<"$out" || fail "-h in Japanese: $out"
out=$(run_nodisplay "$lumvista" --version) || fail "--version exited $?"
grep -Eq '^lumvista [0-9]+\.[0-9]+' <<<"$out" || fail "--version: $out"
set +e
err=$(LANG=en_US.UTF-8 run_nodisplay "$lumvista" --no-such-option 2>&1 >/dev/null); rc=$?
set -e
[ "$rc" = 2 ] || fail "a wrong option exited $rc"
grep -q 'no-such-option' <<<"$err" && grep -q '^Usage: ' <<<"$err" || fail "a wrong option printed: $err"

# --- pictures: a red folder, a blue folder, a green file ------------------
mkdir -p "$work/app" "$work/home" "$work/run" "$work/red/sub" "$work/blue" "$work/single"
chmod 700 "$work/run"
python3 - "$work" <<'EOF'
import struct, sys
w = sys.argv[1]
def bmp(path, rgb, n=60):
    row = bytes((rgb[2], rgb[1], rgb[0])) * n
    data = row * n
    hdr = struct.pack('<2sIHHI', b'BM', 54 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, n, n, 1, 24, 0, len(data), 0, 0, 0, 0)
    open(path, 'wb').write(hdr + info + data)
bmp(f'{w}/red/a.bmp', (230, 20, 20)); bmp(f'{w}/red/sub/b.bmp', (230, 20, 20))
bmp(f'{w}/blue/a.bmp', (20, 20, 230)); bmp(f'{w}/blue/b.bmp', (20, 20, 230))
bmp(f'{w}/single/gr\xfcn.bmp'.encode('latin-1'), (20, 200, 20))
bmp(f'{w}/app/start.bmp', (250, 250, 0))
EOF
cp "$lumvista" "$work/app/lumvista"
[ -d "$(dirname "$lumvista")/translations" ] && cp -r "$(dirname "$lumvista")/translations" "$work/app/"
printf '[tim_kankaku]\r\nbyou=1000\r\n[load_dir]\r\ndir=%s\r\n' "$work/app" > "$work/app/lumvista.ini"

# --- the desktop, at first without a tray host ----------------------------
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
started $!
exec 5>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb gave no display"
export DISPLAY=":$(head -1 "$work/display")"
openbox >/dev/null 2>&1 &
started $!
sleep 0.5

geom() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'; }
launch() {  # launch ARGS...: a start of the program as the desktop makes it; its pid in $last
  HOME="$work/home" XDG_RUNTIME_DIR="$work/run" LANG="${LV_LANG:-C.UTF-8}" LC_ALL= LC_MESSAGES= LANGUAGE= QT_QPA_PLATFORM=xcb \
    "$work/app/lumvista" "$@" >>"$work/log.txt" 2>&1 &
  last=$!
  started "$last"
}
pid=""; wid=""
main_window() {
  wid=""
  for _ in $(seq 100); do
    for w in $(xdotool search --pid "$pid" --name '^FormMein$' 2>/dev/null || true); do
      read -r _ _ ww hh < <(geom "$w")
      [ "$ww x $hh" = "121 x 104" ] && wid=$w
    done
    [ -n "$wid" ] && return
    sleep 0.1
  done
  fail "no main window"
}
colour() {
  local x y
  read -r x y _ _ < <(geom "$wid")
  import -window root -crop "1x1+$((x + 60))+$((y + 64))" -depth 8 txt:- 2>/dev/null | awk 'NR==2{print $3}' | tr -d '#' | cut -c1-6
}
wait_colour() {  # wait_colour RRGGBB WHAT
  local c=""
  for _ in $(seq 80); do c=$(colour); [ "$c" = "$1" ] && return; sleep 0.1; done
  fail "$2: the box shows $c, not $1"
}
ends_within() {  # ends_within PID SECONDS: true when PID ended in time; its status in $rc
  for _ in $(seq $(($2 * 10))); do
    if ! kill -0 "$1" 2>/dev/null; then wait "$1" && rc=0 || rc=$?; return 0; fi
    sleep 0.1
  done
  return 1
}
ours() { pgrep -f "^$work/app/lumvista" | wc -l; }

# A folder on the command line is shown at once, sub-folders included.
launch "$work/red"
pid=$last
main_window
wait_colour E61414 "lumvista RED"
shot 1-red

# A second start hands its folder to the first and ends; the first shows it.
launch "$work/blue"
ends_within "$last" 5 || fail "the second start did not end"
[ "$rc" = 0 ] || fail "the second start ended with $rc"
wait_colour 1414E6 "a second start with BLUE"
[ "$(ours)" = 1 ] || fail "$(ours) programs run"
shot 2-blue

# A file name that is not UTF-8, relative to the working folder.
( cd "$work/single" && launch "$(printf 'gr\xfcn.bmp')" && ends_within "$last" 5 ) || fail "the third start did not end"
wait_colour 14C814 "a second start with a Latin-1 file name"

# A start without names only brings the window forward.
xdotool windowminimize "$wid" 2>/dev/null || true
sleep 0.5
launch
ends_within "$last" 5 || fail "the start without names did not end"
[ "$rc" = 0 ] || fail "the start without names ended with $rc"
for _ in $(seq 50); do xwininfo -id "$wid" | grep -q 'IsViewable' && break; sleep 0.1; done
xwininfo -id "$wid" | grep -q 'IsViewable' || fail "the window did not come back"
wait_colour 14C814 "a start without names"

# Killed: the socket stays behind, and the next start is a program of its own.
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
ls "$work/run"/lumvista-*.socket >/dev/null 2>&1 || echo "(no socket left behind)"
launch "$work/red"
pid=$last
main_window
wait_colour E61414 "a start after a kill"
[ "$(ours)" = 1 ] || fail "$(ours) programs run after the kill"

# --- a tray host that comes late, and comes back --------------------------
icon_in_tray() {
  xwininfo -root -tree | awk '/"lumvista": \("lumvista" "lumvista"\)/{print $1}' | while read -r w; do
    read -r _ y ww _ < <(geom "$w")
    [ "$y" -ge 700 ] && [ "$ww" -ge 8 ] && echo "$w"
  done | head -1
}
wait_icon() {
  for _ in $(seq 100); do [ -n "$(icon_in_tray)" ] && return; sleep 0.1; done
  fail "$1: no icon in the tray"
}
[ -z "$(icon_in_tray)" ] || fail "an icon without a tray host"
sleep 5
trayer --edge bottom --align right --widthtype pixel --width 100 --height 32 >/dev/null 2>&1 &
tray=$!
started "$tray"
wait_icon "a tray host started 5 s after the program"
shot 3-late-tray
kill "$tray"; wait "$tray" 2>/dev/null || true
sleep 1
trayer --edge bottom --align right --widthtype pixel --width 100 --height 32 >/dev/null 2>&1 &
started $!
wait_icon "a restarted tray host"
shot 4-tray-again

# The exit button still ends the one program.
read -r bx by _ _ < <(geom "$wid")
xdotool mousemove $((bx + 107)) $((by + 12)) click 1
ends_within "$pid" 5 || fail "the exit button did not end the program"

# --- the user's language --------------------------------------------------
# The folder chooser's caption under an English and a Japanese locale.
visible_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true; }
wait_named() {
  local w=""
  for _ in $(seq 100); do w=$(visible_named "$1"); [ -n "$w" ] && { echo "$w"; return; }; sleep 0.1; done
  fail "no window named $1"
}
for case in 'en_US.UTF-8:Choose the folder to show' 'ja_JP.UTF-8:検索フォルダ指定'; do
  LV_LANG=${case%%:*}
  launch "$work/red"
  pid=$last
  main_window
  read -r x y _ _ < <(geom "$wid")
  xdotool mousemove $((x + 12)) $((y + 12)) click 1
  d=$(wait_named 'Lumvista　V3.1')
  read -r dx dy _ _ < <(geom "$d")
  xdotool mousemove $((dx + 60)) $((dy + 20)) click 1
  wait_named "^${case#*:}\$" >/dev/null
  shot "5-chooser-$LV_LANG"
  kill -9 "$pid"; wait "$pid" 2>/dev/null || true
done
unset LV_LANG

echo "desktop end-to-end: all checks passed"
