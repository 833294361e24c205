# Case runner, expectations and the two namespaces every case gets.
#
# A case is a function case_<name>, registered with `vm_case <name>` in a file
# of cases/ (files are read in name order). Cases run side by side, each in a
# subshell with namespaces of its own; `vm_case <name> alone` runs one with
# nothing else beside it, after all cases registered before it, and leaves
# the far side's WireGuard to the case (peer_wg_up). A case fails
# when any expect_* inside it failed; the run ends with "N passed, N failed".
#
#   $VM_H  the host under test: eth0 203.0.113.2/24, default via 203.0.113.1.
#          The helper runs here.
#   $VM_P  the far side: up0 203.0.113.1/24; WireGuard "wgpeer" on UDP 51820
#          (10.2.0.1/24 for our profile's key, 10.3.0.1/24 for the user key of
#          a wg-quick tunnel); 1.1.1.1, 9.9.9.9 and 198.51.100.10 on lo, where
#          a server on TCP 443 and 8080 answers "seen <client address>".
#
# Keys in $VM_KEYS, the same for every case: our (the profile), peer
# (wgpeer), user (a tunnel of the user's own), stranger (known to nobody),
# psk. $VM_DIR is the case's own folder.

VM_GUEST_DIR=$(dirname "${BASH_SOURCE[0]}")
VM_ROOT=/tmp/q72vm
VM_KEYS=$VM_ROOT/keys
VM_CASES=()
VM_ALONE=()
VM_PARALLEL=${q72_parallel:-4}
HELPER_PATH=$PATH

vm_case() {
  VM_CASES+=("$1")
  [ "${2:-}" = alone ] && VM_ALONE+=("$1")
  return 0
}

# --- expectations ---------------------------------------------------------

vm_fail() {
  echo "    FAIL: $*"
  VM_CASE_FAILS=$((VM_CASE_FAILS + 1))
}
expect_eq() { [ "$2" == "$3" ] || vm_fail "$1: got [$2], want [$3]"; }
# As expect_eq, and false on a mismatch: `require_eq ... || return` ends a
# case whose later checks would only repeat the failure.
require_eq() {
  [ "$2" == "$3" ] && return 0
  vm_fail "$1: got [$2], want [$3]"
  return 1
}
expect_has() { [[ "$2" == *"$3"* ]] || vm_fail "$1: no [$3] in [$2]"; }
expect_run() {
  local what=$1
  shift
  "$@" >/dev/null 2>&1 || vm_fail "$what: '$*' failed"
}

# --- the two sides --------------------------------------------------------

# Only the network namespace: `ip netns exec` would also set up a mount
# namespace, which costs more than most commands run through it. The helper
# and wg-quick get the full `ip netns exec` (a /sys and /etc/hosts of the
# namespace's own).
in_h() { nsenter --net="/run/netns/$VM_H" "$@"; }
in_p() { nsenter --net="/run/netns/$VM_P" "$@"; }
key() { cat "$VM_KEYS/$1"; }

# helper ARGS...: the program in helper mode inside $VM_H. Sets R_RC, R_JSON
# and the fields of result_fields.py (R_ok, R_error, R_cmds, ...).
helper() {
  R_JSON=$(ip netns exec "$VM_H" env PATH="$HELPER_PATH" timeout 120 "$q72_exe" --q72-root-helper "$@" 2>"$VM_DIR/helper.err")
  R_RC=$?
  R_ok="" R_active="" R_error="" R_interface="" R_mtu="" R_endpoint="" R_wg_ip="" R_ipv6_guarded="" R_keys="" R_cmds=""
  eval "$(python3 "$VM_GUEST_DIR/result_fields.py" <<<"$R_JSON")"
  if [ "$R_ok" = unparsable ]; then
    vm_fail "helper $*: exit $R_RC, no result line: [$R_JSON] $(head -c 2000 "$VM_DIR/helper.err")"
  fi
}
tunnel_up() {
  local conf=$1
  shift
  helper wireguard --wg-action up --conf "$conf" --mtu 1420 "$@"
}

