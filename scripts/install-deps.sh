#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # build (linux-libc-dev: the kernel's netlink and WireGuard UAPI headers)
  build-essential cmake ninja-build pkg-config linux-libc-dev
  qtbase5-dev libqt5svg5-dev libasio-dev libssl-dev zlib1g-dev nlohmann-json3-dev
  libcurl4-openssl-dev libgtest-dev libgmock-dev libidn2-dev
  # run (Roboto has the letters; Symbola every symbol the texts use; Qt's own
  # Turkish texts for its buttons and dialogs)
  fonts-roboto fonts-symbola iptables iproute2 procps psmisc openssl curl locales qttranslations5-l10n
  # the maintained filter lists the shipped rule asset is made from
  webext-ublock-origin-firefox
  # test peers and clients
  dnsdist unbound dnsmasq-base knot-dnsutils dnsperf xvfb xauth clang
  # cross compiler with the Windows SDK headers, for the Windows sources' check
  g++-mingw-w64-x86-64-posix
  # the VM test (tests/vm): qemu, the initramfs tools and the WireGuard peer;
  # the kernel itself is fetched into the build tree by the test, not installed
  qemu-system-x86 busybox-static cpio kmod wireguard-tools python3
)

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The window tests run under the Turkish locale as well, where the C
# library's case and number rules differ from everything else.
if ! locale -a 2>/dev/null | grep -qi '^tr_TR\.utf-\?8$'; then
  $SUDO localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
fi
# The peers are started by the tests themselves, never as system services.
for svc in dnsdist unbound; do
  if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now "$svc" >/dev/null 2>&1 || true
  fi
done
