#!/usr/bin/env bash
# A user's whole journey with the real program: its own X server (a free
# display), a window manager and a tray host; a copy of the program in a
# folder with a prepared settings file and a picture of each of the ten
# picture extensions plus a broken one. Driven with xdotool, checked on
# screenshots and on the settings file:
#   1. window at the stored place, 121 x 104, borderless, off the task bar;
#      every picture in turn at the stored interval, the broken one keeping
#      the box as it was for its turn, without a message;
#   2. dragging the picture moves the window, a double-click opens the file;
#   3. the settings dialog from its button and from the tray menu, always on
#      top with "save and close", the help window with its text;
#   4. a drop of a folder and two files from another X client;
#   5. interval choices: the running period ends as before, the next one
#      has the new length;
#   6. exit from the tray menu writes the file; a restart comes back;
#   7. the show in the user's hand: the wheel forward and back, pause from
#      the picture's menu and by a middle click, a shuffled round of a dozen
#      pictures (each once, not in the folder's order, and on after a
#      restart), the closer look, stepping aside for a full-screen window;
#   8. the living folder: pictures copied into a sub-folder come in the
#      round, a deleted one never gets a turn.
#   journey_e2e.sh LUMVISTA DRAGSOURCE [FULLSCREEN_HELPER]
# JOURNEY_SHOTS=DIR keeps the screenshots.
set -euo pipefail
lumvista=$1
dragsource=$2
fullscreen_helper=${3:-}
work=$(mktemp -d /tmp/lumvista-journey.XXXXXX)
shots=${JOURNEY_SHOTS:-$work/shots}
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
fail() { echo "FAIL: $*"; shot failure; [ -n "${JOURNEY_SHOTS:-}" ] || cp "$shots/failure.png" /tmp/lumvista-journey-failure.png 2>/dev/null || true; exit 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# --- the pictures ---------------------------------------------------------
# Plain colours filling the box (3:2 like it), one per extension; icons and
# cursors are drawn at their own 32 x 32 in the middle of the white box, so
# the middle pixel shows their colour too. Metafiles are one filled
# rectangle. The broken ".jpg" is junk bytes.
mkdir -p "$work/app/pics/sub" "$work/drop/folder" "$work/drop/more" "$work/bin" "$work/home"
python3 - "$work" <<'EOF'
import struct, sys
w = sys.argv[1]
def bmp(path, rgb, width=60, height=40):
    row = bytes((rgb[2], rgb[1], rgb[0])) * width
    row += b'\0' * (-len(row) % 4)
    data = row * height
    hdr = struct.pack('<2sIHHI', b'BM', 54 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(data), 0, 0, 0, 0)
    open(path, 'wb').write(hdr + info + data)
def icon(path, rgb, kind):  # kind 1 icon, 2 cursor (hot spot 0,0)
    n = 32
    pixels = bytes((rgb[2], rgb[1], rgb[0], 255)) * (n * n)
    mask = b'\0' * (4 * n)
    dib = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0) + pixels + mask
    planes, bpp = (1, 32) if kind == 1 else (0, 0)
    d = struct.pack('<HHH', 0, kind, 1) + struct.pack('<BBBBHHII', n, n, 0, 0, planes, bpp, len(dib), 22)
    open(path, 'wb').write(d + dib)
def wmf(path, rgb):
    cr = rgb[0] | rgb[1] << 8 | rgb[2] << 16
    recs = [
        struct.pack('<IHhh', 5, 0x020B, 0, 0),              # window origin (y, x)
        struct.pack('<IHhh', 5, 0x020C, 80, 120),           # window extent (y, x)
        struct.pack('<IHHIH', 7, 0x02FC, 0, cr, 0),         # solid brush
        struct.pack('<IHH', 4, 0x012D, 0),
        struct.pack('<IHHhhI', 8, 0x02FA, 5, 0, 0, 0),      # null pen
        struct.pack('<IHH', 4, 0x012D, 1),
        struct.pack('<IHhhhh', 7, 0x041B, 80, 120, 0, 0),   # rectangle (bottom, right, top, left)
        struct.pack('<IH', 3, 0),
    ]
    body = b''.join(recs)
    words = (18 + len(body)) // 2
    head = struct.pack('<HHHIHIH', 1, 9, 0x0300, words, 2, 8, 0)
    key = struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, 0, 0, 120, 80, 96, 0)
    chk = 0
    for i in range(0, 20, 2): chk ^= struct.unpack_from('<H', key, i)[0]
    open(path, 'wb').write(key + struct.pack('<H', chk) + head + body)
