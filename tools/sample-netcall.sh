#!/usr/bin/env bash
# Builds koppel and runs a sample netcall: the CrossPoint and McMail tree of
# demo/ is copied to a new folder under $TMPDIR (default /tmp), koppel runs
# there in this terminal, and afterwards the netcall log and what lies where
# are printed, and how to remove the folder.
#
# With --dos, KOPPEL.EXE runs instead, under DOSBox without a window; its
# final screen is printed from video memory.
set -euo pipefail
dos=false
[ "${1:-}" = --dos ] && dos=true
cd "$(dirname "$0")/.."
top=$(pwd)
source tools/deps.sh
ensure_deps
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$top/$build ;; esac
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
tmp=$(cd "${TMPDIR:-/tmp}" && pwd)
tmp=${tmp%/}
if $dos; then
  cmake --build "$build" --target koppel_exe dostool_com -j"$(nproc)" >/dev/null
  # A DOS machine: this folder is drive C:, the tree lies in C:\TMP\KPDEMO.
  machine=$(mktemp -d "$tmp/KMXXXXXX")
  top_dir=$machine
  work=$machine/TMP/KPDEMO
  mkdir -p "$work" "$machine/BIN"
  cp "$build/dos/KOPPEL.EXE" "$build/tests/platform/dos/tool/DOSTOOL.COM" "$machine/BIN/"
  root='C:\TMP\KPDEMO'
else
  cmake --build "$build" --target koppel -j"$(nproc)" >/dev/null
  # A short folder name that fits a DOS name; its DOS form is upper case,
  # which the DOS view of the host finds whatever case mktemp chose.
  work=$(mktemp -d "$tmp/KPXXXXXX")
  top_dir=$work
  root="C:$(printf '%s' "$work" | tr '/a-z' '\\A-Z')"
  # The netcall's longest paths add about 32 characters to the tree's, and
  # DOS paths hold 79.
  if [ ${#root} -gt 44 ]; then
    rmdir "$work"
    echo "sample-netcall: $tmp lies too deep for DOS paths of 79 characters; set TMPDIR to a shorter folder" >&2
    exit 1
  fi
fi
cp -r demo/. "$work"/
mkdir -p "$work/XP/FILES" "$work/XP/SPOOL" "$work/MCMAIL/OUTBOUND" "$work/MCMAIL/SEMA"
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
rc=0
if $dos; then
  {
    printf '@echo off\r\ncd \\TMP\\KPDEMO\\XP\r\nC:\\BIN\\KOPPEL.EXE FIDO.CFG\r\nset RC=0\r\n'
    for n in $(seq 1 255); do printf 'if errorlevel %d set RC=%d\r\n' "$n" "$n"; done
    printf 'C:\\BIN\\DOSTOOL DUMP C:\\SCREEN\r\necho %%RC%%> C:\\RC.TXT\r\n'
  } >"$machine/RUN.BAT"
  bash tools/dosbox-run.sh "$machine" RUN.BAT 60 || { echo "DOSBox did not run" >&2; exit 1; }
  rc=$(tr -dc '0-9' <"$machine/RC.TXT")
  # Every other byte of the screen dump is a character (the others are
  # colours); a normal end leaves the screen cleared.
  screen=$(perl -0777 -ne 'print map { substr($_, 0, 1) } unpack("(a2)*", $_)' "$machine/SCREEN.SCR" |
    iconv -f CP437 -t UTF-8 | fold -w 80 | sed 's/ *$//')
  echo
  if [ -n "$(printf '%s' "$screen" | tr -d '[:space:]')" ]; then
    echo "== The final screen of KOPPEL.EXE"
    printf '%s\n' "$screen"
  else
    echo "KOPPEL.EXE left the screen cleared."
  fi
  echo
  echo "KOPPEL.EXE ended with exit code $rc"
else
  sleep 1
  (cd "$work/XP" && "$build/koppel" FIDO.CFG) || rc=$?
  echo
  echo "koppel ended with exit code $rc"
fi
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
echo "The tree stays in $top_dir for a closer look. To remove it:"
printf '    rm -rf %q\n' "$top_dir"
exit "$rc"
