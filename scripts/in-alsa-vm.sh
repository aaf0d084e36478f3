#!/usr/bin/env bash
# Runs a command in a throwaway virtual machine that has a real kernel ALSA
# sequencer, and exits with the command's exit status:
#
#   scripts/in-alsa-vm.sh build/tests/alsa/alsa_tests --gtest_filter='Virmidi*'
#   scripts/in-alsa-vm.sh aconnect -l
#
# The machine (QEMU, no KVM needed) boots Debian's kernel with the sequencer,
# its "Midi Through" client (14) and four virtual raw MIDI ports (snd-virmidi:
# clients 16 to 19, raw devices hw:0,0 to hw:0,3). It sees this machine's files
# read-only under a layer in memory, so the command can write anywhere and
# nothing it writes is kept. The command runs as root in the current folder,
# with PATH, HOME, LANG, LC_ALL, TERM and every VELCADI_*, GTEST_*, QT_* and
# *SAN_OPTIONS variable, and VELCADI_REQUIRE_ALSA=1: a sequencer test there
# fails rather than skips when it finds no sequencer. Its standard output and
# error come out merged on standard output.
#
# The first run downloads the kernel package (about 70 MB) and prepares a kernel
# and a small initramfs in $VELCADI_VM_CACHE (default ~/.cache/velcadi/alsa-vm);
# later runs boot from there in a few seconds. $VELCADI_VM_TIMEOUT (seconds,
# default 900) bounds the whole machine. Exit status 125: the machine could not
# be prepared or ended without the command's status (its console is printed).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self="$here/$(basename "${BASH_SOURCE[0]}")"
cache=${VELCADI_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velcadi/alsa-vm}
timeout_s=${VELCADI_VM_TIMEOUT:-900}

# The modules the machine loads, in this order; their dependencies come along.
modules=(virtio_pci 9pnet_virtio 9p overlay snd-seq snd-seq-dummy snd-virmidi snd-hrtimer)
# Linux's x86 boot header: where the compressed kernel lies in a bzImage.
setup_sects_at=$((0x1F1))
payload_offset_at=$((0x248))
sector_bytes=512
# virtio-9p's largest message: fewer round trips when the machine reads a program.
msize=512000

die() {
  echo "in-alsa-vm: $*" >&2
  exit 125
}

