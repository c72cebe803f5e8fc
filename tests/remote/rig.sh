#!/usr/bin/env bash
# rig.sh DRAWHOST [--] COMMAND [ARGS...]: "another machine" on this one, for the remote suite and bench.
# Makes two network namespaces of its own, joined by a veth pair on a private /30; in the "remote" one
# Debian's sshd (its own config, a host key made here) for throwaway users made here, each with a
# session bus of its own and drawhost headless as the first of them; in the "client" one a throwaway
# local user with a key made here and a known_hosts of its own. Then runs COMMAND as root in the client
# namespace, with RIG_* in its environment (below) and helpers in $RIG_DIR/bin:
#   as-client CMD...      CMD as the local user, in the client namespace, with its own session folders
#   as-remote CMD...      CMD as the remote user, in the remote namespace, with its session's variables
#   host-restart [ARGS]   a fresh drawhost for the remote user (its trace emptied); ARGS go to drawhost
#   link-down, link-up    takes the link down, as a cut cable would, and up again
# Everything it made (namespaces, users, processes, folders) is removed at the end, also when a step
# or COMMAND fails or the rig is interrupted. Exits with COMMAND's status, or 1 when the rig cannot start.
#
# Users: the client is not root, so that the folder modes on the local side mean something and the
# remote side sees one user arrive through sshd. A second login user has a bus on which a drawhost of
# the first user runs: a host owned by another user, as an attach over SSH must refuse it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../.." && pwd)

say() { echo "rig: $*" >&2; }
die() {
  say "cannot start: $*"
  exit 1
}

