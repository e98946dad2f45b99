#!/usr/bin/env bash
# The window and its settings where the window manager and the session
# matter, with the real program in a real X server (run under xvfb-run) and
# openbox: the end of a run by SIGTERM, SIGINT or SIGHUP writes the settings
# as the exit button does (twice in a row too); a position off the screen is
# brought back at start and after a drag past an edge; the settings dialog
# opens above an always-on-top window and can be used there; a read-only
# settings file can be left without saving; an installed copy without a
# pictures folder halts instead of walking the home folder.
#   window_e2e.sh LUMVISTA
set -euo pipefail
lumvista=$1
work=$(mktemp -d /tmp/lumvista-window-e2e.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; import -window root "${E2E_SHOT:-/tmp/lumvista-window-e2e.png}" 2>/dev/null || true; exit 1; }

mkdir -p "$work/app/pics" "$work/inst" "$work/home/.local/share/Trash/files" "$work/bin"
python3 - "$work" <<'EOF'
import struct, sys
w = sys.argv[1]
def bmp(path, rgb):
    width, height = 16, 12
    row = bytes((rgb[2], rgb[1], rgb[0])) * width
    data = row * height
    hdr = struct.pack('<2sIHHI', b'BM', 54 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(data), 0, 0, 0, 0)
    open(path, 'wb').write(hdr + info + data)
bmp(f'{w}/app/pics/a.bmp', (220, 30, 30))
bmp(f'{w}/home/top.bmp', (30, 200, 30))
bmp(f'{w}/home/.local/share/Trash/files/deleted.bmp', (30, 30, 220))
EOF
cp "$lumvista" "$work/app/lumvista"
ini="$work/app/lumvista.ini"

openbox >/dev/null 2>&1 &
sleep 1
read -r sw sh < <(xwininfo -root | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}')

pid=""; wid=""
start() {  # start PROGRAM with the environment given before it
  env QT_QPA_PLATFORM=xcb "$@" >"$work/log.txt" 2>&1 &
  pid=$!
  wid=""
  for _ in $(seq 50); do
    wid=$(xdotool search --pid "$pid" --name '^FormMein$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no main window"
  sleep 0.5
}
geom() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}'; }
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true; }
wait_visible() {
  for _ in $(seq 50); do w=$(visible "$1"); [ -n "$w" ] && { echo "$w"; return; }; sleep 0.1; done
  fail "no window named $1"
}
wait_exit() {
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  fail "the program did not exit"
}
settings() {  # INI lines, CRLF
  printf '%s\r\n' "$@" > "$ini"
}
value() { tr -d '\r' < "$ini" | awk -F= -v k="$1" '$1==k{print $2; exit}'; }
on_screen() {  # the whole window inside the root window
  read -r x y < <(geom "$wid")
  [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + 121)) -le "$sw" ] && [ $((y + 104)) -le "$sh" ]
}
drag_by() {  # drag the window by its picture by DX DY, in small steps
  read -r x y < <(geom "$wid")
  xdotool mousemove $((x + 60)) $((y + 60))
  xdotool mousedown 1
  for i in $(seq 1 20); do xdotool mousemove $((x + 60 + i * $1 / 20)) $((y + 60 + i * $2 / 20)); sleep 0.03; done
  sleep 0.3
  xdotool mouseup 1
}

# 1. A signal ends the program with the settings written, after a move.
for sig in TERM INT HUP TERM2; do
  settings '[formmein]' 'top=200' 'left=300' '[load_dir]' "dir=$work/app/pics"
  start "$work/app/lumvista"
  drag_by 120 80
  sleep 0.5
  read -r x y < <(geom "$wid")
  [ "$x,$y" != "300,200" ] || fail "the drag did not move the window"
  if [ "$sig" = TERM2 ]; then
    # A second signal while the first one writes the settings.
    kill -TERM "$pid"; kill -TERM "$pid" 2>/dev/null || true
  else
    kill -"$sig" "$pid"
  fi
  wait_exit
  [ "$(value left),$(value top)" = "$x,$y" ] || fail "SIG$sig: the file says $(value left),$(value top), the window was at $x,$y"
  grep -q $'^\[tim_kankaku\]\r$' "$ini" && grep -q "^dir=$work/app/pics"$'\r$' "$ini" || fail "SIG$sig: the file is incomplete"
  echo "SIG$sig after a move: the position $x,$y is saved"
done