[[ $# -gt 0 ]] || {
  echo "usage: scripts/in-alsa-vm.sh COMMAND [ARGUMENT...]" >&2
  exit 2
}
for tool in qemu-system-x86_64 busybox apt-get dpkg-deb depmod modprobe xz flock; do
  command -v "$tool" >/dev/null || die "'$tool' is missing: run scripts/setup.sh"
done
# The initramfs has no libraries: its busybox must be the static one.
[[ $(ldd /bin/busybox 2>&1 || true) == *"not a dynamic executable"* ]] ||
  die "/bin/busybox is not busybox-static's: run scripts/setup.sh"

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# The kernel package that Debian's metapackage points at now, e.g. linux-image-6.1.0-58-amd64.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}

# Downloads the kernel package and keeps the plain kernel and the modules the
# machine needs: $cache/kernel/{vmlinux,version,lib/modules/...}.
prepare_kernel() {
  local package deb unpacked version image setup_sects payload_offset
  package=$(kernel_package)
  if [[ -z $package ]]; then
    as_root apt-get update -qq
    package=$(kernel_package)
  fi
  [[ -n $package ]] || die "apt knows no linux-image-amd64 kernel package"
  local download
  download=$(mktemp -d)
  # shellcheck disable=SC2064 # expand now: the folder is this call's
  trap "rm -rf '$download'" RETURN
  local sandbox=()
  [[ $(id -u) -eq 0 ]] && sandbox=(-o APT::Sandbox::User=root)
  if ! (cd "$download" && apt-get "${sandbox[@]}" -qq download "$package"); then
    # The lists may name a version the mirror no longer has.
    as_root apt-get update -qq
    (cd "$download" && apt-get "${sandbox[@]}" -qq download "$package") || die "cannot download $package"
  fi
  deb=$(echo "$download"/*.deb)
  unpacked="$download/unpacked"
  mkdir "$unpacked"
  # Only what the machine uses: about 13 MB of the 400 MB the package holds.
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$unpacked" --wildcards \
    './boot/vmlinuz-*' './lib/modules/*/modules.builtin' './lib/modules/*/modules.builtin.modinfo' \
    './lib/modules/*/modules.order' './lib/modules/*/kernel/sound/soundcore.ko' \
    './lib/modules/*/kernel/sound/core' \
    './lib/modules/*/kernel/sound/drivers' './lib/modules/*/kernel/fs/9p' \
    './lib/modules/*/kernel/fs/netfs' './lib/modules/*/kernel/fs/fscache' \
    './lib/modules/*/kernel/fs/overlayfs' './lib/modules/*/kernel/net/9p' \
    './lib/modules/*/kernel/drivers/virtio'
  image=$(echo "$unpacked"/boot/vmlinuz-*)
  version=${image##*/vmlinuz-}
  depmod -b "$unpacked" "$version"
  # The compressed kernel starts after the setup sectors, at payload_offset.
  # The plain kernel boots straight into 64-bit mode (PVH): twice as fast under
  # emulation as letting it unpack itself.
  setup_sects=$(od -An -tu1 -j "$setup_sects_at" -N1 "$image")
  payload_offset=$(od -An -tu4 -j "$payload_offset_at" -N4 "$image")
  # (xz stops at the end of its stream, before the size that trails it.)
  xz -dc --single-stream >"$unpacked/vmlinux" \
    < <(tail -c +$(((setup_sects + 1) * sector_bytes + payload_offset + 1)) "$image") ||
    die "cannot unpack the kernel of $package"
  [[ $(LC_ALL=C od -An -c -N4 "$unpacked/vmlinux") == *E*L*F* ]] || die "the kernel of $package is no ELF file"

  rm -rf "$cache/kernel.new"
  mkdir -p "$cache/kernel.new"
  mv "$unpacked/vmlinux" "$cache/kernel.new/vmlinux"
  mv "$unpacked/lib" "$cache/kernel.new/lib"
  echo "$version" >"$cache/kernel.new/version"
  rm -rf "$cache/kernel"
  mv "$cache/kernel.new" "$cache/kernel"
}

# The machine's first process: loads the modules, lays the overlay over this
# machine's files, runs the command in it and records its status.
init_script() {
  cat <<'EOF'
#!/bin/busybox sh
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
fail() {
  echo "in-alsa-vm: $*" >/dev/console
  poweroff -f
}
while read -r module; do
  insmod "$module" || fail "cannot load $module"
done </modules/order
mkdir -p /lower /rw /root
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=@MSIZE@ host /lower ||
  fail "cannot mount the host's files"
mount -t tmpfs -o mode=0755 tmpfs /rw
mkdir /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /root ||
  fail "cannot lay the overlay"
mount -t proc proc /root/proc
mount -t sysfs sysfs /root/sys
mount -t devtmpfs devtmpfs /root/dev
mkdir -p /root/dev/pts /root/dev/shm
mount -t devpts -o newinstance,ptmxmode=0666 devpts /root/dev/pts
ln -sf pts/ptmx /root/dev/ptmx
mount -t tmpfs -o mode=1777 tmpfs /root/dev/shm
mount -t tmpfs -o mode=0755 tmpfs /root/run
mkdir -p /root/run/velcadi-vm /root/run/user/0
chmod 0700 /root/run/user/0
mount -t 9p -o trans=virtio,version=9p2000.L,msize=@MSIZE@ share /root/run/velcadi-vm ||
  fail "cannot mount the command's folder"
[ -e /root/dev/snd/seq ] || fail "no sequencer device"
stty -F /dev/ttyS1 raw -echo
chroot /root /bin/sh /run/velcadi-vm/command.sh >/dev/ttyS1 2>&1 </dev/null
echo $? >/root/run/velcadi-vm/status
sync
poweroff -f
EOF
}

# $cache/initrd.img: busybox, the modules in load order and the init script.
# Made again whenever this script changes.
prepare_initrd() {
  local recipe=$1 version root
  version=$(cat "$cache/kernel/version")
  root=$(mktemp -d)
  # shellcheck disable=SC2064 # expand now: the folder is this call's
  trap "rm -rf '$root'" RETURN
  mkdir -p "$root"/{bin,dev,proc,sys,modules}
  cp /bin/busybox "$root/bin/busybox"
  for applet in sh mount insmod mkdir chmod ln stty chroot sync poweroff cat echo; do
    ln -s busybox "$root/bin/$applet"
  done
  local path name
  modprobe -d "$cache/kernel" -S "$version" --show-depends -a "${modules[@]}" |
    awk '$1 == "insmod" && !seen[$2]++ { print $2 }' |
    while read -r path; do
      name=${path##*/}
      cp "$path" "$root/modules/$name"
      echo "/modules/$name" >>"$root/modules/order"
    done
  [[ -s $root/modules/order ]] || die "no modules found for kernel $version"
  init_script | sed "s/@MSIZE@/$msize/g" >"$root/init"
  chmod +x "$root/init"
  (cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null) >"$cache/initrd.img.new"
  mv "$cache/initrd.img.new" "$cache/initrd.img"
  echo "$recipe" >"$cache/initrd.recipe"
}

mkdir -p "$cache"
recipe=$(sha256sum "$self" | cut -d' ' -f1)
if [[ ! -s $cache/kernel/vmlinux || ! -s $cache/initrd.img ||
  $(cat "$cache/initrd.recipe" 2>/dev/null) != "$recipe" ]]; then
  # One preparation at a time: other worktrees may share the cache.
  exec {lock}>"$cache/.lock"
  flock "$lock"
  if [[ ! -s $cache/kernel/vmlinux ]]; then
    echo "in-alsa-vm: preparing a kernel in $cache (once)" >&2
    prepare_kernel
  fi
  if [[ ! -s $cache/initrd.img || $(cat "$cache/initrd.recipe" 2>/dev/null) != "$recipe" ]]; then
    prepare_initrd "$recipe"
  fi
  flock -u "$lock"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velcadi-vm.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
{
  echo "cd $(printf '%q' "$PWD") || exit 125"
  echo "export VELCADI_REQUIRE_ALSA=1 XDG_RUNTIME_DIR=/run/user/0"
  while IFS= read -r name; do
    echo "export $name=$(printf '%q' "${!name}")"
  done < <(compgen -e | grep -E '^(PATH|HOME|LANG|LC_ALL|TERM|VELCADI_.*|GTEST_.*|QT_.*|[A-Z]+SAN_OPTIONS)$' |
    grep -vx VELCADI_REQUIRE_ALSA || true)
  # The command writes to a terminal of the machine's; colours only where they
  # end on one here.
  if [[ ! -t 1 ]]; then
    echo "export TERM=dumb"
    [[ -n ${GTEST_COLOR:-} ]] || echo "export GTEST_COLOR=no"
  fi
  printf 'exec'
  printf ' %q' "$@"
  echo
} >"$work/command.sh"

status=0
# In the foreground: Ctrl-C reaches the machine and ends it.
timeout --foreground --kill-after=10 "$timeout_s" qemu-system-x86_64 \
  -nodefaults -no-reboot -display none \
  -machine pc -accel tcg,thread=multi -cpu max -smp 1 -m 1024 \
  -kernel "$cache/kernel/vmlinux" -initrd "$cache/initrd.img" \
  -append 'console=ttyS0 quiet panic=-1 mitigations=off' \
  -serial "file:$work/console.log" \
  -chardev stdio,id=command,signal=off -serial chardev:command \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$work,mount_tag=share,security_model=none" \
  </dev/null || status=$?

if [[ ! -s $work/status ]]; then
  [[ $status -eq 124 ]] && echo "in-alsa-vm: the machine still ran after ${timeout_s} s" >&2
  echo "in-alsa-vm: the machine ended without the command's exit status; its console:" >&2
  cat "$work/console.log" >&2 || true
  exit 125
fi
exit "$(cat "$work/status")"
