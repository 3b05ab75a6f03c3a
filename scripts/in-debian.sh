#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# in-debian.sh [--arch arm64] [--layer DIR] RELEASE COMMAND...: runs COMMAND, as root, in a fresh
# clone of this repository's HEAD (what is committed, nothing else) inside a fresh minimal Debian
# RELEASE (12 or 13, or its name), for example `scripts/in-debian.sh 13 ./scripts/test.sh`.
# COMMAND's status is the script's. With --layer, what the run changes, its clone included, is
# kept in DIR, and a later run with the same DIR goes on from there: one run installs, the next
# tests. With --arch arm64 the root is Debian's arm64 one, run on this machine by QEMU's user mode
# emulator, which binfmt_misc starts for each arm64 program for as long as the run lasts: QEMU 10
# of Debian 13, whichever release this machine runs, since QEMU 7.2 of Debian 12 refuses the
# clone(CLONE_PIDFD) with which Qt starts a process (QProcess). Its static build is fetched once
# from the archive and kept beside the roots.
#
# The bare root is made once with debootstrap, from the Debian archive that this machine's apt
# sources name, and kept in ${XDG_CACHE_HOME:-~/.cache}/morvend/debian/RELEASE (RELEASE-arm64
# for arm64); each run works on an overlay of it in /var/tmp that is removed afterwards, so that
# nothing of one run is left for the next. The run has mount, IPC and process namespaces of its
# own: its mounts are gone, and its processes killed, when it ends, however it ends; only a run
# killed outright (SIGKILL) leaves its folder in /var/tmp (and an arm64 run its emulator's entry
# in binfmt_misc, while the machine has that mounted). The root has no init, no logind and no
# session bus, as the tests expect; it shares the machine's network and its /tmp, in which X
# servers inside and outside keep their display numbers apart.
set -euo pipefail
# A run takes long: bash reads the whole script first, so that an edit meanwhile cannot change it.
{
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage="usage: $0 [--arch arm64] [--layer DIR] 12|13|bookworm|trixie COMMAND [ARGS...]"
layer="" arch=""
while (($# >= 2)); do
    case $1 in
        --layer) layer=$2 ;;
        --arch) arch=$2 ;;
        *) break ;;
    esac
    shift 2
done
case $arch in
    "" | "$(dpkg --print-architecture)") arch="" ;;
    arm64) ;;
    *) echo "$0: no architecture '$arch' but arm64" >&2; exit 2 ;;
esac
(($# >= 2)) || { echo "$usage" >&2; exit 2; }
case $1 in
    12 | bookworm) release=bookworm ;;
    13 | trixie) release=trixie ;;
    *) echo "$0: no Debian release '$1'" >&2; exit 2 ;;
esac
shift
((EUID == 0)) || { echo "$0: debootstrap, mounts and chroot need root" >&2; exit 1; }