# 2. Off the screen at start, and dragged past an edge.
settings '[formmein]' 'top=-300' 'left=-500' '[load_dir]' "dir=$work/app/pics"
start "$work/app/lumvista"
read -r x y < <(geom "$wid")
[ "$x,$y" = "50,50" ] || fail "a start at -500,-300 put the window at $x,$y"
echo "a start off the screen comes back to 50,50"
xdotool windowmove "$wid" $((sw - 200)) 300
sleep 0.5
drag_by 150 0
# The window manager lets the window go past the edge; once the button is up
# it comes back.
for _ in $(seq 30); do on_screen && break; sleep 0.1; done
on_screen || fail "dragged past the right edge, the window stays at $(geom "$wid")"
read -r x y < <(geom "$wid")
echo "dragged past the right edge, the window is back at $x,$y"
drag_by 0 -400
for _ in $(seq 30); do on_screen && break; sleep 0.1; done
on_screen || fail "dragged past the top edge, the window stays at $(geom "$wid")"
read -r x y < <(geom "$wid")
echo "dragged past the top edge, the window is back at $x,$y"
kill -TERM "$pid"; wait_exit
[ "$(value left),$(value top)" = "$x,$y" ] || fail "the corrected position was not saved"

# 3. The settings dialog over a window that stays on top: the window stands
# where the dialog's "保存して閉じる" is, and the dialog must be above it.
dlgw=285; dlgh=240
dlx=$(( (sw - dlgw) / 2 )); dly=$(( (sh - dlgh) / 2 ))
settings '[formmein]' "top=$((dly + 140))" "left=$((dlx + 150))" 'stay=1' '[load_dir]' "dir=$work/app/pics"
start "$work/app/lumvista"
xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "not on top with stay=1"
read -r x y < <(geom "$wid")
xdotool mousemove $((x + 12)) $((y + 12)) click 1
d=$(wait_visible 'Lumvista　V3.1')
sleep 0.5
read -r dx dy < <(geom "$d")
stack=$(xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' | cut -d'#' -f2)
pos_main=-1; pos_dlg=-1; i=0
for w in $stack; do
  [ $((w)) -eq "$wid" ] && pos_main=$i
  [ $((w)) -eq "$d" ] && pos_dlg=$i
  i=$((i + 1))
done
[ "$pos_dlg" -gt "$pos_main" ] || fail "the dialog is below the window that stays on top ($pos_dlg, $pos_main)"
import -window root "${E2E_SHOT_DIALOG:-$work/dialog.png}" 2>/dev/null || true
# "保存して閉じる" with the box unticked: the click must reach the dialog.
xdotool mousemove $((dx + 24)) $((dy + 48)) click 1
xdotool mousemove $((dx + 216)) $((dy + 216)) click 1
for _ in $(seq 30); do [ -z "$(visible 'Lumvista　V3.1')" ] && break; sleep 0.1; done
[ -z "$(visible 'Lumvista　V3.1')" ] || fail "the dialog's save button could not be pressed"
sleep 0.3
xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE && fail "still on top after unticking and saving"
echo "the dialog opens above the window that stays on top, and its buttons work"
kill -TERM "$pid"; wait_exit

# 4. A read-only settings file: the message offers to leave without saving.
settings '[formmein]' 'top=300' 'left=400' '[load_dir]' "dir=$work/app/pics"
chmod 0444 "$ini"
before=$(md5sum < "$ini")
start "$work/app/lumvista"
read -r x y < <(geom "$wid")
xdotool mousemove $((x + 107)) $((y + 12)) click 1
wait_visible '^Lumvista$' >/dev/null
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the program ended before an answer"
# The default button stays; the one before it leaves without saving.
xdotool key shift+Tab space
wait_exit
[ "$(md5sum < "$ini")" = "$before" ] || fail "the read-only file changed"
chmod 0644 "$ini"
echo "a read-only settings file can be left without saving"

# 5. Installed, with no pictures folder: the show halts with the message;
# neither the home folder's pictures nor its trash are shown.
cp "$lumvista" "$work/inst/lumvista"
chmod 0555 "$work/inst"
cat > "$work/bin/xdg-user-dir" <<EOF
#!/bin/sh
echo "$work/home"
EOF
chmod +x "$work/bin/xdg-user-dir"
start HOME="$work/home" XDG_CONFIG_HOME= PATH="$work/bin:$PATH" "$work/inst/lumvista"
m=$(wait_visible '^Lumvista$')
read -r x y < <(geom "$wid")
c=$(import -window root -crop "1x1+$((x + 60))+$((y + 64))" -depth 8 txt:- 2>/dev/null | awk 'NR==2{print $3}' | tr -d '#' | cut -c1-6)
case "$c" in 1EC81E|1E1EDC) fail "a picture of the home folder is shown ($c)" ;; esac
xdotool key --window "$m" Return 2>/dev/null || xdotool key Return
sleep 0.3
kill -TERM "$pid"; wait_exit
grep -q "^dir=$work/home/Pictures"$'\r$' "$work/home/.config/lumvista/lumvista.ini" || fail "the pictures folder was not kept"
echo "an installed copy without a pictures folder halts and walks nothing"

echo "window end-to-end: all checks passed"
