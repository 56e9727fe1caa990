#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The command line is read before the GUI exists: --help and --version work without any
# display, and a bad option ends the program with a message and exit code 2.
set -u
bin=$1
fail() { echo "FAIL: $*"; exit 1; }
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin" "$@"; }

out=$(run --help 2>&1); code=$?
[ "$code" -eq 0 ] || fail "--help exit code $code: $out"
grep -q -- '--port' <<<"$out" || fail "--help does not list --port"
out=$(run --version 2>&1); code=$?
[ "$code" -eq 0 ] || fail "--version exit code $code"
grep -q '^Pirolan [0-9]' <<<"$out" || fail "--version printed: $out"
out=$(run --no-such-option 2>&1 >/dev/null); code=$?
[ "$code" -eq 2 ] || fail "unknown option: exit code $code"
grep -q 'no-such-option' <<<"$out" || fail "unknown option not named: $out"
grep -q -- '--state-dir' <<<"$(run --help 2>&1)" || fail "--help does not list --state-dir"
for bad in "--outbox-limit lots" "--outbox-limit 0" "--outbox-limit 1" "--outbox-limit 1023K" \
    "--password-file /dev/zero" "--state-dir="; do
    out=$(run $bad 2>&1 >/dev/null); code=$?
    [ "$code" -eq 2 ] || fail "$bad: exit code $code"
    [ -n "$out" ] || fail "$bad: no message"
done
echo "--help, --version and bad options behave without a display"
