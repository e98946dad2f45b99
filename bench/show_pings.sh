#!/usr/bin/env bash
# How deaf the window is while the show runs over phone-size photos in every
# format, at a 1 s interval, and what a tick costs in processor time.
#   show_pings.sh LUMVISTA PING_PROBE [SECONDS] [PHOTO_FOLDER]
# Without a folder, one is made in /tmp (a 24 MP JPEG, a sideways phone JPEG
# with its orientation tag, a 12 MP PNG, HEIC, AVIF, JPEG XL and WebP: this
# takes a few minutes once). Prints the probe's figures (pings every 20 ms:
# slowest reply, 99th percentile, replies over 100 and 250 ms), the share
# answered within 60 ms, and the program's processor time per tick, with a
# full-size djpeg decode of the folder's JPEGs for comparison.
set -euo pipefail
lumvista=$(readlink -f "$1")
probe=$(readlink -f "$2")
seconds=${3:-60}
photos=${4:-/tmp/lumvista-bench-photos}

make_photos() {
  local d=$1 t
  t=$(mktemp -d)
  mkdir -p "$d"
  convert -size 6000x4000 plasma:fractal -blur 0x1 -quality 92 "$t/p.jpg"
  convert "$t/p.jpg" -flop -quality 92 "$d/a_24mp.jpg"
  convert "$t/p.jpg" -flip -modulate 100,130 -quality 92 "$d/b_24mp.jpg"
  convert "$t/p.jpg" -resize 4032x3024! -quality 90 -orient RightTop "$d/c_phone_upright.jpg"
  convert "$t/p.jpg" -resize 4000x3000! "$d/d_12mp.png"
  convert "$t/p.jpg" -resize 4032x3024! "$t/src.png"
  heif-enc -q 60 -o "$d/e_12mp.heic" "$t/src.png" >/dev/null
  avifenc -s 8 "$t/src.png" "$d/f_12mp.avif" >/dev/null
  cjxl -e 3 "$t/src.png" "$d/g_12mp.jxl" >/dev/null 2>&1
  cwebp -q 80 "$t/src.png" -o "$d/h_12mp.webp" >/dev/null 2>&1
  rm -rf "$t"
}
[ -d "$photos" ] && [ -n "$(ls -A "$photos")" ] || make_photos "$photos"

work=$(mktemp -d /tmp/lumvista-pings.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/run"
chmod 700 "$work/run"
cp "$lumvista" "$work/app/lumvista"
printf '[load_dir]\ndir=%s\n[tim_kankaku]\nbyou=1\n' "$photos" > "$work/app/lumvista.ini"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
sleep 1
export DISPLAY=$display XDG_RUNTIME_DIR="$work/run"
openbox >/dev/null 2>&1 &
sleep 0.5
QT_QPA_PLATFORM=xcb "$work/app/lumvista" >"$work/log.txt" 2>&1 &
pid=$!
wid=""
for _ in $(seq 100); do
  wid=$(xdotool search --pid "$pid" --name '^FormMein$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "no window"; exit 1; }
sleep 3  # the first round under way
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
ticks_per_s=$(getconf CLK_TCK)
c0=$(cpu)
out=$("$probe" "$wid" "$seconds" 20)
c1=$(cpu)
echo "pings over ${seconds} s at a 1 s interval: $out"
read -r _ sent _ answered _ maxms _ p99 _ over100 _ over250 <<< "$out"
echo "processor time per tick: $(( (c1 - c0) * 1000 / ticks_per_s / seconds )) ms (all threads, ${seconds} ticks)"
# Replies within 60 ms: the probe gives the 99th percentile.
echo "99th percentile ${p99} ms (goal: under 60), slowest ${maxms} ms (goal: under 200)"
# The anchor: djpeg decoding each JPEG of the folder at full size.
ls "$photos"/*.jpg > "$work/jpegs" 2>/dev/null || true
n=$(wc -l < "$work/jpegs")
if [ "$n" -gt 0 ]; then
  printf 'while read -r f; do djpeg -outfile /dev/null "$f"; done < "%s"\n' "$work/jpegs" > "$work/dj.sh"
  bash "$work/dj.sh"  # warm the cache
  /usr/bin/time -f "%U %S" -o "$work/dj" bash "$work/dj.sh"
  read -r du ds < "$work/dj"
  echo "djpeg full-size decode: $(awk -v u="$du" -v s="$ds" -v n="$n" 'BEGIN{printf "%.0f", (u+s)*1000/n}') ms a JPEG (processor time, $n JPEGs)"
fi