def emf(path, rgb):
    cr = rgb[0] | rgb[1] << 8 | rgb[2] << 16
    recs = [
        struct.pack('<IIIIII', 39, 24, 1, 0, cr, 0),        # brush 1: solid
        struct.pack('<III', 37, 12, 1),
        struct.pack('<III', 37, 12, 0x80000008),            # stock null pen
        struct.pack('<IIiiii', 43, 24, 0, 0, 120, 80),      # rectangle
        struct.pack('<IIIII', 14, 20, 0, 16, 20),
    ]
    body = b''.join(recs)
    # 1000 x 1000 pixels on 100 x 100 mm: 120 x 80 pixels are 1200 x 800
    # hundredths of a millimetre.
    head = struct.pack('<II4i4iIIIIHHIIIii ii', 1, 88, 0, 0, 119, 79, 0, 0, 1199, 799,
                       0x464D4520, 0x10000, 88 + len(body), 1 + len(recs), 2, 0, 0, 0, 0,
                       1000, 1000, 100, 100)
    open(path, 'wb').write(head + body)
colours = {
    'jpg': (220, 30, 30), 'jpeg': (30, 200, 30), 'jpe': (30, 30, 220), 'gif': (230, 200, 20),
    'png': (200, 30, 200), 'bmp': (30, 200, 200), 'ico': (240, 120, 0), 'cur': (120, 0, 200),
    'emf': (0, 0, 0), 'wmf': (128, 128, 128),
}
tmp = f'{w}/tmp.bmp'
with open(f'{w}/colours.txt', 'w') as table, open(f'{w}/convert.txt', 'w') as conv:
    for ext, c in colours.items():
        # The folder walk goes into sub-folders: two of the pictures live there.
        path = f'{w}/app/pics/{"sub/" if ext in ("emf", "gif") else ""}{ext}-picture.{ext}'
        table.write('%s %02X%02X%02X %s\n' % (ext, *c, path))
        if ext == 'bmp': bmp(path, c)
        elif ext in ('ico', 'cur'): icon(path, c, 1 if ext == 'ico' else 2)
        elif ext == 'wmf': wmf(path, c)
        elif ext == 'emf': emf(path, c)
        else:
            src = f'{w}/src-{ext}.bmp'; bmp(src, c)
            fmt = {'jpg': 'jpg', 'jpeg': 'jpg', 'jpe': 'jpg', 'gif': 'gif', 'png': 'png'}[ext]
            conv.write(f'{src} {fmt}:{path}\n')
    # The dropped pictures: two in a folder, two loose files elsewhere.
    for name, c, path in (('d1', (0, 100, 0), 'drop/folder/d1.bmp'), ('d2', (255, 150, 200), 'drop/folder/d2.bmp'),
                          ('m1', (0, 0, 100), 'drop/more/m1.bmp'), ('m2', (128, 128, 0), 'drop/more/m2.bmp')):
        bmp(f'{w}/{path}', c)
        table.write('%s %02X%02X%02X %s/%s\n' % (name, *c, w, path))
open(f'{w}/app/pics/broken.jpg', 'wb').write(b'\xff\xd8\xff\xe0 this is no picture at all' * 10)
EOF
while read -r src dst; do convert "$src" -quality 98 "$dst"; done < "$work/convert.txt"

cp "$lumvista" "$work/app/lumvista"
[ -x "$(dirname "$lumvista")/lumvista-docthumb" ] && cp "$(dirname "$lumvista")/lumvista-docthumb" "$work/app/" || true
ini="$work/app/lumvista.ini"
printf '[formmein]\r\ntop=300\r\nleft=400\r\nstay=0\r\n[tim_kankaku]\r\nbyou=2000\r\n[load_dir]\r\ndir=%s\r\n' \
  "$work/app/pics" > "$ini"
