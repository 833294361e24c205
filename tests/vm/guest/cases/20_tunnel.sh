# The tunnel up and down against the real kernel module and a real peer.

vm_case full_tunnel
case_full_tunnel() {
  make_profile "$VM_DIR/q72wg0.conf"
  tunnel_up "$VM_DIR/q72wg0.conf"
  expect_eq "result keys" "$R_keys" "ok,active,interface,mtu,endpoint,wg_ip,ipv6_guarded,logs"
  require_eq "up [$R_error]" "$R_ok" true || return
  expect_eq "active" "$R_active" true
  expect_eq "IPv6 guarded" "$R_ipv6_guarded" true
  expect_eq "interface" "$R_interface" q72wg0
  expect_eq "endpoint" "$R_endpoint" 203.0.113.1:51820
  expect_eq "tunnel address" "$R_wg_ip" 10.2.0.2
  expect_eq "MTU" "$R_mtu" 1420
  expect_has "kernel accepted the peer" "$R_cmds" "netlink WG_CMD_SET_DEVICE 203.0.113.1:51820 rc=0"
  expect_kernel_peer 0.0.0.0/0
  expect_eq "address" "$(in_h ip -br -4 addr show dev q72wg0 | awk '{print $3}')" 10.2.0.2/32
  expect_eq "tunnel table" "$(table_routes)" "default dev q72wg0 scope link"
  expect_eq "rules" "$(tunnel_rules)" "$(printf '%s\n' \
    $'29980:\tfrom all fwmark 0x54 lookup main' \
    $'29990:\tfrom all lookup main suppress_prefixlength 0' \
    $'30000:\tnot from all fwmark 0xca6c lookup 51820')"
  expect_eq "main default route" "$(main_default)" "default via 203.0.113.1 dev eth0"
  expect_eq "through the tunnel" "$(seen_from 198.51.100.10 8080)" 10.2.0.2
  expect_eq "the other target too" "$(seen_from 9.9.9.9 443)" 10.2.0.2
  local rx
  rx=$(in_p wg show wgpeer transfer | awk -v k="$(key our.pub)" '$1 == k {print $2}')
  [ "${rx:-0}" -gt 0 ] || vm_fail "the far side received nothing from our key"
}

vm_case up_twice
case_up_twice() {
  make_profile "$VM_DIR/q72wg0.conf"
  tunnel_up "$VM_DIR/q72wg0.conf"
  require_eq "first up [$R_error]" "$R_ok" true || return
  tunnel_up "$VM_DIR/q72wg0.conf"
  require_eq "second up [$R_error]" "$R_ok" true || return
  local pref
  for pref in 29980 29990 30000; do
    expect_eq "rules at $pref" "$(in_h ip -4 rule show pref "$pref" | wc -l)" 1
  done
  expect_eq "tunnel table" "$(table_routes)" "default dev q72wg0 scope link"
  expect_eq "mangle OUTPUT hooks" "$(in_h iptables -w 5 -t mangle -S OUTPUT | grep -c -- '-j Q72_MANGLE$')" 1
  expect_eq "mangle PREROUTING hooks" "$(in_h iptables -w 5 -t mangle -S PREROUTING | grep -c -- '-j Q72_MANGLE_PRE$')" 1
  expect_eq "nat POSTROUTING hooks" "$(in_h iptables -w 5 -t nat -S POSTROUTING | grep -c -- '-j Q72_NAT_POST$')" 1
  expect_eq "MSS clamps" "$(in_h iptables -w 5 -t mangle -S POSTROUTING | grep -c TCPMSS)" 1
  expect_eq "bypass chain rules" "$(in_h iptables -w 5 -t mangle -S Q72_MANGLE | grep -c '^-A')" 10
  expect_eq "through the tunnel" "$(seen_from 198.51.100.10 8080)" 10.2.0.2
}

# expect_down_clears DOWN-ARGS...: up, then down with these arguments, leaves
# the host exactly as it was and its own connection working.
expect_down_clears() {
  local before
  before=$(net_state)
  make_profile "$VM_DIR/q72wg0.conf"
  tunnel_up "$VM_DIR/q72wg0.conf"
  require_eq "up [$R_error]" "$R_ok" true || return
  helper wireguard --wg-action down "$@"
  expect_eq "result keys" "$R_keys" "ok,active,logs"
  expect_eq "down" "$R_ok" true
  expect_eq "active" "$R_active" false
  expect_eq "records" "$R_cmds" "$DOWN_RECORDS_FULL_TUNNEL"
  expect_eq "state after down" "$(net_state)" "$before"
  expect_eq "main default route" "$(main_default)" "default via 203.0.113.1 dev eth0"
  expect_eq "direct again" "$(seen_from 198.51.100.10 8080)" 203.0.113.2
}

