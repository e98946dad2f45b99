#!/usr/bin/env bash
# The settings file and the settings dialog with the real program in a real X
# server (run under xvfb-run) with a window manager: a prepared settings file
# is obeyed, the dialog's folder choice scans, its stop button ends a long
# walk, always-on-top takes effect at once, the close writes the file and the
# next start comes back; a read-only file keeps the program running; an
# installed copy in a folder the user cannot write keeps its settings in the
# user's configuration folder.
#   settings_e2e.sh LUMVISTA
set -euo pipefail
lumvista=$1
work=$(mktemp -d /tmp/lumvista-settings-e2e.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; import -window root "${E2E_SHOT:-/tmp/lumvista-settings-e2e.png}" 2>/dev/null || true; exit 1; }

# Solid pictures, one colour per folder; "big" holds 200000 empty ".jpg"
# files in 200 folders, a walk long enough to be stopped.
mkdir -p "$work/app/pics" "$work/pics2" "$work/big" "$work/home/Pictures" "$work/inst"
python3 - "$work" <<'EOF'
import os, struct, sys
w = sys.argv[1]
def bmp(path, rgb):
    width, height = 16, 12
    row = bytes((rgb[2], rgb[1], rgb[0])) * width
    data = row * height
    hdr = struct.pack('<2sIHHI', b'BM', 54 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(data), 0, 0, 0, 0)
    open(path, 'wb').write(hdr + info + data)
bmp(f'{w}/app/pics/a.bmp', (220, 30, 30))
bmp(f'{w}/app/pics/b.bmp', (220, 220, 30))
bmp(f'{w}/pics2/b.bmp', (30, 200, 30))
bmp(f'{w}/home/Pictures/c.bmp', (30, 30, 220))
for d in range(200):
    os.mkdir(f'{w}/big/d{d:03}')
    for i in range(1000):
        os.close(os.open(f'{w}/big/d{d:03}/p{i:04}.jpg', os.O_CREAT | os.O_WRONLY, 0o644))
EOF
cp "$lumvista" "$work/app/lumvista"
ini="$work/app/lumvista.ini"
printf '[formmein]\r\ntop=300\r\nleft=400\r\nstay=0\r\n[tim_kankaku]\r\nbyou=6000\r\n[load_dir]\r\ndir=%s\r\n' \
  "$work/app/pics" > "$ini"

openbox >/dev/null 2>&1 &
sleep 1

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
wait_gone() {
  local end=$((SECONDS + 30))
  while [ $SECONDS -lt $end ]; do [ -z "$(visible "$1")" ] && return; sleep 0.02; done
  fail "window $1 stays open (open: $(for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do printf '[%s] ' "$(xdotool getwindowname "$w")"; done))"
}
colour() {  # the middle of the picture box
  read -r x y < <(geom "$wid")
  import -window root -crop "1x1+$((x + 60))+$((y + 64))" -depth 8 txt:- 2>/dev/null | awk 'NR==2{print $3}' | tr -d '#' | cut -c1-6
}
wait_colour() {
  for _ in $(seq 100); do [ "$(colour)" = "$1" ] && return; sleep 0.1; done
  fail "the box does not show $1 (shows $(colour))"
}
open_settings() {  # the dialog from the settings button; sets dx dy (its client origin)
  read -r x y < <(geom "$wid")
  xdotool mousemove $((x + 12)) $((y + 12)) click 1
  local d; d=$(wait_visible 'Lumvista　V3.1')
  read -r dx dy < <(geom "$d")
}
press() { xdotool mousemove $((dx + $1)) $((dy + $2)) click 1; }
pick() {  # answer the folder chooser
  wait_visible '^検索フォルダ指定$' >/dev/null
  xdotool type --delay 20 "$1"
  sleep 0.5  # the name completer settles
  xdotool key Return
}
exit_program() {
  read -r x y < <(geom "$wid")
  xdotool mousemove $((x + 107)) $((y + 12)) click 1
}
wait_exit() {
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  fail "the program did not exit"
}
on_top() { xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }

# 1. The prepared file: position, interval and folder.
start "$work/app/lumvista"
read -r x y < <(geom "$wid")
echo "window at $x,$y"
[ "$x,$y" = "400,300" ] || fail "window at $x,$y, not at 400,300"
on_top && fail "on top without stay=1"
wait_colour DC1E1E  # the first picture comes at once
sleep 2
c=$(colour)
[ "$c" = DC1E1E ] || fail "the next picture came before the 6-second interval"
wait_colour DCDC1E
echo "the prepared folder shows, one picture an interval"

