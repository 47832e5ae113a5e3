#!/usr/bin/env bash
# Pictures each window of the launcher under a virtual X display (Xvfb) into build/screenshots/.
# Usage: scripts/screenshots.sh [window...]      (build folder: $BUILD_DIR, default build/screenshots-build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/screenshots-build}
out=$root/build/screenshots
for pkg in xvfb xauth fonts-liberation; do
  dpkg -s "$pkg" >/dev/null 2>&1 || { sudo -n true 2>/dev/null && s=sudo || s=; $s apt-get install -y "$pkg"; }
done
"$root/scripts/build.sh" "$build" >/dev/null
cmake --build "$build" --target cvl-screenshots >/dev/null
mkdir -p "$out"
# A 1024 x 768 screen at 96 pixels per inch, as the layouts were drawn for.
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
  "$build/bin/cvl-screenshots" "$out" "$@"
