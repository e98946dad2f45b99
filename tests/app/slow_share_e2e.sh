#!/usr/bin/env bash
# The picture folder on a share that answers after 8 s (a FUSE mirror whose
# every folder listing, and the open and first read of one picture, take 8 s):
# the window keeps answering (at least 90% of its pings within 250 ms over
# 40 s), the show goes on with what it finds, and the exit button ends the
# program within a second, with the settings written, while a worker is
# still held by the share.
#   slow_share_e2e.sh LUMVISTA PING_PROBE   (run under xvfb-run)
set -euo pipefail
lumvista=$1
probe=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/lumvista-slow.XXXXXX)
mnt="$work/share"
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  fusermount3 -u -z "$mnt" 2>/dev/null || fusermount -u -z "$mnt" 2>/dev/null || true
  sleep 0.2
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

if [ ! -e /dev/fuse ] || ! /usr/bin/python3 -c 'import fusepy' 2>/dev/null; then
  echo "SKIP: no FUSE here (/dev/fuse or python3-fusepy missing)"
  exit 77
fi

mkdir -p "$work/src/sub" "$work/src/deep" "$mnt" "$work/app"
cp "$lumvista" "$work/app/lumvista"
/usr/bin/python3 - "$work/src" <<'PY'
import struct, sys
def bmp(path, rgb):
    w, h = 16, 12
    data = bytes((rgb[2], rgb[1], rgb[0])) * w * h
    hdr = struct.pack('<2sIHHI', b'BM', 54 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 0, 0, 0, 0)
    open(path, 'wb').write(hdr + info + data)
root = sys.argv[1]
for i, c in enumerate([(220, 30, 30), (30, 200, 30), (30, 30, 220), (230, 200, 20)]):
    bmp(f'{root}/p{i}.bmp', c)
bmp(f'{root}/slow-picture.bmp', (200, 30, 200))
bmp(f'{root}/sub/s0.bmp', (30, 200, 200))
bmp(f'{root}/deep/d0.bmp', (90, 90, 90))
PY
/usr/bin/python3 "$here/slow_share.py" "$work/src" "$mnt" 8 >"$work/fuse.log" 2>&1 &
for _ in $(seq 50); do mountpoint -q "$mnt" && break; sleep 0.1; done
mountpoint -q "$mnt" || { cat "$work/fuse.log"; echo "SKIP: the FUSE mirror could not be mounted"; exit 77; }

printf '[load_dir]\ndir=%s\n[tim_kankaku]\nbyou=1\n[formmein]\nleft=100\ntop=100\n' "$mnt" > "$work/app/lumvista.ini"
ini_before=$(cat "$work/app/lumvista.ini")

openbox >/dev/null 2>&1 &
sleep 1
export XDG_RUNTIME_DIR="$work/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
QT_QPA_PLATFORM=xcb "$work/app/lumvista" >"$work/log.txt" 2>&1 &
pid=$!
wid=""
for _ in $(seq 100); do
  wid=$(xdotool search --pid "$pid" --name '^FormMein$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "no main window"

# 40 s of pings, every 20 ms.
out=$("$probe" "$wid" "${E2E_PING_SECONDS:-40}" 20)
echo "pings: $out"
read -r _ sent _ answered _ maxms _ p99 _ over100 _ over250 <<< "$out"
[ "$sent" -gt $(( ${E2E_PING_SECONDS:-40} * 25 )) ] || fail "only $sent pings sent"
# At least 90% answered within 250 ms (an unanswered ping counts as late).
[ $(( (sent - over250) * 10 )) -ge $(( sent * 9 )) ] || fail "$over250 of $sent pings later than 250 ms"

# The show went on with what the share gave: a picture of the folder is on view.
read -r wx wy < <(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
colour=$(import -window root -crop "1x1+$((wx + 60))+$((wy + 64))" -depth 8 txt:- 2>/dev/null | awk 'NR==2{print $3}')
echo "box colour $colour"
case "$colour" in '#FFFFFF'*) fail "no picture shown from the share" ;; esac

# A second start hands over a folder of the share: its search is held by
# the share for 8 s when the exit button is clicked.
QT_QPA_PLATFORM=xcb "$work/app/lumvista" "$mnt/deep" >/dev/null 2>&1 || true
sleep 0.5
xdotool mousemove $((wx + 107)) $((wy + 12)) click 1
start=$(date +%s%N)
ms() { echo $(( ($(date +%s%N) - start) / 1000000 )); }
# The window goes and the settings are written at once. A worker held in a
# request the share has not answered is not waited for; the kernel lets the
# process go only once that request returns (FUSE waits for an answer it has
# handed to the share), so the process itself may end up to 8 s later.
gone=""
while [ "$(ms)" -lt 3000 ]; do
  if ! xwininfo -id "$wid" 2>/dev/null | grep -q "IsViewable"; then gone=$(ms); break; fi
  sleep 0.02
done
[ -n "$gone" ] || fail "the window is still on screen 3 s after the exit button"
echo "window gone ${gone} ms after the exit button"
[ "$gone" -le 1000 ] || fail "the window took ${gone} ms to go"
for _ in $(seq 50); do [ "$(cat "$work/app/lumvista.ini")" != "$ini_before" ] && break; sleep 0.02; done
written=$(ms)
[ "$(cat "$work/app/lumvista.ini")" != "$ini_before" ] || fail "the settings were not written"
echo "settings written by ${written} ms"
grep -q "dir=$mnt/deep" "$work/app/lumvista.ini" || { cat "$work/app/lumvista.ini"; fail "the folder is not the dropped one"; }
while [ -d "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != "Z" ] && [ "$(ms)" -lt 12000 ]; do sleep 0.05; done
main_done=$(ms)
echo "main thread ended ${main_done} ms after the exit button"
[ "$main_done" -le 1000 ] || fail "the program ran on for ${main_done} ms"
while kill -0 "$pid" 2>/dev/null && [ "$(ms)" -lt 12000 ]; do sleep 0.05; done
wait "$pid" 2>/dev/null || true
echo "process gone ${gone}..$(ms) ms after the exit button"
[ "$(ms)" -lt 12000 ] || fail "the process outlived the share's answer"
echo "PASS"
