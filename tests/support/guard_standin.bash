#!/usr/bin/env bash
# Plays the helper's dns-guard child for the supervisor's tests, so they never
# touch the firewall. Started as the service's helper command:
#   bash guard_standin.bash <state-dir> <mode> [mode args...] dns-guard
# It writes its PID to <state-dir>/pid and its arguments (one per line) to
# <state-dir>/argv, then, by mode:
#   ready              "HAZIR", then runs until its input ends, appending
#                      each line of it to <state-dir>/input, writes
#                      <state-dir>/cleaned and exits 0 (the real guard
#                      removes its redirect at that point)
#   ready-padded       the same, with blanks around "HAZIR"
#   late-ready S       as ready, but says "HAZIR" only after S seconds
#   slow-cleanup S     as ready, but takes S seconds after the input ended
#                      before it writes <state-dir>/cleaned
#   exit-after S CODE  "HAZIR", then ends by itself with CODE after S seconds
#   ignore-input       "HAZIR", then keeps running whatever happens to its input
#   line TEXT          TEXT as its only line, then keeps running
#   stderr-line TEXT   TEXT on standard error, then exits 1
#   silent-exit        exits 0 without a word
#   silent             never writes, keeps running
#   killed             is killed (SIGKILL) without a word, as a guard that
#                      dies between putting its redirect in place and its
#                      ready line
# Called with dns-off as its last argument instead, it plays the helper's
# removal of the redirect whatever the mode: it appends a line to
# <state-dir>/dns-off and answers {"ok": true} with exit code 0, or
# {"ok": false} with 1 while <state-dir>/dns-off-fails exists.
set -u
state=$1
mode=$2
shift 2
if [ "${!#}" = dns-off ]; then
  echo dns-off >> "$state/dns-off"
  if [ -e "$state/dns-off-fails" ]; then
    echo '{"ok": false}'
    exit 1
  fi
  echo '{"ok": true}'
  exit 0
fi
echo $$ > "$state/pid.tmp" && mv "$state/pid.tmp" "$state/pid"
printf '%s\n' "$@" > "$state/argv"

wait_for_end_of_input() {
  local line
  while IFS= read -r line; do printf '%s\n' "$line" >> "$state/input"; done
}

case "$mode" in
  ready)
    echo HAZIR
    wait_for_end_of_input
    touch "$state/cleaned"
    ;;
  ready-padded)
    printf '  HAZIR \t\n'
    wait_for_end_of_input
    touch "$state/cleaned"
    ;;
  late-ready)
    sleep "$1"
    echo HAZIR
    wait_for_end_of_input
    touch "$state/cleaned"
    ;;
  slow-cleanup)
    echo HAZIR
    wait_for_end_of_input
    sleep "$1"
    touch "$state/cleaned"
    ;;
  exit-after)
    echo HAZIR
    sleep "$1"
    exit "$2"
    ;;
  ignore-input)
    trap '' PIPE HUP
    echo HAZIR
    exec sleep 120 < /dev/null
    ;;
  line)
    printf '%s\n' "$1"
    exec sleep 120 < /dev/null
    ;;
  stderr-line)
    printf '%s\n' "$1" >&2
    exit 1
    ;;
  silent-exit)
    exit 0
    ;;
  silent)
    exec sleep 120 < /dev/null
    ;;
  killed)
    kill -9 $$
    ;;
  *)
    echo "guard_standin: unknown mode $mode" >&2
    exit 2
    ;;
esac
exit 0
