#!/usr/bin/env bash
# How deep KOPPEL.EXE's stack goes: the measuring build (KOPPEL_S.EXE, which
# paints its stack at the start and writes the deepest use to STACK.TXT at
# the end) runs the demo/ netcall and its variants under DOSBox.
#
#   bash bench/dos-stack.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target koppel_exe_stack dostool_com -j"$(nproc)" >/dev/null

machine=$(mktemp -d /tmp/KSXXXXXX)
trap 'rm -rf "$machine" "$machine.log"' EXIT
mkdir -p "$machine/BIN"
cp "$build/dos/KOPPEL_S.EXE" "$machine/BIN/KOPPEL.EXE"
cp "$build/tests/platform/dos/tool/DOSTOOL.COM" "$machine/BIN/"

# One copy of the demo tree per case, changed as the case needs.
cases=(NORMAL TESTMODE FATAL RUNERROR SYNTAX)
prepare() {  # case, tree
  case $1 in
    TESTMODE) rm "$2/MCMAIL/INBOUND/NODELIST.Z54" ;;  # fewer blocks to confirm
    FATAL) rm "$2/XP/KOPPEL.INI" ;;
    RUNERROR) sed -i 's/^Semaphore=.*/Semaphore=@ROOT@\\MCMAIL\\NOSEMA/' "$2/XP/KOPPEL.INI" ;;
  esac
}
batch=$'@echo off\r\n'
for name in "${cases[@]}"; do
  tree="$machine/TMP/$name"
  mkdir -p "$tree"
  cp -r demo/. "$tree"/
  mkdir -p "$tree/XP/FILES" "$tree/XP/SPOOL" "$tree/MCMAIL/OUTBOUND" "$tree/MCMAIL/SEMA"
  prepare "$name" "$tree"
  root="C:\\TMP\\$name"
  for f in "$tree/XP/FIDO.CFG" "$tree/XP/KOPPEL.INI"; do
    [ -f "$f" ] && sed -i "s|@ROOT@|${root//\\/\\\\}|g" "$f"
  done
  args=FIDO.CFG test= keys=1
  case $name in
    SYNTAX) args= keys= ;;
    NORMAL) keys= ;;
    TESTMODE) test=ON keys=127 ;;
  esac
  batch+="cd \\TMP\\$name\\XP"$'\r\n'
  batch+="set KOPPELTEST=$test"$'\r\n'
  [ -z "$keys" ] || batch+="C:\\BIN\\DOSTOOL.COM KEYS $keys*1C0D >NUL"$'\r\n'
  batch+="C:\\BIN\\KOPPEL.EXE $args"$'\r\n'
done
printf '%s' "$batch" >"$machine/RUN.BAT"
bash tools/dosbox-run.sh "$machine" RUN.BAT 120 >/dev/null

echo "KOPPEL.EXE stack use (bytes used of the reserve), by case:"
for name in "${cases[@]}"; do
  printf '  %-9s %s\n' "$name" "$(tr -d '\r' <"$machine/TMP/$name/XP/STACK.TXT" 2>/dev/null || echo 'no report')"
done
