#!/usr/bin/env bash
# fresh-machine-check.sh [--compare LOG] [--keep]: the README's two commands where a newcomer stands.
# Bootstraps a minimal Debian 12 root (debootstrap --variant=minbase) in a scratch folder, adds only git
# and ca-certificates, clones this checkout's HEAD into it, and runs there as root:
#   1. scripts/demo.sh --virtual-display, until drawhost's and drawlink's windows both show on its
#      display; then stops it as it says to (kill PID) and checks that its display ended;
#   2. scripts/test.sh (CI=true, as .ci/run), once the packages it installs first and the source the
#      Windows trees fetch are in (it then runs
#      on a network namespace of its own, so it and tests on this machine cannot reach each other's
#      displays and buses).
# Then it prints the test line and each suite's count beside those of the same commit on this machine:
# the log given with --compare (a scripts/test.sh log of HEAD), or else a run of scripts/test.sh in a
# fresh clone here. Exits non-zero when the test command fails there, a count differs, or the demo does
# not come up. Every mount is undone and the root removed at the end (--keep leaves the root).
#
# Needs root and Debian's package mirror (taken from apt's own sources); scripts/test.sh does not run it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

compare=
keep=0
while (($#)); do
  case $1 in
    --compare)
      compare=$(realpath "$2")
      shift 2
      ;;
    --keep)
      keep=1
      shift
      ;;
    *)
      echo "usage: fresh-machine-check.sh [--compare LOG] [--keep]" >&2
      exit 2
      ;;
  esac
done

say() { echo "fresh-machine-check: $*"; }
fail() {
  echo "fresh-machine-check: $*" >&2
  exit 1
}

[[ $(id -u) -eq 0 ]] || fail "needs root (debootstrap, chroot and mounts)"
commit=$(git -C "$here" rev-parse HEAD)
[[ -z $(git -C "$here" status --porcelain --untracked-files=no) ]] ||
  say "note: the work tree has changes that are not committed; only commit $commit is checked"

if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

# The mirror apt itself uses here: the first URIs line of a deb822 source (its snapshot lines are
# comments), or the first deb line of sources.list.
mirror=$(grep -hE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -v security | head -n 1 || true)
if [[ -z $mirror ]]; then
  mirror=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
fi
[[ -n $mirror ]] || fail "no Debian mirror in apt's sources"

# The root with every package and tree of the test command takes about 15 GB; a build that runs out
# of space fails in ways that look like anything else.
free_kb=$(df -Pk /var/tmp | awk 'NR == 2 {print $4}')
((free_kb > 20 * 1024 * 1024)) || fail "needs 20 GB free in /var/tmp; it has $((free_kb / 1024 / 1024)) GB"
scratch=$(mktemp -d /var/tmp/drawlink-fresh.XXXXXX)
root=$scratch/root
mounted=()
cleanup() {
  local i pid
  # Whatever still runs inside the root (a wineserver, a bus) holds its mounts.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    if [[ $(readlink "/proc/$pid/root" 2>/dev/null) == "$root" ]]; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${mounted[i]}" 2>/dev/null || true
  done
  if ((keep)); then
    say "the root is kept in $root"
  else
    rm -rf --one-file-system "$scratch"
  fi
}
trap cleanup EXIT

started=$SECONDS
say "bootstrapping a minimal Debian 12 into $root from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$scratch/debootstrap.log" 2>&1 ||
  fail "debootstrap failed; the end of its log: $(tail -n 5 "$scratch/debootstrap.log")"
bootstrap_seconds=$((SECONDS - started))

mount_in() {
  local target=$root$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}
mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount_in /dev/pts -t devpts devpts -o newinstance,ptmxmode=0666
mount_in /dev/shm -t tmpfs tmpfs -o mode=1777
mount_in /run -t tmpfs tmpfs -o mode=0755
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The same sources as this machine's apt (the main archive, its updates and security), nothing else.
rm -f "$root/etc/apt/sources.list"
cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF

inside() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb CI=true "$@"
}

say "installing git and ca-certificates, and nothing else"
inside bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git ca-certificates' \
  >"$scratch/base-install.log" 2>&1 || fail "the base install failed; see $scratch/base-install.log"
base_packages=$(inside dpkg-query -W -f='${Package}\n' | wc -l)

git -C "$here" bundle create "$root/root/drawlink.bundle" HEAD >/dev/null 2>&1
inside bash -c "git clone -q /root/drawlink.bundle /root/drawlink && cd /root/drawlink && git checkout -q $commit" ||
  fail "could not clone commit $commit into the root"
rm -f "$root/root/drawlink.bundle"
# The shared design notes lie beside a clone, as for CI (the tree itself does not read them).
[[ -d $here/../shared ]] && cp -r "$here/../shared" "$root/root/shared"

# 1. The demo on a display of its own.
say "running scripts/demo.sh --virtual-display there"
demo_log=$scratch/demo.log
: >"$demo_log"
demo_started=$SECONDS
inside bash -c 'cd /root/drawlink && exec scripts/demo.sh --virtual-display' >"$demo_log" 2>&1 &
demo_pid=$!
demo_ok=0
demo_problem="it did not start drawlink within 30 minutes"
while ((SECONDS - demo_started < 1800)); do
  if ! kill -0 "$demo_pid" 2>/dev/null; then
    demo_problem="it ended before both windows showed"
    break
  fi
  if grep -q 'starting drawlink' "$demo_log"; then
    break
  fi
  sleep 2
