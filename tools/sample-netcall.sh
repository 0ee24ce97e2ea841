#!/usr/bin/env bash
# Builds koppel and runs a sample netcall: the CrossPoint and McMail tree of
# demo/ is copied to a temporary folder, koppel runs there in this terminal,
# and afterwards the netcall log and what lies where are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
source tools/deps.sh
ensure_deps
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target koppel -j"$(nproc)" >/dev/null

# A short folder name that fits a DOS name; its DOS form is upper case,
# which the DOS view of the host finds whatever case mktemp chose.
work=$(mktemp -d /tmp/KPXXXXXX)
cp -r demo/. "$work"/
mkdir -p "$work/XP/FILES" "$work/XP/SPOOL" "$work/MCMAIL/OUTBOUND" "$work/MCMAIL/SEMA"
root="C:$(printf '%s' "$work" | tr '/a-z' '\\A-Z')"
for f in "$work/XP/FIDO.CFG" "$work/XP/KOPPEL.INI"; do
  sed -i "s|@ROOT@|${root//\\/\\\\}|g" "$f"
done

to_utf8() { iconv -f CP437 -t UTF-8 2>/dev/null || cat; }

show_dir() {  # title, folder relative to the tree
  echo "== $1 ($2)"
  if [ -d "$work/$2" ] && [ -n "$(ls -A "$work/$2")" ]; then
    (cd "$work/$2" && find . -type f | sort | while read -r f; do
      printf '   %-28s %8d bytes\n' "${f#./}" "$(stat -c %s "$f")"
    done)
  else
    echo "   (empty)"
  fi
}

echo "Sample netcall in $work (CrossPoint directory: $work/XP)"
sleep 1
rc=0
(cd "$work/XP" && "$top/$build/koppel" FIDO.CFG) || rc=$?
echo
echo "koppel ended with exit code $rc"
echo
echo "== Netcall log (XP/0471.TMP)"
to_utf8 <"$work/XP/0471.TMP" | tr -d '\r'
echo
show_dir "McMail's outbound" MCMAIL/OUTBOUND
for flow in "$work"/MCMAIL/OUTBOUND/*.?LO; do
  [ -f "$flow" ] || continue
  echo "   flow file ${flow##*/}:"
  tr -d '\r' <"$flow" | sed 's/^/     | /'
done
show_dir "McMail's inbound" MCMAIL/INBOUND
show_dir "McMail's semaphores" MCMAIL/SEMA
for spool in "$work"/XP/*.SPL; do
  show_dir "spool directory" "XP/${spool##*/}"
done
show_dir "InPath: received files" XP/FILES
show_dir "MailPath: received mail" XP/SPOOL
echo
echo "The tree stays in $work for a closer look."
exit "$rc"
