#!/usr/bin/env bash
# Installs the build into a temporary root (DESTDIR), checks what lands there
# with the desktop's validators, then starts the installed program under
# Xvfb as a user who cannot write the program's folder, the way a packaged
# install runs: it must show a picture of the folder named in a settings file
# in that user's configuration folder and write its settings there on exit.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d /tmp/lv_install.XXXXXX)
chmod 755 "$tmp"  # the user the program runs as must reach its home below
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "install check: $*" >&2; exit 1; }

root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
prefix=$root/usr

# Only what the program needs at run time.
[ "$(ls "$prefix/bin" | tr '\n' ' ')" = "lumvista lumvista-docthumb " ] || fail "bin/ holds $(ls "$prefix/bin" | tr '\n' ' ')"
desktop-file-validate "$prefix/share/applications/lumvista.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$prefix/share/metainfo/lumvista.metainfo.xml" >/dev/null || fail "metainfo"
for s in 16 22 24 32 48 64 128 256; do
  [ -s "$prefix/share/icons/hicolor/${s}x${s}/apps/lumvista.png" ] || fail "no ${s}x${s} icon"
done
[ -s "$prefix/share/icons/hicolor/scalable/apps/lumvista.svg" ] || fail "no scalable icon"
grep -q '^Exec=lumvista$' "$prefix/share/applications/lumvista.desktop" || fail "Exec line"

# A user's home with a picture folder and a settings file naming it.
uid=65534
home=$tmp/home
mkdir -p "$home/.config/lumvista" "$home/写真"
python3 - "$home/写真/赤.bmp" <<'PY'
import struct, sys
w, h = 160, 100
row = bytes([0, 0, 230]) * w  # blue, green, red
pad = (4 - len(row) % 4) % 4
data = (row + b"\0" * pad) * h
hdr = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(hdr + info + data)
PY
ini=$home/.config/lumvista/lumvista.ini
printf '[formmein]\r\ntop=150\r\nleft=200\r\nstay=0\r\n[tim_kankaku]\r\nbyou=5000\r\n[load_dir]\r\ndir=%s\r\n' "$home/写真" > "$ini"
chown -R $uid:$uid "$home"

# A display, a window manager, the installed program as that user.
exec 5>"$tmp/display"
Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$tmp/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$tmp/display")"
[ "$display" != ":" ] || fail "Xvfb did not start"
DISPLAY=$display openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
setpriv --reuid=$uid --regid=$uid --clear-groups \
  env -i HOME="$home" XDG_CONFIG_HOME="$home/.config" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  PATH=/usr/bin:/bin LANG=C.UTF-8 "$prefix/bin/lumvista" >"$tmp/program.log" 2>&1 &
prog=$!
pids+=($prog)
sleep 5
kill -0 $prog 2>/dev/null || { cat "$tmp/program.log" >&2; fail "the installed program did not stay up"; }

# The picture is on view at the stored position: the middle of the box is red.
DISPLAY=$display import -window root "$tmp/shot.png"
pixel=$(convert "$tmp/shot.png" -crop 1x1+260+214 -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}')
[ "$pixel" = "#E60000" ] || fail "middle of the picture box is $pixel, not the red picture"

# Exit through the window's own exit button; the settings go to the user's
# configuration folder, and nothing is written beside the program.
DISPLAY=$display xdotool mousemove 307 162 click 1
for _ in $(seq 50); do kill -0 $prog 2>/dev/null || break; sleep 0.1; done
kill -0 $prog 2>/dev/null && fail "the program did not exit from its exit button"
grep -q '^byou=5000' "$ini" || fail "settings file after exit: $(cat "$ini")"
grep -q "^dir=$home/写真" "$ini" || fail "picture folder not kept: $(cat "$ini")"
[ ! -e "$prefix/bin/lumvista.ini" ] || fail "wrote a settings file beside the installed program"
echo "install check: passed"
