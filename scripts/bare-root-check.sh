#!/usr/bin/env bash
# The newcomer's path on a bare machine: makes a fresh Debian 12 root with debootstrap (the
# essential packages and apt, nothing else), clones this repository into it with the shared
# recordings beside it, as CI lays them out, and runs the README's two commands there as root:
# ./run-sim, then ./run-tests. Each command's whole output goes to a log beside the root; the
# closing lines of both are printed. Takes a while (the packages, then every build).
#
#   scripts/bare-root-check.sh [ROOT]        default /var/tmp/halvane-bare-root
#
# Needs root (debootstrap, chroot, mounts). HALVANE_JOBS is passed on to the two commands.
# The Debian mirror is the one apt already uses here (/etc/apt/sources.list*).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="${1:-/var/tmp/halvane-bare-root}"
shared="$(cd "$repo/.." && pwd)/shared"

if [ "$(id -u)" -ne 0 ]; then
  echo "bare-root-check: needs root (debootstrap, chroot and mounts)" >&2
  exit 1
fi
if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi

# The first Debian archive apt reads here, one-line or deb822 form; security and update
# suites live elsewhere and are not what debootstrap wants.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sources+=("$f")
done
mirror="$(cat "${sources[@]}" /dev/null |
  sed -n -e 's/^deb \(\[[^]]*\] \)\{0,1\}\(https\{0,1\}:[^ ]*\/debian\/\{0,1\}\) .*/\2/p' \
    -e 's/^URIs: *\(https\{0,1\}:[^ ]*\/debian\/\{0,1\}\)$/\1/p' | awk 'NR == 1')"
mirror="${mirror:-http://deb.debian.org/debian}"

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${mounted[$i]}" 2>/dev/null || true
  done
  mounted=()
}
trap unmount_all EXIT

# Never leave a mount inside a root that is about to be removed.
for m in dev/pts dev sys proc; do
  if mountpoint -q "$root/$m" 2>/dev/null; then umount -l "$root/$m"; fi
done
rm -rf "$root"
mkdir -p "$root"
log_dir="$(dirname "$root")"
name="$(basename "$root")"

echo "== debootstrap bookworm from $mirror into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log_dir/$name-debootstrap.log" 2>&1 || {
  tail -20 "$log_dir/$name-debootstrap.log"
  exit 1
}

for m in proc sys dev dev/pts; do
  mount --bind "/$m" "$root/$m"
  mounted+=("$root/$m")
done
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# The extra certificates this machine's own environment hands to node (NODE_EXTRA_CA_CERTS),
# so that npm inside reaches its registry the way CI on this machine does; a bare root has
# Debian's certificates only.
node_ca=()
if [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ]; then
  cp "$NODE_EXTRA_CA_CERTS" "$root/etc/node-extra-ca.crt"
  node_ca=(NODE_EXTRA_CA_CERTS=/etc/node-extra-ca.crt)
fi

echo "== a clone of $(git -C "$repo" rev-parse --short HEAD) and the shared recordings"
mkdir -p "$root/work"
git clone -q --no-hardlinks "$repo" "$root/work/halvane"
if [ -d "$shared" ]; then
  cp -a "$shared" "$root/work/shared"
fi

status=0
for command in run-sim run-tests; do
  echo "== ./$command in the bare root (log: $log_dir/$name-$command.log)"
  set +e
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HALVANE_JOBS="${HALVANE_JOBS:-$(nproc)}" \
    "${node_ca[@]}" \
    /bin/bash -c "cd /work/halvane && ./$command" </dev/null >"$log_dir/$name-$command.log" 2>&1
  code=$?
  set -e
  tail -15 "$log_dir/$name-$command.log"
  echo "== ./$command exit status $code"
  if [ "$code" -ne 0 ]; then
    status=1
    break
  fi
done
if [ "$status" -eq 0 ]; then
  echo "== bare-root check passed: both commands on a fresh Debian 12 root"
else
  echo "== bare-root check FAILED"
fi
exit "$status"
