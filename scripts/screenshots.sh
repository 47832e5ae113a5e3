#!/usr/bin/env bash
# Pictures each window of the launcher under a virtual X display (Xvfb), opened the way the
# launcher opens it, twice: on the bare display (build/screenshots/plain/) and under the openbox
# window manager, title bars included (build/screenshots/openbox/). The pointer rests outside the
# windows; a picture that is not the size of its window is an error (the script fails).
# Usage: scripts/screenshots.sh [window...]      (build folder: $BUILD_DIR, default build/screenshots-build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/screenshots-build}
out=$root/build/screenshots
for pkg in xvfb xauth fonts-liberation openbox; do
  dpkg -s "$pkg" >/dev/null 2>&1 || { sudo -n true 2>/dev/null && s=sudo || s=; $s apt-get install -y "$pkg"; }
done
echo "== building into $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target cvl-screenshots
# All windows: a fresh set. Named windows: only their pictures are taken again (the program
# removes each one before it pictures it); the others stay.
if (($# == 0)); then
  rm -rf "$out/plain" "$out/openbox"
fi
mkdir -p "$out/plain" "$out/openbox"

# A 1024 x 768 screen at 96 pixels per inch, as the layouts were drawn for.
screen=(-s "-screen 0 1024x768x24 -dpi 96")
export QT_QPA_PLATFORM=xcb
# Qt wants a runtime folder of the user's own; one for this run.
runtime=$(mktemp -d)
chmod 0700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
trap 'rm -rf "$runtime"' EXIT

status=0
echo "== without a window manager"
xvfb-run -a "${screen[@]}" "$build/bin/cvl-screenshots" "$out/plain" "$@" || status=$?

echo "== under openbox"
# openbox runs beside the pictures on the same display and is stopped by its process id.
xvfb-run -a "${screen[@]}" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  status=0
  "$0" "$@" || status=$?
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
  exit "$status"
' "$build/bin/cvl-screenshots" "$out/openbox" "$@" || status=$?

echo
echo "Pictures without a window manager: $out/plain/"
echo "Pictures under openbox:            $out/openbox/"
if ((status != 0)); then
  echo "Some pictures failed (see FAILED above)." >&2
fi
exit "$status"
