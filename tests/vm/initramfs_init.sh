#!/bin/busybox sh
# /init of the test VM: reaches the host's root over virtio-9p, lays a tmpfs
# over it (the host's files stay read-only; everything the cases change lives
# in guest memory), points the guest's modprobe at the guest kernel's own
# modules and hands over to the guest script.
# The kernel command line gives q72_guest, q72_exe, q72_kver, q72_modules,
# q72_cases and q72_parallel; they reach this script as environment variables.
/bin/busybox --install -s /bin
export PATH=/bin

halt_with() {
  echo "q72-vm: $*"
  echo "0 passed, 1 failed"
  poweroff -f
}

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo "q72-vm: initramfs"
while read -r m; do
  insmod "/modules/$m" || halt_with "insmod $m failed"
done </modules/order
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose hostroot /lower || halt_with "no host root over 9p"
mount -t tmpfs -o size=768m,mode=0755 tmpfs /rw || halt_with "no tmpfs"
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /newroot || halt_with "no overlay"
mkdir -p /newroot/lib/modules
ln -sfn "$q72_modules" "/newroot/lib/modules/$q72_kver" || halt_with "no module folder"
umount /proc /sys /dev
exec switch_root /newroot /bin/bash "$q72_guest"
