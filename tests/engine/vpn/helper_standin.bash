# Plays the privileged helper in the switch tests. Each call appends its
# arguments to $Q72_HELPER_CALLS as one line (fields separated by the byte
# 0x1f, so empty arguments stay visible) and answers with
# $Q72_HELPER_STDOUT, $Q72_HELPER_STDERR and exit code $Q72_HELPER_RC.
line="call"
for a in "$@"; do line+=$'\x1f'"$a"; done
printf '%s\n' "$line" >> "$Q72_HELPER_CALLS"
printf '%s' "${Q72_HELPER_STDOUT:-}"
printf '%s' "${Q72_HELPER_STDERR:-}" >&2
exit "${Q72_HELPER_RC:-0}"
