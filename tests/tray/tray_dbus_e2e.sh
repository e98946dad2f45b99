#!/usr/bin/env bash
# The tray icon on a desktop whose panel hosts D-Bus notifier items (KDE,
# GNOME's AppIndicator extension, waybar): a private session bus, a host of
# our own on it (sni_host.py), an X server with a window manager and no
# embedding tray. The program's item registers with the host and carries the
# tip; the host's context-menu call opens the program's menu, and its
# activate calls reach the program and change nothing.
#   tray_dbus_e2e.sh LUMVISTA          (starts its own session bus)
set -euo pipefail
lumvista=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${LV_IN_SESSION:-}" ]; then
  exec env LV_IN_SESSION=1 dbus-run-session -- "$0" "$@"
fi
work=$(mktemp -d /tmp/lumvista-dbus-tray.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; tail -20 "$work/log.txt" 2>/dev/null; exit 1; }
host() { /usr/bin/python3 "$here/sni_host.py" "$@"; }

host watch "$work/items.txt" >"$work/host.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done

exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 5>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

mkdir -p "$work/app" "$work/home" "$work/run"
chmod 700 "$work/run"
cp "$lumvista" "$work/app/lumvista"
cp -r "$(dirname "$lumvista")/samples" "$work/app/samples" 2>/dev/null || true
HOME="$work/home" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="qt.qpa.tray*=true" \
  "$work/app/lumvista" >"$work/log.txt" 2>&1 &
pid=$!
pids+=("$pid")

for _ in $(seq 100); do [ -s "$work/items.txt" ] && break; sleep 0.1; done
[ -s "$work/items.txt" ] || fail "no item registered with the host"
cat "$work/items.txt"
read -r _ service path rest < "$work/items.txt"
grep -q 'tip=Lumvista' <<<"$rest" || fail "the item's tip: $rest"

visible() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort || true; }
sleep 0.5
before=$(visible)

# The host's context-menu call opens the program's menu.
xdotool mousemove 900 700
host call "$service" "$path" ContextMenu 900 700
menu=""
for _ in $(seq 30); do
  menu=$(comm -13 <(echo "$before") <(visible) | head -1)
  [ -n "$menu" ] && break
  sleep 0.1
done
[ -n "$menu" ] || fail "ContextMenu opened no menu"
xwininfo -id "$menu" | grep -q 'Width: 1[0-9][0-9]\|Width: [2-9][0-9][0-9]' || fail "the menu is $(xwininfo -id "$menu" | grep Width)"
xdotool key Escape
for _ in $(seq 30); do [ "$(visible)" = "$before" ] && break; sleep 0.1; done
[ "$(visible)" = "$before" ] || fail "Escape left the menu open"

# A left click (Activate) and a middle click (SecondaryActivate) reach the
# program, which does nothing with them.
host call "$service" "$path" Activate 900 700
host call "$service" "$path" SecondaryActivate 900 700
sleep 0.5
kill -0 "$pid" || fail "the program ended"
[ "$(visible)" = "$before" ] || fail "a left or middle click opened a window"
# Qt's item logs each call it takes with its position: the context menu's
# and these two.
calls=$(grep -c '^qt.qpa.tray: 900 700$' "$work/log.txt" || true)
[ "$calls" = 3 ] || fail "the item took $calls of the three calls"

# The menu's exit item ends the program; the item leaves the bus with it.
host call "$service" "$path" ContextMenu 900 700
sleep 0.5
xdotool key x
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the menu's exit did not end the program"
if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
  "string:$service" 2>/dev/null | grep -q 'boolean true'; then
  fail "the item stayed on the bus"
fi
echo "D-Bus tray end-to-end: all checks passed"
