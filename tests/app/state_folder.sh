#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two windows on one state folder: the second says which folder and which process hold it,
# stays open and links nothing, not even with --connect; the first made the folder private.
# A window on an existing folder that others may read says so in its event log.
set -u
bin=$1
umask 022
dir=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
window() { QT_QPA_PLATFORM=offscreen exec "$bin" --server "$dir/none.sqlite" "$@"; }
# Waits up to 10 s for a command to succeed.
await() { for _ in $(seq 1 100); do "$@" && return 0; sleep 0.1; done; return 1; }
mode() { stat -c %a "$1"; }

folder=$dir/state/pirolan
window --state-dir "$folder" 2>"$dir/first.err" &
first=$!
pids+=("$first")
await test -e "$folder/lock" || fail "the first window took no lock: $(cat "$dir/first.err")"
[ "$(mode "$dir/state")" = 700 ] && [ "$(mode "$folder")" = 700 ] \
    || fail "folders made $(mode "$dir/state") and $(mode "$folder"), not 700"
[ "$(mode "$folder/lock")" = 600 ] || fail "lock file $(mode "$folder/lock")"

window --state-dir "$folder" --connect --port "$dir/no-meter" 2>"$dir/second.err" &
second=$!
pids+=("$second")
await grep -q "занята" "$dir/second.err" || fail "the second window said nothing: $(cat "$dir/second.err")"
grep -qF "Папка $folder занята другой программой Pirolan (pid $first, pirolan)" "$dir/second.err" \
    || fail "the refusal names neither the folder nor the holder: $(cat "$dir/second.err")"
sleep 1
kill -0 "$second" 2>/dev/null || fail "the second window did not stay open"
[ ! -e "$folder/outbox.sqlite" ] && [ ! -e "$folder/events.log" ] \
    || fail "the second window used the folder: $(ls "$folder")"
kill -TERM "$second"; wait "$second"; code=$?
[ "$code" -eq 0 ] || fail "the second window: exit code $code after SIGTERM"
kill -TERM "$first"; wait "$first"; code=$?
[ "$code" -eq 0 ] || fail "the first window: exit code $code after SIGTERM"

open=$dir/open
mkdir -m 755 "$open"
window --state-dir "$open" 2>/dev/null &
third=$!
pids+=("$third")
await grep -q "доступна другим пользователям (права 0755)" "$open/events.log" 2>/dev/null \
    || fail "no warning of a folder others can read"
[ "$(mode "$open")" = 755 ] || fail "the folder's mode was changed to $(mode "$open")"
kill -TERM "$third"; wait "$third"
echo "one window per state folder, the second told who holds it; folders private"
