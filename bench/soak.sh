#!/usr/bin/env bash
# A long show over large photos at a 1 s interval: the program's resident
# memory and thread count, sampled every 10 s, should stay flat after the
# first round.
#   soak.sh LUMVISTA PHOTO_FOLDER [MINUTES]
# Prints one line a sample: seconds, resident KB, threads.
set -euo pipefail
lumvista=$(readlink -f "$1")
photos=$(readlink -f "$2")
minutes=${3:-30}
work=$(mktemp -d /tmp/lumvista-soak.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/run"
chmod 700 "$work/run"
cp "$lumvista" "$work/app/lumvista"
printf '[load_dir]\ndir=%s\n[tim_kankaku]\nbyou=1\n' "$photos" > "$work/app/lumvista.ini"
display=:$((190 + RANDOM % 50))
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
sleep 1
export DISPLAY=$display XDG_RUNTIME_DIR="$work/run"
openbox >/dev/null 2>&1 &
sleep 0.5
QT_QPA_PLATFORM=xcb "$work/app/lumvista" >"$work/log.txt" 2>&1 &
pid=$!
start=$SECONDS
while [ $((SECONDS - start)) -lt $((minutes * 60)) ]; do
  sleep 10
  kill -0 "$pid" 2>/dev/null || { echo "the program ended"; exit 1; }
  rss=$(awk '/^VmRSS/{print $2}' "/proc/$pid/status")
  threads=$(awk '/^Threads/{print $2}' "/proc/$pid/status")
  echo "$((SECONDS - start)) $rss $threads"
done