# make_profile PATH [name=value...]: our tunnel profile. Names: priv, addr,
# endpoint, allowed, psk, iface_extra (lines for [Interface]).
make_profile() {
  local path=$1
  shift
  local priv addr=10.2.0.2/32 endpoint=203.0.113.1:51820 allowed=0.0.0.0/0 psk="" iface_extra=""
  priv=$(key our.key)
  local kv
  for kv in "$@"; do local "$kv"; done
  {
    echo "[Interface]"
    echo "PrivateKey = $priv"
    echo "Address = $addr"
    [ -n "$iface_extra" ] && printf '%s\n' "$iface_extra"
    echo
    echo "[Peer]"
    echo "PublicKey = $(key peer.pub)"
    [ -n "$psk" ] && echo "PresharedKey = $psk"
    echo "AllowedIPs = $allowed"
    echo "Endpoint = $endpoint"
    echo "PersistentKeepalive = 25"
  } >"$path"
  chmod 600 "$path"
}

# seen_from HOST PORT: the source address the far side's server saw for a
# connection made from $VM_H (empty when none got through).
seen_from() {
  in_h timeout 10 bash -c 'exec 3<>"/dev/tcp/$0/$1" && read -r -t 8 line <&3 && echo "${line#seen }"' "$1" "$2" 2>/dev/null
}

# Everything of $VM_H's network set-up that a tunnel could leave behind.
net_state() {
  in_h ip -br link show
  in_h ip -br -4 addr show
  in_h ip -4 rule show
  in_h ip -4 route show table all
  local t
  for t in filter mangle nat raw; do in_h iptables -w 5 -t "$t" -S; done
  in_h ip6tables -w 5 -S
}

# What the helper records when a down takes the IPv6 guard of a full tunnel
# away with the interface.
DOWN_RECORDS_FULL_TUNNEL="ip link del dev q72wg0 rc=0
ip6tables -w 5 -D OUTPUT -j Q72_IPV6_GUARD rc=0
ip6tables -w 5 -F Q72_IPV6_GUARD rc=0
ip6tables -w 5 -X Q72_IPV6_GUARD rc=0"

# The rules at the tunnel's own preferences, one per line.
tunnel_rules() { in_h ip -4 rule show | grep -E '^(2996|2997|2998|2999|3000)0:' | sed 's/[[:space:]]*$//'; }
table_routes() { in_h ip -4 route show table 51820 2>/dev/null | sed 's/[[:space:]]*$//'; }
main_default() { in_h ip -4 route show default | sed 's/[[:space:]]*$//'; }

# expect_kernel_peer ALLOWED [PSK]: q72wg0 as the kernel holds it.
expect_kernel_peer() {
  local allowed=$1 psk=${2:-(none)} pub
  pub=$(key peer.pub)
  expect_eq "private key" "$(in_h wg show q72wg0 private-key)" "$(key our.key)"
  expect_eq "device mark" "$(in_h wg show q72wg0 fwmark)" 0xca6c
  expect_eq "peer" "$(in_h wg show q72wg0 peers)" "$pub"
  expect_eq "endpoint" "$(in_h wg show q72wg0 endpoints)" "$pub	203.0.113.1:51820"
  expect_eq "allowed IPs" "$(in_h wg show q72wg0 allowed-ips)" "$pub	$allowed"
  expect_eq "keepalive" "$(in_h wg show q72wg0 persistent-keepalive)" "$pub	25"
  expect_eq "preshared key" "$(in_h wg show q72wg0 preshared-keys)" "$pub	$psk"
  local hs
  hs=$(in_h wg show q72wg0 latest-handshakes | cut -f2)
  [ "${hs:-0}" -gt 0 ] || vm_fail "no handshake with the peer"
  expect_has "MTU" "$(in_h ip -o link show dev q72wg0)" " mtu 1420 "
}

# wgpeer, anew; "psk" as argument puts the preshared key on our peer.
peer_wg_up() {
  local psk=()
  [ "${1:-}" = psk ] && psk=(preshared-key "$VM_KEYS/psk")
  in_p ip link del wgpeer 2>/dev/null
  in_p ip link add wgpeer type wireguard &&
    in_p wg set wgpeer listen-port 51820 private-key "$VM_KEYS/peer.key" \
      peer "$(key our.pub)" allowed-ips 10.2.0.2/32 "${psk[@]}" \
      peer "$(key user.pub)" allowed-ips 10.3.0.2/32 &&
    in_p ip addr add 10.2.0.1/24 dev wgpeer &&
    in_p ip addr add 10.3.0.1/24 dev wgpeer &&
    in_p ip link set wgpeer up
}

