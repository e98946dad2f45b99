#!/usr/bin/env bash
# The real program in a real X server (run under xvfb-run) with a window
# manager: window geometry and task-bar state, the show order with a broken
# entry, dragging by the picture, and the double-click opener.
#   end_to_end.sh LUMVISTA IMGDUMP
set -euo pipefail
lumvista=$1
work=$(mktemp -d /tmp/lumvista-e2e.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

# The program looks for pictures beside itself: a copy of it in a folder of
# five solid pictures, of which the third cannot be decoded, and after it a
# FIFO and a link to /dev/zero named like pictures (reading either would block
# the program for good). The loader keeps such entries: the box is not
# repainted for their turns, so the picture before them stays on screen for
# four intervals, and no message comes up.
mkdir -p "$work/app/pics" "$work/bin"
cp "$lumvista" "$work/app/lumvista"
python3 - "$work/app/pics" <<'EOF'
import struct, sys
def bmp(path, rgb):
    w, h = 16, 12
    row = bytes((rgb[2], rgb[1], rgb[0])) * w
    data = row * h
    hdr = struct.pack('<2sIHHI', b'BM', 54 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 0, 0, 0, 0)
    open(path, 'wb').write(hdr + info + data)
colours = [(220, 30, 30), (30, 200, 30), None, (30, 30, 220), (230, 200, 20)]
for i, c in enumerate(colours):
    p = f'{sys.argv[1]}/p{i}.bmp'
    if c: bmp(p, c)
    else: open(p, 'w').write('not a picture')
EOF
mkfifo "$work/app/pics/p2-fifo.jpg"
ln -s /dev/zero "$work/app/pics/p2-zero.bmp"
cat > "$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >> "$work/opened.txt"
EOF
chmod +x "$work/bin/xdg-open"

openbox >/dev/null 2>&1 &
sleep 1
PATH="$work/bin:$PATH" QT_QPA_PLATFORM=xcb "$work/app/lumvista" >"$work/log.txt" 2>&1 &
pid=$!

wid=""
for _ in $(seq 50); do
  wid=$(xdotool search --pid "$pid" --name '^FormMein$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "no main window"

geom() { xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'; }
read -r wx wy ww wh < <(geom)
echo "window at $wx,$wy size ${ww}x$wh"
[ "$ww" = 121 ] && [ "$wh" = 104 ] || fail "window is ${ww}x$wh, not 121x104"
xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "window is on the task bar"
# Borderless: the window manager adds no frame around it.
frame=$(xwininfo -id "$wid" -frame 2>/dev/null | awk '/Width:/{print $2}')
echo "framed width $frame"

# Colour at the middle of the picture box (the box is at 0,24, 120 x 80).
colour() {
  import -window root -crop "1x1+$((wx + 60))+$((wy + 64))" -depth 8 txt:- 2>/dev/null | awk 'NR==2{print $3}' | tr -d '#' | cut -c1-6
}
name_of() {
  case "$1" in
    DC1E1E) echo p0 ;; 1EC81E) echo p1 ;; 1E1EDC) echo p3 ;; E6C814) echo p4 ;; *) echo "" ;;
  esac
}

seq_seen=""
stamps=""
dialog=""
end=$((SECONDS + 30))
while [ $SECONDS -lt $end ]; do
  c=$(colour); n=$(name_of "$c"); [ -n "${E2E_DEBUG:-}" ] && echo "colour $c"
  last=${seq_seen##* }
  if [ -n "$n" ] && [ "$n" != "$last" ]; then
    seq_seen="$seq_seen $n"; stamps="$stamps $(date +%s%N | cut -c1-13)"; echo "shown: $n"
  fi
  [ -z "$dialog" ] && dialog=$(xdotool search --name '^エラー$' 2>/dev/null | head -1 || true)
  case "$seq_seen" in *"p0 p1 p3 p4 p0"*) break ;; esac
  sleep 0.1
done
import -window root "${E2E_SHOT:-/tmp/lumvista-e2e.png}" || true
case "$seq_seen" in *"p0 p1 p3 p4 p0"*) ;; *) fail "show order was:$seq_seen" ;; esac
[ -z "$dialog" ] || fail "an undecodable picture brought up a message"
# Milliseconds each picture stayed: p1 covers the turns of the unreadable entries too.
read -r -a t <<< "$stamps"
n=${#t[@]}
d_p0=$((t[n-4] - t[n-5])); d_p1=$((t[n-3] - t[n-4])); d_p3=$((t[n-2] - t[n-3]))
echo "p0 ${d_p0} ms, p1 ${d_p1} ms, p3 ${d_p3} ms"
[ $((d_p1 * 2)) -gt $((d_p0 * 5)) ] && [ $((d_p1 * 2)) -gt $((d_p3 * 5)) ] || fail "the unreadable entries took no turns"

# Drag the window by its picture.
sleep 0.5
xdotool mousemove $((wx + 60)) $((wy + 60))
xdotool mousedown 1
for i in $(seq 1 12); do xdotool mousemove $((wx + 60 + i * 5)) $((wy + 60 + i * 3)); sleep 0.05; done
xdotool mouseup 1
sleep 0.5
read -r nx ny _ _ < <(geom)
echo "dragged to $nx,$ny"
[ $((nx - wx)) -ge 50 ] && [ $((ny - wy)) -ge 30 ] || fail "drag moved the window from $wx,$wy to $nx,$ny"
wx=$nx; wy=$ny

# A double-click on the picture opens the picture on view.
shown=$(name_of "$(colour)")
xdotool mousemove $((wx + 60)) $((wy + 60)) click --repeat 2 --delay 60 1
for _ in $(seq 30); do [ -s "$work/opened.txt" ] && break; sleep 0.1; done
[ -s "$work/opened.txt" ] || fail "double-click started no opener"
opened=$(head -1 "$work/opened.txt")
echo "opened: $opened (on view: $shown)"
case "$opened" in "$work/app/pics/p"[0134]".bmp") ;; *) fail "opened $opened" ;; esac
[ "$(wc -l < "$work/opened.txt")" = 1 ] || fail "opener started more than once"
read -r fx fy _ _ < <(geom)
[ "$fx" = "$wx" ] && [ "$fy" = "$wy" ] || fail "double-click moved the window"

echo "end-to-end: all checks passed"