# The desktop opener, recorded.
cat > "$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >> "$work/opened.txt"
EOF
chmod +x "$work/bin/xdg-open"

# --- the desktop ----------------------------------------------------------
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
started $!
exec 5>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb gave no display"
export DISPLAY=":$(head -1 "$work/display")"
echo "display $DISPLAY"
openbox >/dev/null 2>&1 &
started $!
trayer --edge bottom --align right --widthtype pixel --width 100 --height 32 >/dev/null 2>&1 &
started $!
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
pid=""; wid=""
start() {
  PATH="$work/bin:$PATH" HOME="$work/home" QT_QPA_PLATFORM=xcb "$work/app/lumvista" >>"$work/log.txt" 2>&1 &
  pid=$!
  started "$pid"
  wid=""
  for _ in $(seq 100); do
    for w in $(xdotool search --pid "$pid" --name '^FormMein$' 2>/dev/null || true); do
      read -r _ _ ww hh < <(geom "$w")
      [ "$ww x $hh" = "121 x 104" ] && wid=$w
    done
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no main window"
}
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true; }
wait_visible() {
  local w
  for _ in $(seq 100); do w=$(visible "$1"); [ -n "$w" ] && { echo "$w"; return; }; sleep 0.1; done
  fail "no window named $1"
}
wait_gone() {
  for _ in $(seq 100); do [ -z "$(visible "$1")" ] && return; sleep 0.1; done
  fail "window $1 stays open"
}
wait_exit() {
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  fail "the program did not exit"
}
on_top() { xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }

# The picture on view: the middle of the box (at 0,24, 120 x 80), named by
# the nearest colour of the table (JPEG shifts a colour a little).
colour() {
  local x y
  read -r x y _ _ < <(geom "$wid")
  import -window root -crop "1x1+$((x + 60))+$((y + 64))" -depth 8 txt:- 2>/dev/null | awk 'NR==2{print $3}' | tr -d '#' | cut -c1-6
}
name_of() {
  awk -v c="$1" 'function h(s) { return index("0123456789ABCDEF", substr(s, 1, 1)) * 16 + index("0123456789ABCDEF", substr(s, 2, 1)) - 17 }
    function d(a, b) { return a > b ? a - b : b - a }
    length(c) == 6 {
      m = d(h(substr(c, 1, 2)), h(substr($2, 1, 2)))
      g = d(h(substr(c, 3, 2)), h(substr($2, 3, 2))); if (g > m) m = g
      b = d(h(substr(c, 5, 2)), h(substr($2, 5, 2))); if (b > m) m = b
      if (m <= 24) { print $1; exit }
    }' "$work/colours.txt"
}
path_of() { awk -v n="$1" '$1 == n {print $3}' "$work/colours.txt"; }
shown() { name_of "$(colour)"; }
# Waits for the next picture: prints its name and the time it came.
last_seen=""
next_picture() {  # next_picture TIMEOUT_S
  local end=$((SECONDS + $1)) n c
  while [ $SECONDS -lt $end ]; do
    c=$(colour); n=$(name_of "$c")
    # Seen strictly, any other colour in the box is a change too.
    [ -z "$n" ] && [ -n "${strict:-}" ] && [ -n "$c" ] && n="other-$c"
    if [ -n "$n" ] && [ "$n" != "$last_seen" ]; then last_seen=$n; seen_at=$(now_ms); return 0; fi
    [ -n "$(visible '^エラー$')" ] && fail "a message came up"
    sleep 0.05
  done
  return 1
}

