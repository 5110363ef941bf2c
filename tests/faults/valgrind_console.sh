#!/bin/sh
# One whole console run with the real library under Valgrind's memcheck: a
# tone from the fixtures, chosen at the prompt, rendered, the key pressed.
# Fails on any invalid access, use of uninitialised memory or definite leak.
# Usage: valgrind_console.sh CONSOLE LIBRARY SUPPRESSIONS TONE
#
# Copyright (C) the vorl authors.  GPL-3.0-or-later.
set -eu
console=$1
library=$2
suppressions=$3
tone=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/vorl-valgrind-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/start/pnglib"
cp "$library" "$work/start/pnglib/vorl.dll"
cp "$tone" "$work/start/tone.flac"
# A home of its own, so that nothing lands in the real one.
home="$work/home"
mkdir -p "$home/.local/share" "$home/.config" "$home/.cache"

cd "$work/start"
status=0
printf 'tone.flac\n\n' | env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
             --show-leak-kinds=definite --track-origins=yes --num-callers=30 \
             --suppressions="$suppressions" --log-file="$work/valgrind.log" \
             "$console" >"$work/console.out" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -q "' success!" "$work/console.out"; then
    echo "== console (exit status $status)"
    cat "$work/console.out"
    echo "== valgrind"
    cat "$work/valgrind.log"
    exit 1
fi
grep -E "ERROR SUMMARY|definitely lost" "$work/valgrind.log" | sed 's/^==[0-9]*== //'
echo "valgrind: no invalid access and no definite leak in a whole console run"
