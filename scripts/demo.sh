#!/usr/bin/env bash
# The demo: installs what is missing, builds into build/demo, starts the director test server on
# 127.0.0.1 with the demo accounts (scripts/demo/accounts.json) and starts the launcher from a
# program folder of its own, pointed at that server, with a stand-in client program named
# "CVLCLIENT.EXE" beside it. Sign in with company "Demo Clinic", user "Demo", password
# "Carevale2026": the launcher starts the stand-in, which prints the command line it received.
# The server stops when the launcher ends. Needs a desktop session (DISPLAY or WAYLAND_DISPLAY),
# or a Qt platform named in QT_QPA_PLATFORM.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]]; then
  echo "demo: no display. Run it in a desktop session (or set QT_QPA_PLATFORM)." >&2
  exit 1
fi

"$root/scripts/setup.sh"
# Only what the demo runs: the launcher, the director test server and the stand-in client.
cmake -S "$root" -B "$root/build/demo" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/demo" -j "$(nproc)" \
  --target carevale-login director_peer cvl_client_standin cvl_install_ini
bin="$root/build/demo/bin"

# The demo's program folder, data folder and server files, removed at the end.
demo=$(mktemp -d "${TMPDIR:-/tmp}/carevale-demo.XXXXXX")
peer_pid=""
cleanup() {
  if [[ -n "$peer_pid" ]]; then
    kill "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
  fi
  rm -rf "$demo"
}
trap cleanup EXIT

"$bin/director_peer" --accounts "$root/scripts/demo/accounts.json" --port 0 \
  >"$demo/peer.out" 2>"$demo/peer.err" &
peer_pid=$!
port=""
for _ in $(seq 100); do
  port=$(head -n 1 "$demo/peer.out" 2>/dev/null || true)
  [[ -n "$port" ]] && break
  if ! kill -0 "$peer_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "demo: the director test server did not start:" >&2
  cat "$demo/peer.err" >&2
  exit 1
fi
echo "Director test server on 127.0.0.1:$port (process $peer_pid)"

app="$demo/Carevale"
mkdir -p "$app" "$demo/data"
cp "$bin/carevale-login" "$app/carevale-login"
cp "$bin/install.ini" "$app/install.ini"
cp "$bin/cvl_client_standin" "$app/CVLCLIENT.EXE"
printf '[CryptINI]\r\nVersion=2\r\n[Carevale]\r\nDirectorIP=127.0.0.1\r\nDirectorPort=%s\r\n' \
  "$port" >"$app/usercfg.ini"

echo "Sign in with company \"Demo Clinic\", user \"Demo\", password \"Carevale2026\"."
status=0
CVL_CLIENT_REPORT="$demo/client.txt" XDG_DATA_HOME="$demo/data" "$app/carevale-login" || status=$?

# The launcher does not wait for the client; give the stand-in a moment to report.
for _ in $(seq 50); do
  [[ -f "$demo/client.txt" ]] && break
  sleep 0.1
done
if [[ -f "$demo/client.txt" ]]; then
  echo
  echo "The stand-in client program was started with:"
  cat "$demo/client.txt"
else
  echo "The launcher ended without starting the client program."
fi
exit "$status"