# --- 1. start: place, size, frame, task bar; the show ----------------------
start
read -r wx wy ww wh < <(geom "$wid")
echo "window at $wx,$wy size ${ww}x$wh"
[ "$wx,$wy" = "400,300" ] || fail "window at $wx,$wy, not at the stored 400,300"
[ "$ww x $wh" = "121 x 104" ] || fail "window is ${ww}x$wh"
xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "window is on the task bar"
read -r fx fy fw fh < <(xwininfo -id "$wid" -frame | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
[ "$fx,$fy,$fw,$fh" = "$wx,$wy,121,104" ] || fail "the window manager framed the window: $fx,$fy ${fw}x$fh"
on_top && fail "on top without stay=1"

# One whole round: every picture once, each for an interval, and the one
# before the broken entry for two.
names=(); stamps=()
next_picture 10 || fail "no picture came"
names+=("$last_seen"); stamps+=("$seen_at")
shot 1-first
strict=1  # from the first picture on, the box never shows anything else
while [ ${#names[@]} -lt 12 ]; do
  next_picture 8 || fail "the show stopped after:${names[*]}"
  names+=("$last_seen"); stamps+=("$seen_at")
  echo "shown: $last_seen"
  [ "$last_seen" = "${names[1]:-}" ] && [ ${#names[@]} -gt 2 ] && break
done
# names[1] .. names[n-1]: a round from the first picture whose start was seen.
n=${#names[@]}
[ "${names[n-1]}" = "${names[1]}" ] || fail "no round:${names[*]}"
round=("${names[@]:1:n-2}")
[ ${#round[@]} = 10 ] || fail "a round of ${#round[@]} pictures:${round[*]}"
for e in jpg jpeg jpe gif png bmp ico cur emf wmf; do
  printf '%s\n' "${round[@]}" | grep -qx "$e" || fail "the .$e picture was not shown:${round[*]}"
done
durs=()
for i in $(seq 1 $((n - 2))); do durs+=($((stamps[i + 1] - stamps[i]))); done
echo "round:${round[*]} lasting ${durs[*]} ms"
sorted=($(printf '%s\n' "${durs[@]}" | sort -n))
longest=${sorted[9]}; median=${sorted[5]}; second=${sorted[8]}
[ $((longest * 10)) -ge $((median * 16)) ] || fail "no picture stayed for the broken entry's turn too (${durs[*]})"
[ $((second * 10)) -lt $((median * 16)) ] || fail "two pictures stayed for two turns (${durs[*]})"
[ "$median" -ge 1600 ] && [ "$median" -le 3000 ] || fail "the stored 2-second interval gave turns of $median ms"
[ -z "$(visible '^エラー$')" ] || fail "the broken picture brought up a message"
strict=
echo "every picture in turn, the broken one skipped without a message"

# --- 2. drag and double-click ---------------------------------------------
xdotool mousemove $((wx + 60)) $((wy + 60))
xdotool mousedown 1
for i in $(seq 1 12); do xdotool mousemove $((wx + 60 + i * 5)) $((wy + 60 + i * 3)); sleep 0.05; done
xdotool mouseup 1
sleep 0.5
read -r nx ny _ _ < <(geom "$wid")
echo "dragged to $nx,$ny"
[ $((nx - wx)) -ge 50 ] && [ $((ny - wy)) -ge 30 ] || fail "drag moved the window from $wx,$wy to $nx,$ny"
wx=$nx; wy=$ny
# The pointer resting on the picture would open the closer look, which holds
# the show: it leaves the window.
xdotool mousemove 5 5

next_picture 8 || fail "the show stopped"
before=$last_seen
xdotool mousemove $((wx + 60)) $((wy + 60)) click --repeat 2 --delay 60 1
after=$(shown)
for _ in $(seq 50); do [ -s "$work/opened.txt" ] && break; sleep 0.1; done
[ -s "$work/opened.txt" ] || fail "double-click started no opener"
opened=$(head -1 "$work/opened.txt")
echo "opened: $opened (on view: $before, then $after)"
if [ "$before" = "$after" ]; then
  [ "$opened" = "$(path_of "$before")" ] || fail "opened $opened, not the picture on view"
else
  [ "$opened" = "$(path_of "$before")" ] || [ "$opened" = "$(path_of "$after")" ] || fail "opened $opened"
fi
[ "$(wc -l < "$work/opened.txt")" = 1 ] || fail "opener started more than once"
read -r fx fy _ _ < <(geom "$wid")
[ "$fx,$fy" = "$wx,$wy" ] || fail "double-click moved the window"

# --- 3. settings dialog, tray menu, always on top, help -------------------
icon=""
for _ in $(seq 50); do
  icon=$(xwininfo -root -tree | awk '/"lumvista": \("lumvista" "lumvista"\)/{print $1}' | while read -r w; do
    read -r _ y ww _ < <(geom "$w")
    [ "$y" -ge 760 ] && [ "$ww" -ge 8 ] && echo "$w"
  done | head -1)
  [ -n "$icon" ] && break
  sleep 0.1
done
[ -n "$icon" ] || fail "no icon in the tray"
read -r ix iy iw ih < <(geom "$icon")
tray_menu() {  # tray_menu KEY: right-click the icon, then the item's key
  local before menu=""
  before=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort || true)
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 3
  for _ in $(seq 50); do
    menu=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort || true) | head -1)
    [ -n "$menu" ] && break
    sleep 0.1
  done
  [ -n "$menu" ] || fail "a right click on the tray icon opened no menu"
  sleep 0.3
  xdotool key "$1"
}
dialog_title='Lumvista　V3.1'
open_from_button() {
  xdotool mousemove $((wx + 12)) $((wy + 12)) click 1
  d=$(wait_visible "$dialog_title"); read -r dx dy _ _ < <(geom "$d")
}
press() { xdotool mousemove $((dx + $1)) $((dy + $2)) click 1; }

open_from_button
shot 3-dialog-button
press 80 216   # "キャンセルして閉じる"
wait_gone "$dialog_title"
echo "the settings dialog opens from its button"

tray_menu s
d=$(wait_visible "$dialog_title"); read -r dx dy _ _ < <(geom "$d")
shot 3-dialog-tray
press 24 48    # "常に前面に表示"
press 216 216  # "保存して閉じる"
wait_gone "$dialog_title"
sleep 0.5
on_top || fail "not on top after always-on-top and save"
echo "the settings dialog opens from the tray menu; always on top applies"

open_from_button
press 204 52   # "バージョン＆ヘルプ"
help=""
for _ in $(seq 50); do
  for w in $(xdotool search --onlyvisible --name '^Lumvista$' 2>/dev/null || true); do
    read -r _ _ hw hh < <(geom "$w")
    [ "$hw x $hh" = "519 x 479" ] && help=$w
  done
  [ -n "$help" ] && break
  sleep 0.1
done
[ -n "$help" ] || fail "no help window of 519 x 479"
read -r hx hy _ _ < <(geom "$help")
sleep 0.3
shot 3-help
xdotool mousemove $((hx + 200)) $((hy + 200)) click 1
xdotool key ctrl+a ctrl+c
text=$(timeout 10 "$dragsource" --clipboard || true)
first=$(printf '%s\n' "$text" | head -1)
[ "$first" = "$dialog_title" ] || fail "the help text begins with \"$first\""
for line in '１．ソフトの概要' '【使用方法】' '♪指定したフォルダ内の画像を一定時間間隔で順番に表示します。'; do
  printf '%s\n' "$text" | grep -qxF -- "$line" || fail "the help text lacks \"$line\""
done
xdotool key Escape
for _ in $(seq 50); do xwininfo -id "$help" 2>/dev/null | grep -q IsViewable || break; sleep 0.1; done
xwininfo -id "$help" 2>/dev/null | grep -q IsViewable && fail "the help window stays open"
press 80 216
wait_gone "$dialog_title"
echo "the help window shows its text"

# --- 4. a drop from another X client --------------------------------------
"$dragsource" "$work/drop/folder" "$work/drop/more/m1.bmp" "$work/drop/more/m2.bmp" >"$work/drag.txt" 2>&1 &
src=$!
started "$src"
sw=""
for _ in $(seq 100); do sw=$(xdotool search --onlyvisible --name '^dragsource$' 2>/dev/null | head -1 || true); [ -n "$sw" ] && break; sleep 0.1; done
[ -n "$sw" ] || fail "the drag source did not come up"
xdotool windowmove "$sw" 40 40  # well away from the slideshow
sleep 0.5
read -r sx sy _ _ < <(geom "$sw")
xdotool mousemove $((sx + 40)) $((sy + 40))
xdotool mousedown 1
sleep 0.3
tx=$((wx + 60)); ty=$((wy + 64))
for i in $(seq 1 20); do
  xdotool mousemove $((sx + 40 + (tx - sx - 40) * i / 20)) $((sy + 40 + (ty - sy - 40) * i / 20)); sleep 0.05
done
sleep 0.3
xdotool mousemove $((tx + 1)) $((ty + 1)); sleep 0.3
xdotool mouseup 1
xdotool mousemove 5 5  # off the picture: resting there holds the show
for _ in $(seq 50); do grep -q 'drag ended' "$work/drag.txt" && break; sleep 0.1; done
grep 'drag ended' "$work/drag.txt" || true
grep -q 'drag ended: accepted' "$work/drag.txt" || fail "the slideshow did not take the drop"
# The playlist is now the folder's pictures (in the order the folder lists
# them), then the two files in the order given; its first entry comes at
# once, and nothing of the old folder comes again. One old picture may still
# be seen, put up by a tick just before the drop.
dropped=()
for _ in $(seq 7); do
  next_picture 8 || fail "the show stopped after the drop:${dropped[*]}"
  dropped+=("$last_seen")
  case "$last_seen" in d1|d2|m1|m2) ;; *) [ ${#dropped[@]} -gt 1 ] && fail "after the drop the old picture $last_seen came:${dropped[*]}" ;; esac
done
echo "after the drop:${dropped[*]}"
case "${dropped[0]}" in d1|d2|m1|m2) ;; *) dropped=("${dropped[@]:1}") ;; esac
order="${dropped[*]:0:4}"
case "$order" in "d1 d2 m1 m2"|"d2 d1 m1 m2") ;; *) fail "the dropped pictures came as $order" ;; esac
[ "${dropped[*]:4:2}" = "${dropped[*]:0:2}" ] || fail "the dropped playlist does not start again:${dropped[*]}"
shot 4-dropped
echo "the drop refills the playlist"

# --- 5. interval choices --------------------------------------------------
choose() {  # choose TEXT: open the interval box's list and pick TEXT by typing it there
  local before list=""
  before=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort || true)
  xdotool mousemove $((wx + 66)) $((wy + 11)) click 1
  for _ in $(seq 50); do
    list=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort || true) | head -1)
    [ -n "$list" ] && break
    sleep 0.1
  done
  [ -n "$list" ] || fail "the interval box opened no list"
  xdotool type "$1"
  sleep 0.2
  chose_at=$(now_ms)  # the choice takes effect from here on, not before
  xdotool key Return
  for _ in $(seq 50); do xwininfo -id "$list" 2>/dev/null | grep -q IsViewable || return 0; sleep 0.1; done
  fail "the interval box's list stays open"
}
# A picture is seen a little after it comes (more so on a busy machine), never
# before: a period is measured from the moment a choice was made where a
# late sighting would shorten it.
next_picture 8 || fail "the show stopped"
choose 5
c1=$chose_at
next_picture 8 || fail "the show stopped after choosing 5"
t1=$seen_at
next_picture 12 || fail "the show stopped after choosing 5"
t2=$seen_at
echo "after choosing 5: the running period ended $((t1 - c1)) ms after the choice, the next lasted $((t2 - t1)) ms"
[ $((t1 - c1)) -le 4000 ] || fail "choosing 5 lengthened the running 2-second period"
[ $((t2 - t1)) -ge 3500 ] && [ $((t2 - t1)) -le 8000 ] || fail "the period after choosing 5 lasted $((t2 - t1)) ms"
choose 60
c2=$chose_at
next_picture 12 || fail "the show stopped after choosing 60"
t3=$seen_at
echo "after choosing 60: the running period ended $((t3 - c2)) ms after the choice, $((t3 - t2)) ms after it began"
[ $((t3 - c2)) -le 7000 ] && [ $((t3 - t2)) -ge 3500 ] || fail "choosing 60 changed the running 5-second period"
next_picture 12 && fail "a picture came $(( (seen_at - t3) / 1000 )) s after choosing 60"
echo "the next period is longer than 12 s"