(($# >= 2)) || die "usage: rig.sh DRAWHOST [--] COMMAND [ARGS...]"
drawhost=$(realpath -e -- "$1" 2>/dev/null) && [[ -x $drawhost ]] || die "no drawhost at $1 (build the tree first)"
shift
[[ ${1:-} == -- ]] && shift
(($# >= 1)) || die "no command to run"
[[ $(id -u) -eq 0 ]] || die "needs root (network namespaces, users, an sshd); run it as root, as CI does"
for tool in ip nsenter setpriv useradd userdel groupdel ssh ssh-keygen dbus-daemon busctl python3; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/deps.sh test installs it)"
done
sshd=/usr/sbin/sshd
[[ -x $sshd ]] || die "$sshd is missing (package openssh-server; scripts/deps.sh test installs it)"

id=$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
ns_client=drawlink-rig-$id-client
ns_remote=drawlink-rig-$id-remote
remote_user=dlr$id
second_user=dlf$id
client_user=dlc$id
# A /30 of its own; the namespaces see no other network, so the numbers only name the run.
net=10.$((RANDOM % 200 + 20)).$((RANDOM % 250))
client_addr=$net.1
remote_addr=$net.2

dir=$(mktemp -d /tmp/drawlink-rig.XXXXXX)
chmod 0755 "$dir"
made_users=()
made_ns=()
made_privsep=0
# ip netns binds /run/netns onto itself the first time; a rig that caused that undoes it.
made_netns_mount=0
made_netns_dir=0
mountpoint -q /run/netns 2>/dev/null || made_netns_mount=1
[[ -d /run/netns ]] || made_netns_dir=1

in_ns() {
  local ns=$1
  shift
  nsenter --net="/run/netns/$ns" -- "$@"
}

teardown() {
  local status=$? ns pid user uid pass
  set +e
  trap - EXIT INT TERM
  # Every process in the rig's namespaces and every process of its users was started by the rig:
  # ended by id, politely first.
  for pass in TERM KILL; do
    local pids=()
    for ns in "${made_ns[@]}"; do
      mapfile -t -O "${#pids[@]}" pids < <(ip netns pids "$ns" 2>/dev/null || true)
    done
    for user in "${made_users[@]}"; do
      uid=$(id -u "$user" 2>/dev/null) || continue
      for pid in /proc/[0-9]*; do
        [[ $(stat -c %u "$pid" 2>/dev/null) == "$uid" ]] && pids+=("${pid#/proc/}")
      done
    done
    ((${#pids[@]})) || break
    kill "-$pass" "${pids[@]}" 2>/dev/null || true
    for _ in $(seq 50); do
      local alive=0
      for pid in "${pids[@]}"; do
        # A zombie (the rig's own child, not yet reaped) counts as ended.
        [[ $(sed -E 's/.*\) (.).*/\1/' "/proc/$pid/stat" 2>/dev/null) == [^Z] ]] && alive=1
      done
      ((alive)) || break
      sleep 0.1
    done
  done
  for ns in "${made_ns[@]}"; do
    ip netns delete "$ns" 2>/dev/null || say "could not delete namespace $ns"
  done
  if ((made_netns_mount)) && mountpoint -q /run/netns && [[ -z $(ls -A /run/netns) ]]; then
    umount /run/netns && ((made_netns_dir)) && rmdir /run/netns
  fi
  for user in "${made_users[@]}"; do
    userdel "$user" 2>/dev/null || say "could not delete user $user"
    getent group "$user" >/dev/null && groupdel "$user" 2>/dev/null
    rm -f "/var/mail/$user"
  done
  ((made_privsep)) && rmdir /run/sshd 2>/dev/null
  rm -rf --one-file-system "$dir"
  # Whatever outlived the teardown fails the run, even when COMMAND passed.
  local left=()
  for ns in "${made_ns[@]}"; do
    [[ -e /run/netns/$ns ]] && left+=("namespace $ns")
  done
  for user in "${made_users[@]}"; do
    getent passwd "$user" >/dev/null && left+=("user $user")
  done
  [[ -e $dir ]] && left+=("folder $dir")
  if ((${#left[@]})); then
    say "left behind: ${left[*]}"
    ((status)) || status=1
  fi
  exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- the network ---------------------------------------------------------------------------------------
for ns in "$ns_client" "$ns_remote"; do
  ip netns add "$ns" || die "ip netns add $ns failed"
  made_ns+=("$ns")
  in_ns "$ns" ip link set lo up
done
ip link add rig0 netns "$ns_client" type veth peer name rig0 netns "$ns_remote" ||
  die "could not make the veth pair"
in_ns "$ns_client" ip addr add "$client_addr/30" dev rig0
in_ns "$ns_remote" ip addr add "$remote_addr/30" dev rig0
in_ns "$ns_client" ip link set rig0 up
in_ns "$ns_remote" ip link set rig0 up

# --- the users -----------------------------------------------------------------------------------------
mkdir -p "$dir/home" "$dir/run" "$dir/bin" "$dir/sshd" "$dir/tree"
chmod 0755 "$dir/home" "$dir/run" "$dir/bin"
chmod 0700 "$dir/sshd"
for user in "$remote_user" "$second_user" "$client_user"; do
  # "*": no password can log in, yet the account is not locked (sshd refuses locked accounts' keys too).
  useradd --no-create-home --home-dir "$dir/home/$user" --shell /bin/sh --user-group --password '*' "$user" ||
    die "useradd $user failed"
  made_users+=("$user")
  install -d -m 0700 -o "$user" -g "$user" "$dir/home/$user" "$dir/home/$user/.ssh" "$dir/run/$user"
done

# What the users run and read comes from copies they may read (the tree may sit in a folder only root
# enters): drawhost, the Python client, the scenarios and their expected trace, this suite.
install -m 0755 "$drawhost" "$dir/bin/drawhost"
mkdir -p "$dir/tree/python" "$dir/tree/tests/e2e"
cp -r "$tree/python/drawlink" "$tree/python/tests" "$tree/python/drawlink-call" "$dir/tree/python/"
cp "$tree/tests/e2e/attached.trace.jsonl" "$dir/tree/tests/e2e/"
cp -r "$tree/tests/remote" "$dir/tree/tests/"
find "$dir/tree" -name __pycache__ -prune -exec rm -rf {} +
chmod -R a+rX "$dir/tree"

# --- sshd on the remote side ---------------------------------------------------------------------------
ssh-keygen -q -t ed25519 -N '' -C "drawlink rig host" -f "$dir/sshd/host_key"
ssh-keygen -q -t ed25519 -N '' -C "drawlink rig client" -f "$dir/home/$client_user/.ssh/id_ed25519"
for user in "$remote_user" "$second_user"; do
  install -m 0600 -o "$user" -g "$user" "$dir/home/$client_user/.ssh/id_ed25519.pub" \
    "$dir/home/$user/.ssh/authorized_keys"
done
# The privilege-separation folder that sshd insists on (Debian makes it when its own service starts).
if [[ ! -d /run/sshd ]]; then
  install -d -m 0755 /run/sshd
  made_privsep=1
fi
cat >"$dir/sshd/sshd_config" <<EOF
ListenAddress $remote_addr:22
HostKey $dir/sshd/host_key
PidFile $dir/sshd/sshd.pid
AllowUsers $remote_user $second_user
PermitRootLogin no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
# TCP forwarding stays at its default: this sshd applies AllowTcpForwarding and PermitOpen to the
# socket forwards too.
AllowStreamLocalForwarding yes
X11Forwarding no
PrintMotd no
PrintLastLog no
LogLevel VERBOSE
# A client that vanished (the link cut) is noticed in seconds, its forwarded connections closed.
ClientAliveInterval 1
ClientAliveCountMax 3
# The session variables a desktop login would give (pam_systemd does it there).
Match User $remote_user
  SetEnv XDG_RUNTIME_DIR=$dir/run/$remote_user DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/run/$remote_user/bus
Match User $second_user
  SetEnv XDG_RUNTIME_DIR=$dir/run/$second_user DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/run/$second_user/bus
EOF
"$sshd" -t -f "$dir/sshd/sshd_config" || die "sshd refuses its config"
in_ns "$ns_remote" "$sshd" -f "$dir/sshd/sshd_config" -E "$dir/sshd/sshd.log" ||
  die "sshd did not start: $(tail -n 3 "$dir/sshd/sshd.log" 2>/dev/null)"

# --- the remote users' sessions ------------------------------------------------------------------------
# session USER CMD...: CMD as USER in the remote namespace, with the variables its ssh sessions get.
session() {
  local user=$1
  shift
  in_ns "$ns_remote" setpriv --reuid="$user" --regid="$user" --init-groups -- \
    env -i HOME="$dir/home/$user" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin \
    LANG=C.UTF-8 XDG_RUNTIME_DIR="$dir/run/$user" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/run/$user/bus" "$@"
}
# wait_for SECONDS TEST...: polls TEST every 0.1 s.
wait_for() {
  local limit=$(($1 * 10))
  shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

session "$remote_user" dbus-daemon --session --fork --address="unix:path=$dir/run/$remote_user/bus" \
  --print-pid=1 >"$dir/run/bus-$remote_user.pid" || die "the remote user's session bus did not start"
# The second user's bus lets every user in, so that the first user's drawhost can serve on it.
cat >"$dir/run/open-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/run/$second_user/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
chmod 0711 "$dir/run/$second_user"
session "$second_user" dbus-daemon --config-file="$dir/run/open-bus.conf" --fork --print-pid=1 \
  >"$dir/run/bus-$second_user.pid" || die "the second user's bus did not start"
wait_for 10 test -S "$dir/run/$remote_user/bus" -a -S "$dir/run/$second_user/bus" ||
  die "the session buses did not make their sockets"
chmod 0666 "$dir/run/$second_user/bus"

# --- drawhost ------------------------------------------------------------------------------------------
# The helpers COMMAND uses; the host's trace and output stay in the remote user's home.
cat >"$dir/bin/rig-env" <<EOF
dir=$dir
ns_client=$ns_client
ns_remote=$ns_remote
remote_user=$remote_user
second_user=$second_user
client_user=$client_user
EOF
cat >"$dir/bin/as-remote" <<'EOF'
#!/usr/bin/env bash
source "$(dirname "$0")/rig-env"
exec nsenter --net="/run/netns/$ns_remote" -- setpriv --reuid="$remote_user" --regid="$remote_user" --init-groups -- \
  env -i HOME="$dir/home/$remote_user" USER="$remote_user" LOGNAME="$remote_user" PATH=/usr/local/bin:/usr/bin:/bin \
  LANG=C.UTF-8 XDG_RUNTIME_DIR="$dir/run/$remote_user" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/run/$remote_user/bus" \
  QT_QPA_PLATFORM=offscreen "$@"
EOF
cat >"$dir/bin/as-client" <<'EOF'
#!/usr/bin/env bash
source "$(dirname "$0")/rig-env"
exec nsenter --net="/run/netns/$ns_client" -- setpriv --reuid="$client_user" --regid="$client_user" --init-groups -- \
  env -i HOME="$dir/home/$client_user" USER="$client_user" LOGNAME="$client_user" PATH=/usr/local/bin:/usr/bin:/bin \
  LANG=C.UTF-8 XDG_RUNTIME_DIR="$dir/run/$client_user" PYTHONPATH="$dir/tree/python" PYTHONDONTWRITEBYTECODE=1 \
  ${DRAWLINK_DIRECT+DRAWLINK_DIRECT="$DRAWLINK_DIRECT"} "$@"
EOF
# host-restart [ARGS...]: the remote user's drawhost, fresh; returns once it serves (its "ready" line).
cat >"$dir/bin/host-restart" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
bin=$(dirname "$0")
source "$bin/rig-env"
home=$dir/home/$remote_user
if [[ -f $dir/run/host.pid ]]; then
  pid=$(cat "$dir/run/host.pid")
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { echo "host-restart: drawhost $pid did not end" >&2; exit 1; }
  rm -f "$dir/run/host.pid"
fi
rm -f "$home/calls.trace.jsonl" "$home/host.out" "$home/host.err"
"$bin/as-remote" sh -c 'exec "$@" >"$HOME/host.out" 2>"$HOME/host.err"' drawhost \
  "$bin/drawhost" --headless --wait-input --trace "$home/calls.trace.jsonl" "$@" &
echo $! >"$dir/run/host.pid"
for _ in $(seq 300); do
  grep -q ready "$home/host.out" 2>/dev/null && exit 0
  kill -0 "$(cat "$dir/run/host.pid")" 2>/dev/null || break
  sleep 0.1
done
echo "host-restart: drawhost did not come up: $(cat "$home/host.err" 2>/dev/null)" >&2
exit 1
EOF
cat >"$dir/bin/link-down" <<'EOF'
#!/usr/bin/env bash
source "$(dirname "$0")/rig-env"
exec nsenter --net="/run/netns/$ns_client" -- ip link set rig0 down
EOF
cat >"$dir/bin/link-up" <<'EOF'
#!/usr/bin/env bash
source "$(dirname "$0")/rig-env"
exec nsenter --net="/run/netns/$ns_client" -- ip link set rig0 up
EOF
chmod 0755 "$dir/bin/as-remote" "$dir/bin/as-client" "$dir/bin/host-restart" "$dir/bin/link-down" "$dir/bin/link-up"
chmod 0644 "$dir/bin/rig-env"

"$dir/bin/host-restart" || die "drawhost did not start for $remote_user"
# The host owned by another user: the first user's drawhost, on the second user's bus, registered in
# the second user's data home as an installed drawhost would be.
other_home=$dir/home/$remote_user/other
install -d -m 0700 -o "$remote_user" -g "$remote_user" "$other_home" "$other_home/run"
nsenter --net="/run/netns/$ns_remote" -- setpriv --reuid="$remote_user" --regid="$remote_user" --init-groups -- \
  env -i HOME="$dir/home/$remote_user" PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$other_home/run" \
  XDG_DATA_HOME="$other_home/data" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/run/$second_user/bus" QT_QPA_PLATFORM=offscreen \
  "$dir/bin/drawhost" --headless >"$other_home/host.out" 2>"$other_home/host.err" &
wait_for 30 grep -q ready "$other_home/host.out" ||
  die "the second user's drawhost did not come up: $(cat "$other_home/host.err")"
install -d -m 0700 -o "$second_user" -g "$second_user" "$dir/home/$second_user/.local" \
  "$dir/home/$second_user/.local/share" "$dir/home/$second_user/.local/share/drawlink"
cp -r "$other_home/data/drawlink/classes" "$dir/home/$second_user/.local/share/drawlink/"
chown -R "$second_user:$second_user" "$dir/home/$second_user/.local"

# --- the client side -----------------------------------------------------------------------------------
echo "$remote_addr $(cut -d' ' -f1,2 "$dir/sshd/host_key.pub")" >"$dir/home/$client_user/.ssh/known_hosts"
cat >"$dir/home/$client_user/.ssh/config" <<EOF
Host $remote_addr
  IdentityFile ~/.ssh/id_ed25519
  IdentitiesOnly yes
  UserKnownHostsFile ~/.ssh/known_hosts
  StrictHostKeyChecking yes
EOF
chown -R "$client_user:$client_user" "$dir/home/$client_user/.ssh"
chmod 0600 "$dir/home/$client_user/.ssh/"*

# The rig works before anything runs on it: the remote user's bus, forwarded by plain ssh, shows drawhost.
probe=$dir/run/$client_user/probe
if ! "$dir/bin/as-client" sh -c '
    mkdir -m 0700 "$1" && ssh -o BatchMode=yes -o ExitOnForwardFailure=yes -N -L "$1/bus:$2" "$3" &
    ssh_pid=$!
    for _ in $(seq 100); do [ -S "$1/bus" ] && break; sleep 0.1; done
    busctl --address="unix:path=$1/bus" call org.freedesktop.DBus / org.freedesktop.DBus NameHasOwner s org.drawlink.Host
    status=$?
    kill $ssh_pid; wait $ssh_pid 2>/dev/null; rm -rf "$1"
    exit $status' probe "$probe" "$dir/run/$remote_user/bus" "$remote_user@$remote_addr" | grep -qx 'b true'; then
  die "the remote user's bus, forwarded over ssh, does not show drawhost (sshd's log: $(tail -n 5 "$dir/sshd/sshd.log"))"
fi
say "up: $client_user in $ns_client ($client_addr) -> $remote_user@$remote_addr in $ns_remote, drawhost serving"

export RIG_DIR=$dir RIG_BIN=$dir/bin RIG_TREE=$dir/tree
export RIG_TARGET=$remote_user@$remote_addr RIG_OTHER_TARGET=$second_user@$remote_addr
export RIG_REMOTE_USER=$remote_user RIG_SECOND_USER=$second_user RIG_CLIENT_USER=$client_user
export RIG_REMOTE_BUS=$dir/run/$remote_user/bus RIG_SECOND_BUS=$dir/run/$second_user/bus
export RIG_REMOTE_HOME=$dir/home/$remote_user
export RIG_SSHD_LOG=$dir/sshd/sshd.log
# In the background, so that a signal to the rig is handled at once (bash runs traps between commands).
in_ns "$ns_client" "$@" &
status=0
wait "$!" || status=$?
exit "$status"
