# The WireGuard module is loaded by the helper itself: with the kernel's
# module autoloading off, nothing else would load it before the family
# lookup. Runs first, while the module is still out.

# The firewall modules the tunnel's rules need, loaded while autoloading still
# works: one ruleset of the same matches and targets, in a namespace of its own.
warm_netfilter() {
  ip netns add q72warm || return 1
  ip netns exec q72warm iptables-restore <<'RULES'
*mangle
:W - [0:0]
-A W -o lo -j RETURN
-A W -m mark --mark 51820 -j RETURN
-A W -d 10.0.0.0/8 -j MARK --set-mark 0x54
-A W -p tcp -m multiport --dports 25,110 -j MARK --set-mark 0x54
-A W -m mark --mark 0x54 -j CONNMARK --save-mark
-A W -m connmark --mark 0x54 -j CONNMARK --restore-mark
-A OUTPUT -j W
-A POSTROUTING -p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu
COMMIT
*nat
:N - [0:0]
-A N -s 10.2.0.2/32 -m mark --mark 0x54 -j MASQUERADE
-A POSTROUTING -j N
COMMIT
RULES
  local rc=$?
  ip netns exec q72warm ip6tables-restore <<'RULES' || rc=1
*filter
:G - [0:0]
-A G -o lo -j ACCEPT
-A G -d fe80::/10 -j ACCEPT
-A G -m mark --mark 51820 -j ACCEPT
-A G -j REJECT
-A OUTPUT -j G
COMMIT
RULES
  ip netns del q72warm
  return $rc
}

vm_case module_loaded_with_autoload_off alone
case_module_loaded_with_autoload_off() {
  if [ -d /sys/module/wireguard ]; then
    vm_fail "the WireGuard module is in already; this case must run first"
    return
  fi
  warm_netfilter || vm_fail "firewall modules did not load"
  local saved
  saved=$(cat /proc/sys/kernel/modprobe)
  echo /nonexistent/modprobe >/proc/sys/kernel/modprobe
  ip netns add q72scratch
  if ip -n q72scratch link add probe0 type wireguard 2>/dev/null; then vm_fail "autoloading is still on"; fi
  ip netns del q72scratch

  # The real modprobe on the helper's PATH; once the module is in, the far
  # side (which needs the module too) comes up before the helper goes on.
  mkdir -p "$VM_DIR/modprobe-first"
  cat >"$VM_DIR/modprobe-first/modprobe" <<WRAP
#!/bin/bash
/usr/sbin/modprobe "\$@"
rc=\$?
if [ "\$*" = wireguard ] && [ \$rc -eq 0 ]; then . "$VM_GUEST_DIR/lib.sh"; peer_wg_up; fi
exit \$rc
WRAP
  chmod +x "$VM_DIR/modprobe-first/modprobe"
  make_profile "$VM_DIR/q72wg0.conf"
  HELPER_PATH="$VM_DIR/modprobe-first:$PATH" tunnel_up "$VM_DIR/q72wg0.conf"
  echo "$saved" >/proc/sys/kernel/modprobe

  require_eq "up [$R_error]" "$R_ok" true || return
  expect_run "module loaded" test -d /sys/module/wireguard
  expect_eq "through the tunnel" "$(seen_from 198.51.100.10 8080)" 10.2.0.2
}