# --- 6. exit from the tray menu, restart ----------------------------------
read -r wx wy _ _ < <(geom "$wid")
tray_menu x
wait_exit
tr -d '\r' < "$ini"
grep -q $'^top='"$wy"$'\r$' "$ini" && grep -q $'^left='"$wx"$'\r$' "$ini" || fail "the moved position was not saved"
grep -q $'^byou=60000\r$' "$ini" || fail "the new interval was not saved"
grep -q $'^stay=1\r$' "$ini" || fail "always on top was not saved"
grep -q "^dir=$work/drop/more/"$'\r$' "$ini" || fail "the folder of the last dropped file was not saved"
start
read -r rx ry _ _ < <(geom "$wid")
[ "$rx,$ry" = "$wx,$wy" ] || fail "the restart is at $rx,$ry, not at $wx,$wy"
on_top || fail "not on top after the restart"
last_seen=""
next_picture 10 || fail "no picture after the restart"
case "$last_seen" in m1|m2) ;; *) fail "the restart shows $last_seen, not the saved folder's" ;; esac
shot 6-restart
echo "the restart comes back at $rx,$ry with the saved folder"
tray_menu x
wait_exit

# --- 7. the show in the user's hand ---------------------------------------
# A folder of a dozen coloured pictures, h00 .. h11, at a 2-second interval.
python3 - "$work" <<'PY'
import struct, sys
w = sys.argv[1]
def bmp(path, rgb):
    width, height = 24, 16
    data = bytes((rgb[2], rgb[1], rgb[0])) * width * height
    open(path, 'wb').write(struct.pack('<2sIHHI', b'BM', 54 + len(data), 0, 0, 54)
                           + struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(data), 0, 0, 0, 0) + data)