# The case's two namespaces, the wire between them and the far side's server.
vm_case_network() {
  ip netns add "$VM_P" && in_p ip link set lo up || return 1
  local a
  for a in 1.1.1.1 9.9.9.9 198.51.100.10; do in_p ip addr add "$a/32" dev lo || return 1; done
  in_p python3 "$VM_GUEST_DIR/whoami_server.py" 443 8080 >"$VM_DIR/server.log" 2>&1 &
  ip netns add "$VM_H" &&
    in_h ip link set lo up &&
    ip link add "h-$VM_H" type veth peer name "p-$VM_H" &&
    ip link set "h-$VM_H" netns "$VM_H" && in_h ip link set "h-$VM_H" name eth0 &&
    ip link set "p-$VM_H" netns "$VM_P" && in_p ip link set "p-$VM_H" name up0 &&
    in_h ip addr add 203.0.113.2/24 dev eth0 && in_h ip link set eth0 up &&
    in_h ip route add default via 203.0.113.1 &&
    in_p ip addr add 203.0.113.1/24 dev up0 && in_p ip link set up0 up || return 1
  local i
  for i in $(seq 100); do
    grep -q ready "$VM_DIR/server.log" && return 0
    sleep 0.1
  done
  echo "the far side's server did not start: $(cat "$VM_DIR/server.log")"
  return 1
}

vm_case_network_down() {
  ip netns pids "$VM_P" 2>/dev/null | xargs -r kill 2>/dev/null
  ip netns pids "$VM_H" 2>/dev/null | xargs -r kill 2>/dev/null
  ip netns del "$VM_H" 2>/dev/null
  ip netns del "$VM_P" 2>/dev/null
  rm -rf "/etc/netns/$VM_H"
}

vm_make_keys() {
  mkdir -p "$VM_KEYS" /etc/netns
  local k
  for k in our peer user stranger; do
    wg genkey >"$VM_KEYS/$k.key" && wg pubkey <"$VM_KEYS/$k.key" >"$VM_KEYS/$k.pub" || return 1
  done
  wg genpsk >"$VM_KEYS/psk"
}

# One case, start to end; its output goes to $VM_ROOT/<n>.out, the number of
# failed expectations is the exit status.
vm_run_one() {
  local n=$1 name=$2 alone=$3
  export VM_H=q72h$n VM_P=q72p$n VM_DIR=$VM_ROOT/$n
  mkdir -p "$VM_DIR"
  (
    VM_CASE_FAILS=0
    start=$SECONDS
    if ! vm_case_network; then
      vm_fail "case network"
    elif [ "$alone" = 0 ] && ! peer_wg_up; then
      vm_fail "far side's WireGuard"
    fi
    [ "$VM_CASE_FAILS" -eq 0 ] && "case_$name"
    vm_case_network_down
    echo "$((SECONDS - start))" >"$VM_DIR/seconds"
    exit "$VM_CASE_FAILS"
  ) >"$VM_ROOT/$n.out" 2>&1
}

vm_report() {
  local n=$1 name=$2 status=$3
  cat "$VM_ROOT/$n.out"
  if [ "$status" -eq 0 ]; then
    echo "PASS $name ($(cat "$VM_ROOT/$n/seconds" 2>/dev/null) s)"
  else
    echo "FAIL $name ($(cat "$VM_ROOT/$n/seconds" 2>/dev/null) s)"
  fi
}

# vm_run_cases all|name,name...
vm_run_cases() {
  local want=$1 passed=0 failed=0 n=0 name pid status
  declare -A running=()  # pid -> "n name"
  if ! vm_make_keys; then
    echo "q72-vm: no keys"
    echo "0 passed, 1 failed"
    return
  fi
  vm_collect() {  # waits for one case to end
    wait -n -p pid "${!running[@]}"
    status=$?
    local entry=${running[$pid]}
    unset "running[$pid]"
    vm_report "${entry%% *}" "${entry#* }" "$status"
    if [ "$status" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  }
  for name in "${VM_CASES[@]}"; do
    [ "$want" = all ] || [[ ",$want," == *",$name,"* ]] || continue
    n=$((n + 1))
    if [[ " ${VM_ALONE[*]} " == *" $name "* ]]; then
      while [ "${#running[@]}" -gt 0 ]; do vm_collect; done
      vm_run_one "$n" "$name" 1 &
      running[$!]="$n $name"
      vm_collect
      continue
    fi
    while [ "${#running[@]}" -ge "$VM_PARALLEL" ]; do vm_collect; done
    vm_run_one "$n" "$name" 0 &
    running[$!]="$n $name"
  done
  while [ "${#running[@]}" -gt 0 ]; do vm_collect; done
  echo "$passed passed, $failed failed"
}
