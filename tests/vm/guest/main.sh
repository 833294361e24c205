#!/bin/bash
# PID 1 of the test VM, on the host's root under a tmpfs overlay: mounts what
# the tools expect, runs every case of cases/*.sh (in file order, each case in
# the order its file registers it) and powers the VM off.
set -u
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts && mount -t devpts devpts /dev/pts
ln -sfn /proc/self/fd /dev/fd  # process substitution (wg-quick uses it)
mount -t tmpfs -o mode=0755 tmpfs /run
echo 1 >/proc/sys/kernel/printk  # kernel notices would cut into the report lines
umask 077  # keys and profiles are written below
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

guest_dir=$(dirname "$(readlink -f "$0")")
echo "q72-vm: root ready after $(cut -d" " -f1 /proc/uptime) s"
. "$guest_dir/lib.sh"
for f in "$guest_dir"/cases/*.sh; do
  . "$f"
done
echo "q72-vm: guest ready after $(cut -d" " -f1 /proc/uptime) s"
vm_run_cases "${q72_cases:-all}"
/bin/busybox poweroff -f