import os
os.makedirs(f'{w}/hand/sub', exist_ok=True)
cols = [(250, 0, 0), (0, 250, 0), (0, 0, 250), (250, 250, 0), (250, 0, 250), (0, 250, 250),
        (120, 60, 0), (60, 0, 120), (0, 120, 60), (250, 130, 60), (60, 130, 250), (130, 250, 60),
        (250, 250, 250 - 60), (40, 40, 40), (170, 170, 170)]
with open(f'{w}/colours.txt', 'a') as table:
    for i, c in enumerate(cols):
        name = 'h%02d' % i
        path = f'{w}/hand/{name}.bmp' if i < 12 else f'{w}/spare-{name}.bmp'
        bmp(path, c)
        table.write('%s %02X%02X%02X %s\n' % (name, *c, path))
PY
printf '[formmein]\r\ntop=300\r\nleft=400\r\nstay=0\r\n[tim_kankaku]\r\nbyou=2000\r\n[load_dir]\r\ndir=%s\r\n' "$work/hand" > "$ini"
start
strict=""
last_seen=""
next_picture 10 || fail "no picture from the hand folder"
[ "$last_seen" = h00 ] || fail "the hand folder starts with $last_seen"
read -r wx wy _ _ < <(geom "$wid")
on_picture() { xdotool mousemove $((wx + 60)) $((wy + 64)); }
on_picture
# The wheel: down steps on at once, up steps back.
xdotool click 5
t0=$(now_ms)
next_picture 2 || fail "the wheel did not step on"
[ "$last_seen" = h01 ] || fail "the wheel stepped to $last_seen, not h01"
echo "wheel down: h01 after $(( seen_at - t0 )) ms"
xdotool click 4
next_picture 2 || fail "the wheel did not step back"
[ "$last_seen" = h00 ] || fail "the wheel stepped back to $last_seen, not h00"
shot 7-wheel
# Pause from the picture's menu: the picture stays for several periods.
xdotool click 3
sleep 0.5
xdotool key p
sleep 0.3
shot 7-paused
held=$(shown)
sleep 6.5
[ "$(shown)" = "$held" ] || fail "the picture changed while paused"
# The mark of the pause: the box's top right corner is dark.
mark=$(import -window root -crop "1x1+$((wx + 120 - 2 - 3 - 8))+$((wy + 24 + 2 + 3 + 8))" -depth 8 txt:- 2>/dev/null | awk 'NR==2{print $3}')
echo "pause mark pixel $mark"
case "$mark" in '#FFFFFF'*|'#FAFAFA'*) fail "no pause mark on the picture" ;; esac
on_picture
xdotool click 3
sleep 0.5
xdotool key p
t0=$(now_ms)
next_picture 5 || fail "the show did not go on after resuming"
echo "resumed: $last_seen after $(( seen_at - t0 )) ms"
[ $(( seen_at - t0 )) -ge 1500 ] || fail "after resuming the next picture came at once, not after a period"
# A middle click pauses too.
on_picture
xdotool click 2
held=$(shown)
sleep 5
[ "$(shown)" = "$held" ] || fail "a middle click did not pause the show"
xdotool click 2
next_picture 5 || fail "a second middle click did not go on"
# Shuffle from the picture's menu: a round shows each of the twelve once,
# in an order unlike the folder's.
xdotool click 3
sleep 0.5
xdotool key r
sleep 0.3
declare -A seen=()
round=()
while [ ${#round[@]} -lt 12 ]; do
  next_picture 6 || fail "the shuffled show stopped after: ${round[*]}"
  round+=("$last_seen")
done
echo "shuffled round: ${round[*]}"
for n in "${round[@]}"; do seen[$n]=1; done
[ ${#seen[@]} -ge 11 ] || fail "a shuffled round repeated pictures: ${round[*]}"
[ "${round[*]}" != "h00 h01 h02 h03 h04 h05 h06 h07 h08 h09 h10 h11" ] || fail "the shuffled round is the folder's order"
# The closer look: resting on the picture opens it beside the window.
on_picture
xdotool mousemove $((wx + 62)) $((wy + 66))
sleep 1.2
popups=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | while read -r w; do read -r _ _ pw ph < <(geom "$w"); [ "$pw" -gt 200 ] && echo "$w"; done | head -1)
[ -n "$popups" ] || fail "no closer look after resting on the picture"
shot 7-closer-look
xdotool mousemove 20 20
sleep 0.5
[ -z "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | while read -r w; do read -r _ _ pw _ < <(geom "$w"); [ "$pw" -gt 200 ] && echo "$w"; done)" ] || fail "the closer look stays after leaving"
# Stepping aside: a full-screen window on this screen hides the window; its
# end brings it back.
if [ -n "$fullscreen_helper" ] && [ -x "$fullscreen_helper" ]; then
  mkfifo "$work/fs-in"
  "$fullscreen_helper" < "$work/fs-in" >/dev/null 2>&1 &
  started $!
  exec 7>"$work/fs-in"
  sleep 1
  echo full >&7
  for _ in $(seq 50); do xwininfo -id "$wid" | grep -q IsViewable || break; sleep 0.1; done
  xwininfo -id "$wid" | grep -q IsViewable && fail "the window stays in front of a full-screen window"
  echo normal >&7
  for _ in $(seq 50); do xwininfo -id "$wid" | grep -q IsViewable && break; sleep 0.1; done
  xwininfo -id "$wid" | grep -q IsViewable || fail "the window did not come back after the full-screen window"
  echo quit >&7
  exec 7>&-
  echo "stepped aside for a full-screen window and came back"
fi
# The round and its place survive a restart.
on_view=$(shown)
tray_menu x
wait_exit
tr -d '\r' < "$ini" | grep -q '^shuffle=1$' || fail "shuffle was not saved"
grep -q '^\[shuffle_round\]' "$ini" || fail "the shuffled round was not saved"
start
last_seen=""
next_picture 10 || fail "no picture after the restart"
echo "after the restart: $last_seen (on view at the exit: $on_view)"
[ "$last_seen" = "$on_view" ] || fail "the shuffled show did not come back where it was"

# --- 8. the living folder -------------------------------------------------
# Pictures copied into a sub-folder come in the round; a deleted one never
# gets a turn. (Still shuffled: a change starts a new round with them.)
cp "$(path_of h12)" "$work/hand/sub/h12.tmp" && mv "$work/hand/sub/h12.tmp" "$work/hand/sub/h12.bmp"
cp "$(path_of h13)" "$work/hand/sub/h13.bmp"
rm "$work/hand/h05.bmp"
declare -A got=()
for _ in $(seq 16); do
  next_picture 6 || fail "the show stopped in the living folder"
  got[$last_seen]=1
  [ "$last_seen" = h05 ] && fail "the deleted picture got a turn"
done
[ -n "${got[h12]:-}" ] && [ -n "${got[h13]:-}" ] || fail "the copied pictures did not come: ${!got[*]}"
shot 8-living
echo "copied pictures came in the round, the deleted one never did"
tray_menu x
wait_exit

echo "journey end-to-end: all checks passed"
