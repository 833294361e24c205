# What the user set up besides our tunnel is not ours to touch.

# A profile file named after the user's own interface, with hooks: down
# reads neither the name nor the hooks.
vm_case own_interface_survives_down
case_own_interface_survives_down() {
  in_h ip link add mytun type wireguard &&
    in_h wg set mytun private-key "$VM_KEYS/user.key" listen-port 51999 &&
    in_h ip addr add 10.9.0.1/24 dev mytun && in_h ip link set mytun up || vm_fail "the user's interface"
  rm -f "$VM_DIR/hook-ran"
  make_profile "$VM_DIR/mytun.conf" iface_extra="PreDown = touch $VM_DIR/hook-ran
PostDown = touch $VM_DIR/hook-ran"
  tunnel_up "$VM_DIR/mytun.conf"
  require_eq "up [$R_error]" "$R_ok" true || return
  helper wireguard --wg-action down --conf "$VM_DIR/mytun.conf"
  expect_eq "down" "$R_ok" true
  expect_eq "records" "$R_cmds" "$DOWN_RECORDS_FULL_TUNNEL"
  expect_eq "q72wg0 gone" "$(in_h ip -br link show q72wg0 2>/dev/null)" ""
  expect_eq "the user's interface" "$(in_h wg show mytun private-key)" "$(key user.key)"
  expect_eq "its address" "$(in_h ip -br -4 addr show dev mytun | awk '{print $3}')" 10.9.0.1/24
  expect_run "no hook ran" test ! -e "$VM_DIR/hook-ran"
}

# The user's own wg-quick tunnel also uses table and mark 51820. Our up
# refuses beside it and changes nothing; our down leaves it working.
vm_case wg_quick_tunnel_kept
case_wg_quick_tunnel_kept() {
  cat >"$VM_DIR/wguser.conf" <<CONF
[Interface]
PrivateKey = $(key user.key)
Address = 10.3.0.2/32

[Peer]
PublicKey = $(key peer.pub)
Endpoint = 203.0.113.1:51820
AllowedIPs = 0.0.0.0/0
PersistentKeepalive = 25
CONF
  chmod 600 "$VM_DIR/wguser.conf"
  if ! ip netns exec "$VM_H" wg-quick up "$VM_DIR/wguser.conf" >"$VM_DIR/wg-quick.log" 2>&1; then
    vm_fail "wg-quick up: $(cat "$VM_DIR/wg-quick.log")"
    return
  fi
  expect_eq "the user's tunnel carries traffic" "$(seen_from 198.51.100.10 8080)" 10.3.0.2
  local before
  before=$(net_state)

  make_profile "$VM_DIR/q72wg0.conf"
  tunnel_up "$VM_DIR/q72wg0.conf"
  expect_eq "up refused" "$R_ok" false
  expect_eq "refusal" "$R_error" "Yönlendirme tablosu 51820 başka bir bağlantı tarafından kullanılıyor (wguser); o bağlantıyı bozmamak için tünel açılmadı. Önce diğer WireGuard tünelini kapatın."
  expect_eq "records" "$R_cmds" ""
  expect_eq "state after the refusal" "$(net_state)" "$before"
  expect_eq "user's tunnel after our up" "$(seen_from 198.51.100.10 8080)" 10.3.0.2

  local args
  for args in "--conf $VM_DIR/q72wg0.conf" ""; do
    # shellcheck disable=SC2086
    helper wireguard --wg-action down $args
    expect_eq "down $args" "$R_ok" true
    expect_eq "state after down $args" "$(net_state)" "$before"
    expect_eq "user's tunnel after down $args" "$(seen_from 198.51.100.10 8080)" 10.3.0.2
  done
}
