# An up that cannot reach a peer fails cleanly: the host is left as it was.

STALLED="İnternet sağlayıcınız UDP WireGuard portlarını engelliyor veya sunucuya ulaşılamadı; mevcut internet bağlantınız korundu. ("

# expect_clean_failure DETAIL [profile name=value...]
expect_clean_failure() {
  local detail=$1 before
  shift
  before=$(net_state)
  make_profile "$VM_DIR/q72wg0.conf" "$@"
  tunnel_up "$VM_DIR/q72wg0.conf"
  expect_eq "result keys" "$R_keys" "ok,active,error,logs"
  expect_eq "up" "$R_ok" false
  expect_eq "active" "$R_active" false
  expect_eq "error" "$R_error" "$STALLED$detail)"
  expect_eq "state after the failure" "$(net_state)" "$before"
  expect_eq "direct connection kept" "$(seen_from 198.51.100.10 8080)" 203.0.113.2
}

vm_case no_peer
case_no_peer() { expect_clean_failure "El sıkışma zaman aşımı" endpoint=203.0.113.1:51999; }

# The far side does not know this key and never answers its handshake.
vm_case rejected_key
case_rejected_key() { expect_clean_failure "El sıkışma zaman aşımı" priv="$(key stranger.key)"; }

vm_case key_of_31_bytes
case_key_of_31_bytes() {
  expect_clean_failure "WireGuard anahtar uzunluğu 32 bayt değil." priv=ERERERERERERERERERERERERERERERERERERERERER==
}
