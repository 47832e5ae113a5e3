#!/usr/bin/env bash
# The demo: installs what is missing, builds into build/demo, starts the director test server on
# 127.0.0.1 with the demo accounts (scripts/demo/accounts.json) and starts the launcher from a
# program folder of its own, pointed at that server, with a stand-in client program named
# "CVLCLIENT.EXE" beside it. Sign in with company "Demo Clinic", user "Demo", password
# "Carevale2026": the launcher starts the stand-in, which prints the command line it received.
# User "Upgrade" gets a release update first: a signed release archive and a signed text file,
# fetched over HTTPS from nginx on 127.0.0.1 (FTP is tried first and finds no server), checked
# against a key made for the demo, and unpacked beside the launcher. The servers stop when the
# launcher ends; the demo's folder build/demo/run/ stays until the next start, and the script
# prints where its settings files, the stand-in's report and the connectivity log are. Needs a desktop session (DISPLAY or WAYLAND_DISPLAY),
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

# The demo's folder: program folder, data folder and server files. It stays after the demo so
# that the settings files and logs can be read, and is replaced at the next start.
demo="$root/build/demo/run"
rm -rf "$demo"
mkdir -p "$demo"
peer_pid=""
web_pid=""
cleanup() {
  for pid in $peer_pid $web_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# Qt wants a runtime folder of the user's own (mode 0700); a session without one gets it here.
if [[ -z "${XDG_RUNTIME_DIR:-}" || ! -d "${XDG_RUNTIME_DIR:-}" ]]; then
  export XDG_RUNTIME_DIR="$demo/runtime"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi

# The first line a server prints ($1: its output file, $2: its process id), once it is there.
first_line() {
  local line=""
  for _ in $(seq 100); do
    line=$(head -n 1 "$1" 2>/dev/null || true)
    [[ -n "$line" ]] && break
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  echo "$line"
}

"$bin/director_peer" --accounts "$root/scripts/demo/accounts.json" --port 0 \
  >"$demo/peer.out" 2>"$demo/peer.err" &
peer_pid=$!
port=$(first_line "$demo/peer.out" "$peer_pid")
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

# The release the demo server offers: an archive with a new client program (the stand-in again)
# and a text file, each signed with a key made for the demo, which the installation trusts.
"$root/scripts/demo/release.sh" "$bin/cvl_client_standin" "$app/install.ini" "$demo"
/usr/bin/python3 "$root/tests/peers/web/web_peer.py" --root "$demo/www" --prefix "$demo/web" \
  >"$demo/web.out" 2>"$demo/web.err" &
web_pid=$!
read -r _ https_port <<<"$(first_line "$demo/web.out" "$web_pid")"
if [[ -z "${https_port:-}" ]]; then
  echo "demo: the web test server did not start:" >&2
  cat "$demo/web.err" >&2
  exit 1
fi
echo "Release web server on https://localhost:$https_port (process $web_pid)"
printf '[Release]\r\nPublicKeys=%s\r\n[Download]\r\nCaBundle=%s\r\n[Hosts]\r\nDirectorAddress=127.0.0.1\r\n' \
  "$(sed -n 2p "$demo/release.pub")" "$demo/web/ca.pem" >>"$app/install.ini"
printf '[CryptINI]\r\nVersion=2\r\n[Carevale]\r\nDirectorIP=127.0.0.1\r\nDirectorPort=%s\r\n' \
  "$port" >"$app/usercfg.ini"
printf 'ClientDownloadAddressWEB=https://localhost:%s/\r\n' "$https_port" >>"$app/usercfg.ini"

echo "Sign in with company \"Demo Clinic\", user \"Demo\" (or \"Upgrade\" for a release update),"
echo "password \"Carevale2026\"."
echo "Starting the launcher from $app"
status=0
CVL_CLIENT_REPORT="$demo/client.txt" XDG_DATA_HOME="$demo/data" "$app/carevale-login" || status=$?
echo "The launcher ended (exit status $status)."

# The launcher does not wait for the client; the stand-in writes its report a moment later.
if [[ ! -f "$demo/client.txt" ]]; then
  echo "Waiting up to 5 s for the stand-in client program's report..."
  for _ in $(seq 50); do
    [[ -f "$demo/client.txt" ]] && break
    sleep 0.1
  done
fi
if [[ -f "$demo/client.txt" ]]; then
  [[ -f "$app/whatsnew.txt" ]] && echo "The release update left: $(ls "$app" | tr '\n' ' ')"
  echo
  echo "The stand-in client program was started with:"
  cat "$demo/client.txt"
else
  echo "The launcher ended without starting the client program."
fi

# Where to look now. The data folder is the program folder, or with "Store Carevale Files in User
# Directory" ticked in Advanced Client Setup, the Carevale folder of XDG_DATA_HOME.
echo
echo "The demo's files (kept until the next start of the demo):"
for file in "$app/usercfg.ini" "$app/carevale.ini" "$demo/data/Carevale/carevale.ini" \
  "$demo/client.txt" "$app/TestConn.log" "$demo/data/Carevale/TestConn.log"; do
  case "$file" in
    */usercfg.ini) what="settings of the installation" ;;
    */carevale.ini) what="settings of the user (LastAccess: the sign-in token)" ;;
    */client.txt) what="the stand-in client's report" ;;
    */TestConn.log) what="the connectivity test's log" ;;
  esac
  if [[ -f "$file" ]]; then
    echo "  $file  ($what)"
  elif [[ "$file" == "$app/"* ]]; then
    echo "  $file  ($what; not written in this run)"
  fi
done
echo "Servers' output: $demo/peer.out, $demo/peer.err, $demo/web.out, $demo/web.err"
echo "Stopping the demo servers."
exit "$status"