done
display=$(sed -nE 's/.*virtual display (:[0-9]+) is up.*/\1/p' "$demo_log" | head -n 1)
auth=$(sed -nE 's/.*auth file ([^)]*)\).*/\1/p' "$demo_log" | head -n 1)
script_pid=$(sed -nE 's/.*or: kill ([0-9]+)\).*/\1/p' "$demo_log" | head -n 1)
demo_build_seconds=$((SECONDS - demo_started))
if grep -q 'starting drawlink' "$demo_log" && [[ -n $display && -n $auth ]]; then
  demo_problem="the windows did not show within 60 s"
  for _ in $(seq 60); do
    tree=$(inside env DISPLAY="$display" XAUTHORITY="$auth" xwininfo -root -tree 2>/dev/null || true)
    if grep -q '"Form1"' <<<"$tree" && grep -q '"sample.dxf - drawhost"' <<<"$tree"; then
      demo_ok=1
      break
    fi
    sleep 1
  done
fi
if ((demo_ok)); then
  inside env DISPLAY="$display" XAUTHORITY="$auth" import -display "$display" -window root /root/demo.png 2>/dev/null &&
    cp "$root/root/demo.png" "$scratch/../drawlink-fresh-demo.png" 2>/dev/null || true
  say "the demo showed both windows on $display after $demo_build_seconds s (a screenshot: /var/tmp/drawlink-fresh-demo.png)"
fi
# Stopped as the demo says to stop it: its own process id (inside the root, the same pid here).
if [[ -n $script_pid ]]; then
  kill "$script_pid" 2>/dev/null || true
fi
for _ in $(seq 30); do
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 1
done
if kill -0 "$demo_pid" 2>/dev/null; then
  demo_ok=0
  demo_problem="it did not end when asked"
  kill "$demo_pid" 2>/dev/null || true
elif [[ -n $display ]] && inside env DISPLAY="$display" XAUTHORITY="$auth" xwininfo -root >/dev/null 2>&1; then
  demo_ok=0
  demo_problem="its display outlived it"
fi
wait "$demo_pid" 2>/dev/null || true
demo_packages=$(inside dpkg-query -W -f='${Package}\n' | wc -l)

# 2. The test command. Its packages come first, from the script it calls itself; then it runs in a
# network namespace of its own, with only a loopback: X servers and buses listen on abstract sockets,
# which a chroot shares with this machine, so tests running here at the same time could reach the
# root's displays (and its tests this machine's).
# The Windows trees also fetch Debian's source of Google Benchmark when they are first built.
say "installing the test set there (scripts/deps.sh test, as scripts/test.sh does first, and the Windows trees' benchmark source)"
inside bash -c 'cd /root/drawlink && scripts/deps.sh test && scripts/benchmark-source.sh build/src' \
  >"$scratch/deps-test.log" 2>&1 </dev/null ||
  fail "installing the test set failed there; the end of its log: $(tail -n 5 "$scratch/deps-test.log")"
test_packages=$(inside dpkg-query -W -f='${Package}\n' | wc -l)
say "running scripts/test.sh there (CI=true), on a network of its own"
test_log=$scratch/test.log
test_started=$SECONDS
test_status=0
unshare --net -- bash -c 'ip link set lo up && exec "$@"' isolated \
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 TERM=dumb CI=true bash -c 'cd /root/drawlink && scripts/test.sh' >"$test_log" 2>&1 </dev/null ||
  test_status=$?
test_seconds=$((SECONDS - test_started))
cp "$test_log" /var/tmp/drawlink-fresh-test.log

# Each suite's count: the last "== " heading before a ctest summary or a check script's closing line.
counts() {
  awk '
    /^== all steps took/ { step = "all steps"; next }
    /^== / { step = substr($0, 4) }
    /tests passed, [0-9]+ tests? failed out of [0-9]+/ { print step ": " $0 }
    /^[0-9]+ passed, [0-9]+ failed$/ { print step ": " $0 }
  ' "$1" | sed -E 's/^(.*): +/\1: /'
}

if [[ -z $compare ]]; then
  say "running scripts/test.sh on a fresh clone of $commit here, to compare"
  clone=$scratch/here
  git clone -q "$here" "$clone"
  git -C "$clone" checkout -q "$commit"
  compare=$scratch/here.log
  (cd "$clone" && CI=true scripts/test.sh) >"$compare" 2>&1 </dev/null || true
fi

echo
say "commit $commit"
say "bootstrap $bootstrap_seconds s; packages: base $base_packages, after the demo $demo_packages, with the test set $test_packages; test command $test_seconds s (exit $test_status)"
echo "--- fresh Debian 12 root"
counts "$test_log"
echo "--- this machine ($compare)"
counts "$compare"
echo "--- time per step in the fresh root"
sed -n '/^== time per step/,/^== all steps took/p' "$test_log"

status=0
if ((test_status)); then
  say "FAILED: the test command failed in the fresh root (its log: /var/tmp/drawlink-fresh-test.log)"
  status=1
fi
if [[ "$(counts "$test_log")" != "$(counts "$compare")" ]]; then
  say "FAILED: the counts differ"
  status=1
fi
if ! ((demo_ok)); then
  say "FAILED: the virtual-display demo: $demo_problem; its output:"
  tail -n 20 "$demo_log"
  status=1
fi
((status)) || say "passed: same counts, and the demo showed both windows"
exit "$status"
