# Shared body of the recording stand-ins in this folder; each stand-in is a
# two-line script named after the program it plays, sourcing this file.
#
# Every call appends one line to $Q72_FAKEBIN_LOG_DIR/<name>.log: the program's
# name, then each argument, separated by the byte 0x1f (unit separator). An
# argument holding a line feed would break the line; nothing we drive passes
# one. Without Q72_FAKEBIN_LOG_DIR nothing is recorded.
#
# The answer is chosen by environment variables, <NAME> being the program's
# name upper-cased with every other character than A-Z and 0-9 turned into
# "_" (wg-quick -> WG_QUICK):
#   Q72_FAKE_<NAME>_DELAY        seconds to wait first (fractions allowed)
#   Q72_FAKE_<NAME>_SCRIPT       a bash file run with the call's arguments
#                                instead of the canned answer below; its exit
#                                code is the call's (it can pick an answer
#                                per argument vector or per call; the call's
#                                number, from 1, is in Q72_FAKE_CALL_NUMBER)
#   Q72_FAKE_<NAME>_STDOUT       text written to stdout as it is
#   Q72_FAKE_<NAME>_STDOUT_FILE  a file whose bytes are written to stdout
#                                (after _STDOUT when both are set)
#   Q72_FAKE_<NAME>_STDERR       text written to stderr
#   Q72_FAKE_<NAME>_RC           exit code (default 0)
# pkexec is different: unless Q72_FAKE_PKEXEC_RC or _SCRIPT is set it runs
# the command it was given (after its own options --user/-u NAME,
# --disable-internal-agent, --keep-cwd) as the tests already run as root, like
# an accepted prompt; with Q72_FAKE_PKEXEC_RC set it runs nothing and answers
# with _STDOUT/_STDERR and that code, like a dismissed prompt (126) or a
# missing agent (127).

standin_main() {
  local name key var
  name=$(basename "$0")
  key=$(printf '%s' "$name" | tr -c 'A-Za-z0-9' '_' | tr 'a-z' 'A-Z')

  local number=1
  if [ -n "${Q72_FAKEBIN_LOG_DIR:-}" ]; then
    local log="$Q72_FAKEBIN_LOG_DIR/$name.log" line arg
    mkdir -p "$Q72_FAKEBIN_LOG_DIR"
    line=$name
    for arg in "$@"; do line+=$'\x1f'"$arg"; done
    # Under a lock, so concurrent callers neither interleave lines nor share
    # a call number.
    {
      flock 9
      if [ -f "$log" ]; then number=$(($(wc -l < "$log") + 1)); fi
      printf '%s\n' "$line" >> "$log"
    } 9>> "$log.lock"
  fi
  export Q72_FAKE_CALL_NUMBER=$number

  var="Q72_FAKE_${key}_DELAY"
  if [ -n "${!var:-}" ]; then sleep "${!var}"; fi

  if [ "$name" = "pkexec" ] && [ -z "${Q72_FAKE_PKEXEC_RC:-}" ] && [ -z "${Q72_FAKE_PKEXEC_SCRIPT:-}" ]; then
    while [ "$#" -gt 0 ]; do
      case "$1" in
        --user | -u) shift 2 || break ;;
        --disable-internal-agent | --keep-cwd) shift ;;
        *) break ;;
      esac
    done
    if [ "$#" -eq 0 ]; then
      echo "pkexec: no command given" >&2
      exit 127
    fi
    exec "$@"
  fi

  var="Q72_FAKE_${key}_SCRIPT"
  if [ -n "${!var:-}" ]; then
    exec bash "${!var}" "$@"
  fi

  var="Q72_FAKE_${key}_STDOUT"
  if [ -n "${!var:-}" ]; then printf '%s' "${!var}"; fi
  var="Q72_FAKE_${key}_STDOUT_FILE"
  if [ -n "${!var:-}" ]; then cat -- "${!var}"; fi
  var="Q72_FAKE_${key}_STDERR"
  if [ -n "${!var:-}" ]; then printf '%s' "${!var}" >&2; fi
  var="Q72_FAKE_${key}_RC"
  exit "${!var:-0}"
}