# 2. The dialog's folder choice scans that folder.
open_settings
press 72 20
pick "$work/pics2"
wait_gone 'Lumvista　V3.1'
wait_colour 1EC81E
echo "the chosen folder shows"

# 3. The stop button ends a long walk: the dialog closes long before the
# whole walk would have ended.
open_settings
press 72 20
pick "$work/big"
wait_gone '^検索フォルダ指定$'
t0=$(date +%s%N); wait_gone 'Lumvista　V3.1'; full=$((($(date +%s%N) - t0) / 1000000))
open_settings
press 72 20
pick "$work/big"
wait_gone '^検索フォルダ指定$'
t0=$(date +%s%N)
# The dialog takes clicks again once the chooser has gone: click the stop
# button until the dialog closes.
xdotool mousemove $((dx + 208)) $((dy + 20))
for _ in $(seq 200); do [ -z "$(visible 'Lumvista　V3.1')" ] && break; xdotool click 1; sleep 0.05; done
wait_gone 'Lumvista　V3.1'; stopped=$((($(date +%s%N) - t0) / 1000000))
echo "whole walk ${full} ms, stopped walk ${stopped} ms"
if [ "$full" -ge 1000 ]; then
  [ $((stopped * 2)) -lt "$full" ] || fail "the stop button did not shorten the walk"
else
  echo "(the walk is too quick here to see the stop)"
fi

# 4. Always on top with "save and close" takes effect at once; "cancel and
# close" changes nothing.
open_settings
press 24 48
press 216 216
sleep 0.5
on_top || fail "not on top after save and close"
open_settings
press 24 48
press 80 216
sleep 0.5
on_top || fail "cancel and close took always-on-top away"
echo "always on top at once"

# 5. The close writes the file; the next start comes back.
exit_program
wait_exit
cat "$ini" | tr -d '\r'
grep -q $'^top=300\r$' "$ini" && grep -q $'^left=400\r$' "$ini" && grep -q $'^byou=6000\r$' "$ini" \
  && grep -q $'^stay=1\r$' "$ini" && grep -q "^dir=$work/big"$'\r$' "$ini" || fail "the file was not written as expected"
start "$work/app/lumvista"
read -r x y < <(geom "$wid")
[ "$x,$y" = "400,300" ] || fail "restart at $x,$y"
on_top || fail "not on top after the restart"
echo "the restart comes back"

# 6. A read-only settings file: the close is abandoned with the message,
# the program keeps running; once writable, the close goes through.
exit_program; wait_exit
printf '[formmein]\r\ntop=300\r\nleft=400\r\n[load_dir]\r\ndir=%s\r\n' "$work/app/pics" > "$ini"
chmod 0444 "$ini"
start "$work/app/lumvista"
before=$(md5sum < "$ini")
[ -z "$(visible '^Lumvista$')" ] || fail "a message before the close"
exit_program
wait_visible '^Lumvista$' >/dev/null
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the program ended with a read-only settings file"
[ "$(md5sum < "$ini")" = "$before" ] || fail "the read-only file changed"
import -window root "${E2E_SHOT:-/tmp/lumvista-settings-e2e.png}" || true
xdotool key Return  # the message has the focus
sleep 0.3
[ -z "$(visible '^Lumvista$')" ] || fail "the message stays"
chmod 0644 "$ini"
exit_program; wait_exit
echo "a read-only file keeps the program running"

# 7. Installed in a folder the user cannot write: the settings go to the
# user's configuration folder, and the pictures folder is the default.
cp "$lumvista" "$work/inst/lumvista"
chmod 0555 "$work/inst"
start HOME="$work/home" XDG_CONFIG_HOME= XDG_CONFIG_DIRS= "$work/inst/lumvista"
wait_colour 1E1EDC
exit_program; wait_exit
cfg="$work/home/.config/lumvista/lumvista.ini"
[ -f "$cfg" ] || fail "no settings file in the configuration folder"
[ ! -e "$work/inst/lumvista.ini" ] || fail "a settings file beside the installed program"
grep -q "^dir=$work/home/Pictures"$'\r$' "$cfg" || fail "the pictures folder was not saved"
sed -i 's/^top=.*/top=222\r/' "$cfg"
start HOME="$work/home" XDG_CONFIG_HOME= XDG_CONFIG_DIRS= "$work/inst/lumvista"
read -r x y < <(geom "$wid")
[ "$y" = 222 ] || fail "the installed copy did not read its settings (top $y)"
exit_program; wait_exit
echo "the installed copy keeps its settings in $cfg"

echo "settings end-to-end: all checks passed"