vm_case down_with_profile
case_down_with_profile() { expect_down_clears --conf "$VM_DIR/q72wg0.conf"; }

# The emergency road: no profile at hand.
vm_case down_without_profile
case_down_without_profile() { expect_down_clears; }

vm_case split_allowed_ips
case_split_allowed_ips() {
  make_profile "$VM_DIR/q72wg0.conf" allowed=198.51.100.10/32
  tunnel_up "$VM_DIR/q72wg0.conf"
  require_eq "up [$R_error]" "$R_ok" true || return
  expect_kernel_peer 198.51.100.10/32
  expect_eq "tunnel table" "$(table_routes)" "198.51.100.10 dev q72wg0 scope link"
  expect_eq "inside the tunnel" "$(seen_from 198.51.100.10 8080)" 10.2.0.2
  expect_eq "outside the tunnel" "$(seen_from 9.9.9.9 8080)" 203.0.113.2
}

vm_case split_ips_bypass
case_split_ips_bypass() {
  make_profile "$VM_DIR/q72wg0.conf"
  tunnel_up "$VM_DIR/q72wg0.conf" --split-ips " 198.51.100.10 ,"
  require_eq "up [$R_error]" "$R_ok" true || return
  expect_has "bypass rule" "$(in_h iptables -w 5 -t mangle -S Q72_MANGLE)" \
    "-A Q72_MANGLE -d 198.51.100.10/32 -j MARK --set-xmark 0x54/0xffffffff"
  expect_eq "split address bypasses" "$(seen_from 198.51.100.10 8080)" 203.0.113.2
  expect_eq "the rest goes through" "$(seen_from 9.9.9.9 8080)" 10.2.0.2
}

vm_case hostname_endpoint_and_psk
case_hostname_endpoint_and_psk() {
  mkdir -p "/etc/netns/$VM_H"
  echo "203.0.113.1 wg-peer.test" >"/etc/netns/$VM_H/hosts"
  peer_wg_up psk || vm_fail "far side with a preshared key"
  make_profile "$VM_DIR/q72wg0.conf" endpoint=wg-peer.test:51820 psk="$(key psk)"
  tunnel_up "$VM_DIR/q72wg0.conf"
  require_eq "up [$R_error]" "$R_ok" true || return
  expect_eq "endpoint as resolved" "$R_endpoint" 203.0.113.1:51820
  expect_kernel_peer 0.0.0.0/0 "$(key psk)"
  expect_eq "through the tunnel" "$(seen_from 198.51.100.10 8080)" 10.2.0.2
}

# IPv6 is not carried by the tunnel: while the full tunnel is up it must not
# leave beside it either. Down gives it back and leaves no chain behind.
vm_case ipv6_refused_around_full_tunnel
case_ipv6_refused_around_full_tunnel() {
  in_p ip -6 addr add fd72::1/64 dev up0 nodad &&
    in_h ip -6 addr add fd72::2/64 dev eth0 nodad || { vm_fail "IPv6 addresses"; return; }
  require_eq "IPv6 before up" "$(seen_from fd72::1 8080)" fd72::2 || return
  make_profile "$VM_DIR/q72wg0.conf"
  tunnel_up "$VM_DIR/q72wg0.conf"
  require_eq "up [$R_error]" "$R_ok" true || return
  expect_eq "IPv6 guarded" "$R_ipv6_guarded" true
  expect_eq "IPv6 while up" "$(seen_from fd72::1 8080)" ""
  expect_eq "IPv4 through the tunnel" "$(seen_from 198.51.100.10 8080)" 10.2.0.2
  helper wireguard --wg-action down
  expect_eq "down" "$R_ok" true
  expect_eq "IPv6 after down" "$(seen_from fd72::1 8080)" fd72::2
  if in_h ip6tables -w 5 -S Q72_IPV6_GUARD >/dev/null 2>&1; then vm_fail "the IPv6 guard chain is left"; fi
  expect_eq "IPv6 OUTPUT hooks" "$(in_h ip6tables -w 5 -S OUTPUT | grep -c Q72_IPV6_GUARD)" 0
}
