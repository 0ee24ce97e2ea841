#!/usr/bin/env bash
# Runs a batch file under DOSBox without a screen and waits for it.
#
#   tools/dosbox-run.sh DIR BATCH [SECONDS]
#
# DIR is mounted as drive C: and is the current directory; BATCH (a file
# in DIR, 8.3 name) is called from the autoexec, after which DOSBox exits.
# The batch should redirect what it wants to keep into files in DIR and
# read exit codes with "if errorlevel". A DOSBox that does not end within
# SECONDS (default 60) is killed.
#
# With DOSBOX_RUN_KILL_ON=NAME, DOSBox is killed by its pid (SIGKILL, as
# a power cut ends a machine) as soon as the file NAME appears in DIR:
# status 0 then, 124 when it did not appear within SECONDS, 2 when DOSBox
# ended before it did.
#
# With DOSBOX_RUN_AS=UID[:GID] (the caller being root), DOSBox alone runs
# as that user, started with setpriv: DIR is handed to the user (chown -R)
# and must lie where the user may enter; the script may lie anywhere.
#
# Exit status: 0 when DOSBox ran and ended, 77 when DOSBox is not
# installed, 124 when it was killed, otherwise DOSBox's own status. On a
# failure DOSBox's console output is left beside DIR, in DIR.log.
set -u
dir=$1 batch=$2 seconds=${3:-60}
if ! command -v dosbox >/dev/null 2>&1; then
  echo "dosbox-run: dosbox is not installed" >&2
  exit 77
fi
dir=$(cd "$dir" && pwd) || exit 2
work=$(mktemp -d /tmp/dbXXXXXX) || exit 2
trap 'rm -rf "$work"' EXIT
cat >"$work/dosbox.conf" <<CONF
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=normal
cputype=auto
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
oplmode=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[joystick]
joysticktype=none
[dos]
xms=true
ems=false
umb=false
keyboardlayout=none
[autoexec]
mount c "$dir"
c:
call $batch
exit
CONF
as=()
if [ -n "${DOSBOX_RUN_AS:-}" ]; then
  if ! command -v setpriv >/dev/null 2>&1; then
    echo "dosbox-run: DOSBOX_RUN_AS needs setpriv, which is not installed" >&2
    exit 2
  fi
  uid=${DOSBOX_RUN_AS%%:*} gid=${DOSBOX_RUN_AS#*:}
  as=(setpriv --reuid="$uid" --regid="$gid" --clear-groups)
  chown -R "$uid:$gid" "$work" "$dir" || exit 2
  # A DOSBox that cannot reach DIR would fail without saying why.
  if ! "${as[@]}" test -x "$dir"; then
    echo "dosbox-run: user $uid cannot enter $dir (or a folder above it)" >&2
    exit 2
  fi
fi
# HOME: DOSBox keeps nothing of the caller's own configuration or state.
# It starts in its work folder, as the caller's may be closed to it.
if [ -n "${DOSBOX_RUN_KILL_ON:-}" ]; then
  # exec: the background job's pid is DOSBox's (setpriv execs it too).
  (cd "$work" && HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    exec "${as[@]}" dosbox -conf "$work/dosbox.conf" -exit -noconsole \
    >"$work/dosbox.log" 2>&1) &
  pid=$!
  rc=124
  for ((i = 0; i < seconds * 50; i++)); do
    if [ -e "$dir/$DOSBOX_RUN_KILL_ON" ]; then
      rc=0
      break
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      rc=2
      break
    fi
    sleep 0.02
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ $rc -ne 0 ]; then
    cp "$work/dosbox.log" "$dir.log" 2>/dev/null
    echo "dosbox-run: $DOSBOX_RUN_KILL_ON did not appear (status $rc, log: $dir.log)" >&2
  fi
  exit $rc
fi
(cd "$work" && HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout -k 5 "$seconds" "${as[@]}" dosbox -conf "$work/dosbox.conf" -exit -noconsole \
  >"$work/dosbox.log" 2>&1)
rc=$?
if [ $rc -ne 0 ]; then
  cp "$work/dosbox.log" "$dir.log" 2>/dev/null
  echo "dosbox-run: DOSBox ended with status $rc (log: $dir.log)" >&2
fi
exit $rc
