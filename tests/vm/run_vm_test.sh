#!/usr/bin/env bash
# Boots Debian's own kernel (which has the WireGuard module this machine's
# kernel lacks) in qemu and runs the tunnel cases of guest/ inside it against
# the real helper. The host's root is shared read-only with the guest; the
# guest has no network device, so every packet stays inside the VM.
#
# usage: run_vm_test.sh <program executable> <work dir>
#   The kernel package is fetched once into <work dir>/kernel and kept there.
#   Q72_VM_KERNEL_PACKAGE  kernel image package (default: what linux-image-amd64 depends on)
#   Q72_VM_ACCEL           auto (KVM when it boots, else TCG), kvm or tcg
#   Q72_VM_CASES           blank-separated case names to run instead of all
#   Q72_VM_GUEST_LIMIT     seconds the guest may run before it is stopped (default 345)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 <program executable> <work dir>" >&2; exit 2; }
exe=$(realpath "$1")
guest_limit=${Q72_VM_GUEST_LIMIT:-345}
mkdir -p "$2"
work=$(realpath "$2")
kernel_dir=$work/kernel

# Loud on purpose: a VM test that cannot run must not look like one that passed.
die() {
  echo "vm: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}

for tool in qemu-system-x86_64 busybox dpkg-deb apt-get apt-cache depmod modprobe cpio gzip wg; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done
[ -x "$exe" ] || die "no program at $exe"

fetch_kernel() {
  [ -f "$kernel_dir/ready" ] && return 0
  local pkg=${Q72_VM_KERNEL_PACKAGE:-}
  if [ -z "$pkg" ]; then
    pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
      awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }')
  fi
  [ -n "$pkg" ] || die "no Debian kernel package known (apt-cache depends linux-image-amd64 is empty; apt-get update?)"
  local tmp=$kernel_dir.partial
  rm -rf "$tmp"
  mkdir -p "$tmp"
  echo "vm: fetching $pkg (once per build tree)"
  # Only downloaded and unpacked here: nothing is installed, /boot is not touched.
  # Package lists older than the mirror name a kernel it no longer holds:
  # refresh them once and ask again.
  if ! (cd "$tmp" && apt-get download -q "$pkg") >"$work/kernel-download.log" 2>&1; then
    apt-get update -q >>"$work/kernel-download.log" 2>&1
    if [ -z "${Q72_VM_KERNEL_PACKAGE:-}" ]; then
      pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }')
    fi
    (cd "$tmp" && apt-get download -q "$pkg") >>"$work/kernel-download.log" 2>&1 ||
      { cat "$work/kernel-download.log" >&2; die "could not download $pkg"; }
  fi
  dpkg-deb -x "$tmp"/*.deb "$tmp/root" || die "could not unpack $pkg"
  rm -f "$tmp"/*.deb
  local ver
  ver=$(ls "$tmp/root/lib/modules")
  [ -n "$ver" ] && [ -f "$tmp/root/boot/vmlinuz-$ver" ] || die "$pkg holds no kernel image"
  depmod -b "$tmp/root" "$ver" || die "depmod failed for $ver"
  rm -rf "$kernel_dir"
  mv "$tmp" "$kernel_dir"
  echo "$ver" >"$kernel_dir/ready"
}

# busybox, the modules that reach the host's root (virtio PCI, 9p, overlay)
# in dependency order, and the init script.
build_initramfs() {
  local ver=$1 root=$kernel_dir/root dir=$work/initramfs
  rm -rf "$dir"
  mkdir -p "$dir"/{bin,modules,proc,sys,dev,lower,rw,newroot}
  cp "$(command -v busybox)" "$dir/bin/busybox"
  local m path
  for m in virtio_pci 9pnet_virtio 9p overlay; do
    modprobe --show-depends -d "$root" -S "$ver" "$m" || die "no module $m in $ver"
  done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' >"$work/initramfs-modules"
  while read -r path; do
    cp "$path" "$dir/modules/"
    basename "$path" >>"$dir/modules/order"
  done <"$work/initramfs-modules"
  install -m 0755 "$here/initramfs_init.sh" "$dir/init"
  (cd "$dir" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"
}

# Runs the guest with one accelerator; the console goes to $work/console.log.
# With a boot limit, gives up (status 3) when the initramfs has not spoken by then.
boot() {
  local accel=$1 boot_limit=$2 ver=$3 cases=${Q72_VM_CASES:-all}
  local -a accel_args
  if [ "$accel" = kvm ]; then accel_args=(-accel kvm -cpu host); else accel_args=(-accel tcg,thread=multi -cpu max); fi
  : >"$work/console.log"
  # A network namespace of its own as well: even a wrong option could not
  # reach this machine's network.
  unshare --net qemu-system-x86_64 -nodefaults -nic none -display none -no-reboot \
    "${accel_args[@]}" -m 2560 -smp "$vcpus" \
    -serial "file:$work/console.log" \
    -kernel "$kernel_dir/root/boot/vmlinuz-$ver" -initrd "$work/initramfs.gz" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3 q72_guest=$here/guest/main.sh q72_exe=$exe q72_kver=$ver q72_modules=$kernel_dir/root/lib/modules/$ver q72_cases=${cases// /,} q72_parallel=$vcpus" \
    -fsdev "local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap" \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    >"$work/qemu.log" 2>&1 &
  local pid=$! start=$SECONDS shown=0
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$boot_limit" -gt 0 ] && ! grep -q 'q72-vm: initramfs' "$work/console.log" &&
      [ $((SECONDS - start)) -ge "$boot_limit" ]; then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null || true
      return 3
    fi
    if [ $((SECONDS - start)) -ge "$guest_limit" ]; then
      echo "vm: the guest did not finish within $guest_limit s" >&2
      kill "$pid" 2>/dev/null
      break
    fi
    shown=$(show_new_console "$shown")
    sleep 1
  done
  wait "$pid" 2>/dev/null || true
  show_new_console "$shown" >/dev/null
  return 0
}

# Echoes console lines past line $1 and prints the new count.
show_new_console() {
  local total
  total=$(wc -l <"$work/console.log")
  [ "$total" -gt "$1" ] && sed -n "$(($1 + 1)),${total}p" "$work/console.log" | tr -d '\r' >&2
  echo "$total"
}

exec 9>"$work/.lock"
flock 9
fetch_kernel
ver=$(cat "$kernel_dir/ready")
build_initramfs "$ver"

# The cases run side by side, one per virtual CPU; half the machine's cores
# (at most 6) leaves the rest of the suite room beside the VM.
vcpus=$(($(nproc) / 2))
[ "$vcpus" -gt 6 ] && vcpus=6
[ "$vcpus" -lt 2 ] && vcpus=2

accel=${Q72_VM_ACCEL:-auto}
ran=0
# /dev/kvm alone is not enough: a paravirtual KVM without the processor's
# virtualization extensions cannot run a stock kernel (it hangs before
# printing anything). Hardware KVM is tried, and a guest that has not reached
# its initramfs in time is retried with TCG.
try_kvm=0
case $accel in
  kvm) try_kvm=1 ;;
  auto) grep -qw -e vmx -e svm /proc/cpuinfo && [ -r /dev/kvm ] && [ -w /dev/kvm ] && try_kvm=1 ;;
esac
if [ "$try_kvm" = 1 ]; then
  if boot kvm 15 "$ver"; then
    ran=1
    echo "vm: ran with KVM" >&2
  else
    echo "vm: KVM did not boot the kernel within 15 s; using TCG" >&2
  fi
fi
if [ "$ran" = 0 ]; then
  [ "$accel" = kvm ] && die "KVM was asked for and did not boot"
  boot tcg 0 "$ver"
  echo "vm: ran with TCG" >&2
fi

summary=$(tr -d '\r' <"$work/console.log" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1 || true)
[ -n "$summary" ] || { cat "$work/qemu.log" >&2; die "the guest printed no summary (console: $work/console.log)"; }
echo "$summary"
passed=${summary%% passed*}
failed=${summary#*, }
failed=${failed%% failed*}
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