# The archive this machine installs its own release from, in deb822 .sources or one-line .list.
shopt -s nullglob
machine_release=$(. /etc/os-release && echo "$VERSION_CODENAME")
lists=(/etc/apt/sources.list.d/*.list)
[[ -f /etc/apt/sources.list ]] && lists=(/etc/apt/sources.list "${lists[@]}")
stanzas=(/etc/apt/sources.list.d/*.sources)
mirror=$(
    ((${#lists[@]} == 0)) || sed -E -n 's/^[ \t]*deb[ \t]+(\[[^]]*\][ \t]+)?([^ \t]+)[ \t]+([^ \t]+).*/\2 \3/p' \
        "${lists[@]}" | awk -v suite="$machine_release" '$2 == suite { print $1 }'
    ((${#stanzas[@]} == 0)) || awk -v suite="$machine_release" '
        BEGIN { RS = ""; FS = "\n" }
        {
            types = uris = suites = ""; enabled = "yes"
            for (i = 1; i <= NF; ++i) {
                if ($i ~ /^[ \t]*#/ || $i !~ /:/) continue
                key = tolower(substr($i, 1, index($i, ":") - 1))
                value = " " substr($i, index($i, ":") + 1) " "
                if (key == "types") types = value
                else if (key == "uris") uris = value
                else if (key == "suites") suites = value
                else if (key == "enabled") enabled = value
            }
            if (enabled !~ /no/ && types ~ /[ \t]deb[ \t]/ && suites ~ ("[ \t]" suite "[ \t]")) {
                split(uris, uri, /[ \t]+/)
                print uri[2]
            }
        }' "${stanzas[@]}"
)
shopt -u nullglob
mirror=$(head -n 1 <<<"$mirror")
[[ -n $mirror ]] || { echo "$0: no apt source of this machine names $machine_release" >&2; exit 1; }

"$root/scripts/packages.sh" debootstrap debian-archive-keyring

cache="${XDG_CACHE_HOME:-$HOME/.cache}/morvend/debian"
bare="$cache/$release${arch:+-$arch}"
mkdir -p "$cache"
run="" keep="" making="" namespace="" ns="" emulator=""
stop() {
    # Every process of the run is in its mount namespace, which fd $ns holds; the mounts go with
    # the last of those processes.
    local try pid left
    if [[ -n $namespace ]]; then
        kill -KILL "$namespace" 2>/dev/null || true
        wait "$namespace" 2>/dev/null || true
    fi
    if [[ -n $ns ]]; then
        for ((try = 0; try < 100; ++try)); do
            left=0
            for pid in /proc/[0-9]*; do
                [[ $pid/ns/mnt -ef /dev/fd/$ns ]] || continue
                kill -KILL "${pid#/proc/}" 2>/dev/null && left=1
            done
            ((left)) || break
            sleep 0.1
        done
        exec {ns}<&-
        ns=""
    fi
    [[ -z $run || $run == "$keep" ]] || rm -rf "$run"
    [[ -z $making ]] || rm -rf "$bare.new"
    # The emulator's entry goes with the last mount of binfmt_misc; one that the machine or a run
    # beside this one holds keeps it, and it is removed here.
    [[ -z $emulator ]] || unshare --mount sh -c 'mount -t binfmt_misc binfmt_misc "$1" &&
        if [ -e "$1/$2" ]; then echo -1 >"$1/$2"; fi' binfmt /proc/sys/fs/binfmt_misc "$emulator"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# For arm64 the namespace mounts binfmt_misc and registers there the emulator as QEMU's package
# does, under a name of this run's own, so that runs side by side add and remove entries of their
# own. The kernel opens the emulator at once (flag F): the root needs no copy of it.
emulated=()
if [[ -n $arch ]]; then
    qemu="$cache/qemu-trixie"
    exec 8>"$qemu.lock"
    flock 8 # another run may be fetching it
    if [[ ! -d $qemu ]]; then
        echo "Fetching Debian 13's QEMU user mode emulator from $mirror"
        rm -rf "$qemu.new"
        mkdir -p "$qemu.new/apt/lists/partial" "$qemu.new/apt/cache/archives/partial"
        echo "deb $mirror trixie main" >"$qemu.new/apt/sources.list"
        apt=(apt-get -q -o Dir::Etc::SourceList="$qemu.new/apt/sources.list"
            -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists="$qemu.new/apt/lists"
            -o Dir::Cache="$qemu.new/apt/cache" -o APT::Sandbox::User=root)
        "${apt[@]}" update >/dev/null
        (cd "$qemu.new" && "${apt[@]}" download qemu-user)
        # Of the emulators of every architecture, the one for arm64 and its binfmt_misc entry.
        mkdir "$qemu.new/root"
        dpkg-deb --fsys-tarfile "$qemu.new"/qemu-user_*.deb | tar -x -C "$qemu.new/root" \
            ./usr/bin/qemu-aarch64 ./usr/libexec/qemu-binfmt/aarch64-binfmt-P \
            ./usr/share/qemu/binfmt.d/qemu-aarch64.conf
        rm -rf "$qemu.new/apt" "$qemu.new"/*.deb
        mv "$qemu.new" "$qemu"
    fi
    exec 8>&-
    entry=$(sed "s|:/usr/libexec/|:$qemu/root/usr/libexec/|" \
        "$qemu/root/usr/share/qemu/binfmt.d/qemu-aarch64.conf")
    emulator="morvend-aarch64-$$"
    emulated=(sh -c 'mount -t binfmt_misc binfmt_misc "$1" && printf "%s\n" "$2" >"$1/register" &&
        shift 2 && exec "$@"' emulated /proc/sys/fs/binfmt_misc
        ":$emulator:${entry#:qemu-aarch64:}")
fi

# isolated COMMAND...: runs COMMAND in namespaces of its own, which end with this script.
isolated() {
    (exec setpriv --pdeathsig SIGKILL unshare --mount --ipc --pid --fork --kill-child "$@") &
    namespace=$!
    local try status=0
    for ((try = 0; try < 100; ++try)); do
        [[ -e /proc/$namespace/ns/mnt ]] || break
        if ! [[ /proc/$namespace/ns/mnt -ef /proc/self/ns/mnt ]]; then
            exec {ns}</proc/"$namespace"/ns/mnt
            break
        fi
        sleep 0.01
    done
    wait "$namespace" || status=$?
    namespace=""
    if [[ -n $ns ]]; then
        exec {ns}<&-
        ns=""
    fi
    return "$status"
}

started=$SECONDS
exec 9>"$bare.lock"
flock 9 # another run may be making the same root
if [[ ! -d $bare ]]; then
    echo "Making a bare Debian $release${arch:+ $arch} root from $mirror"
    making=1
    rm -rf "$bare.new"
    isolated "${emulated[@]}" debootstrap ${arch:+--arch="$arch"} --variant=minbase \
        --include=ca-certificates --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
        "$release" "$bare.new" "$mirror"
    rm -f "$bare.new/var/cache/apt/archives/"*.deb
    mv "$bare.new" "$bare"
    making=""
fi
exec 9>&-
echo "The bare root: $((SECONDS - started)) s"

commit=$(git -C "$root" rev-parse HEAD)
if [[ -n $layer ]]; then
    mkdir -p "$layer/upper" "$layer/work" "$layer/root"
    run=$(cd "$layer" && pwd)
    keep=$run
else
    run="$(mktemp -d /var/tmp/morvend-debian.XXXXXX)"
    mkdir "$run/upper" "$run/work" "$run/root"
fi
if [[ -d $run/upper/morvend ]]; then
    kept=$(git -C "$run/upper/morvend" rev-parse HEAD)
    [[ $kept == "$commit" ]] ||
        { echo "$0: $layer holds a clone of $kept, not of HEAD" >&2; exit 1; }
else
    git clone --quiet --no-checkout "$root" "$run/upper/morvend"
    git -C "$run/upper/morvend" checkout --quiet --detach "$commit"
fi
echo "Running in a clone of $commit in Debian $release${arch:+ $arch}"

# What a machine has and a bare root lacks: names to resolve, the archive, an id for D-Bus, and
# no services to start from the packages' scripts. A root that is thrown away needs no syncing of
# each file that dpkg unpacks.
mkdir -p "$run/upper/etc/apt" "$run/upper/etc/dpkg/dpkg.cfg.d" "$run/upper/usr/sbin"
echo force-unsafe-io >"$run/upper/etc/dpkg/dpkg.cfg.d/morvend-unsafe-io"
cp /etc/resolv.conf /etc/hosts "$run/upper/etc/"
echo "deb $mirror $release main" >"$run/upper/etc/apt/sources.list"
od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >"$run/upper/etc/machine-id"
echo >>"$run/upper/etc/machine-id"
printf '#!/bin/sh\nexit 101\n' >"$run/upper/usr/sbin/policy-rc.d"
chmod 755 "$run/upper/usr/sbin/policy-rc.d"

# The first process of the namespace, its pid 1: mounts the root and runs the command in it.
inside='
set -euo pipefail
run=$1 bare=$2
shift 2
r="$run/root"
mount -t overlay overlay -o "lowerdir=$bare,upperdir=$run/upper,workdir=$run/work" "$r"
mount -t proc proc "$r/proc"
mount --rbind /sys "$r/sys"
mount --bind /dev "$r/dev"
mount --bind /dev/pts "$r/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$r/dev/shm"
mount -t tmpfs -o mode=755,nosuid,nodev run "$r/run"
mount --bind /tmp "$r/tmp"
chroot "$r" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" ${CI:+CI="$CI"} \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd /morvend && exec \"\$@\"" command "$@"
'
status=0
isolated "${emulated[@]}" bash -c "$inside" inside "$run" "$bare" "$@" || status=$?
echo "Debian $release${arch:+ $arch}: status $status after $((SECONDS - started)) s"
exit "$status"
}
