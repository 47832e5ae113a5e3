#!/usr/bin/env bash
# The release the demo's director offers user "Upgrade" (scripts/demo/accounts.json): an archive
# "cvlclient.fxc" holding a new client program and a text file "whatsnew.txt", each signed with a
# key made for the demo.
#   release.sh CLIENT INSTALL_INI OUT
# CLIENT: the program packed as the new "CVLCLIENT.EXE"; INSTALL_INI: the installation whose
# archive password the archive takes. Writes into OUT: www/release/demo/ (the files and their
# ".minisig", to be served), release.pub and release.key (the key pair), stage/ (what was packed).
set -euo pipefail
client=$1
install_ini=$2
out=$3

setting() { sed -n "s/^$1=\(.*\)\r\$/\1/p" "$install_ini" | head -n 1; }
release="$out/www/release/demo"
mkdir -p "$release" "$out/stage"
cp "$client" "$out/stage/CVLCLIENT.EXE"
echo "Release notes of the demo release." >"$out/stage/whatsnew.txt"
# The archive password: prefix, the digits of the archive's name (none here), suffix.
(cd "$out/stage" && 7z a -tzip -mm=BZip2 -mem=AES256 \
  -p"$(setting PasswordPrefix)$(setting PasswordSuffix)" "$release/cvlclient.fxc" CVLCLIENT.EXE \
  >/dev/null)
cp "$out/stage/whatsnew.txt" "$release/whatsnew.txt"
minisign -G -f -W -p "$out/release.pub" -s "$out/release.key" >/dev/null
for file in "$release/cvlclient.fxc" "$release/whatsnew.txt"; do
  minisign -S -s "$out/release.key" -m "$file" >/dev/null
done
