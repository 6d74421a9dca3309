# Helpers of the test servers under scripts/services (bash; source it): free loopback ports that
# parallel starts do not hand out twice, waiting for a port, stopping a server by the id in its pid
# file, a throw-away certificate authority, and starting or stopping groups of servers in parallel.
# Touches nothing in /etc.
KX_SERVICES=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
KX_PY=/usr/bin/python3  # Debian's Python: the one with aiosmtpd and pyftpdlib

# free_ports LEN...: for each LEN, the first of LEN consecutive TCP ports that nobody uses, below
# the ephemeral range (so outgoing connections do not take them), one a line. Ports handed out stay
# in a list for five minutes, under a lock, so that servers starting at the same time never get the
# same port.
free_ports() {
  local list=${TMPDIR:-/tmp}/kx-test-ports.$(id -u) lo
  read -r lo _ </proc/sys/net/ipv4/ip_local_port_range
  (
    flock 9
    now=$(date +%s)
    touch "$list"
    awk -v t=$((now - 300)) '$2 >= t' "$list" >"$list.new" && mv "$list.new" "$list"
    used=" $(awk '{print $1}' "$list" | tr '\n' ' ') $(ss -Htan | awk '{sub(/.*:/, "", $4); printf "%s ", $4}') "
    for n in "$@"; do
      for ((try = 0; ; try++)); do
        [ "$try" -lt 500 ] || exit 1
        base=$(( 10000 + (RANDOM * 32768 + RANDOM) % (lo - 10000 - n) ))
        for ((p = base; p < base + n; p++)); do
          case "$used" in *" $p "*) continue 2 ;; esac
        done
        break
      done
      for ((p = base; p < base + n; p++)); do used+="$p "; echo "$p $now" >>"$list"; done
      echo "$base"
    done
  ) 9>>"$list.lock"
}
free_port() { free_ports 1; }

# wait_port PORT [PID] [SECONDS=30]: until 127.0.0.1:PORT accepts; fails early when PID has ended
wait_port() {
  local port=$1 pid=${2:-} n=$(( ${3:-30} * 20 ))
  while ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    if [ -n "$pid" ] && ! pid_running "$pid"; then return 1; fi
    [ "$n" -gt 0 ] || return 1
    sleep 0.05; n=$((n - 1))
  done
}

wait_pid_gone() {  # wait_pid_gone PID [TIMEOUT_S=30]; a zombie still counts as alive
  local pid=$1 n=$(( ${2:-30} * 10 ))
  while kill -0 "$pid" 2>/dev/null; do
    [ "$n" -gt 0 ] || return 1
    sleep 0.1; n=$((n - 1))
  done
}

# pid_running PID: the process exists and has not ended (a zombie has closed its files and ports)
pid_running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# launch PIDFILE LOG CMD...: runs CMD in the background, its id in PIDFILE, output in LOG. The
# server must not keep the caller's stdout: start's output is read through a pipe.
launch() {
  local pidfile=$1 log=$2; shift 2
  "$@" </dev/null >"$log" 2>&1 &
  echo $! >"$pidfile"
}

# descendants PID: the ids of PID's children, their children, and so on
descendants() {
  ps -eo pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END { for (p in parent) for (q = parent[p]; q > 1; q = parent[q]) if (q == root) { print p; break } }'
}

# stop_server PIDFILE [SECONDS=15]: TERM the process in PIDFILE and what it started (sessions that
# outlive the listener), then KILL what is left after SECONDS; but only when the process's command
# line names PIDFILE's folder (process ids get reused).
stop_server() {
  local pidfile=$1 secs=${2:-15} pid pids p n left
  pid=$(cat "$pidfile" 2>/dev/null) || return 0
  if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$(dirname "$pidfile")"; then
    pids=("$pid" $(descendants "$pid"))
    kill -TERM "${pids[@]}" 2>/dev/null || true
    for ((n = secs * 20; n > 0; n--)); do
      left=()
      for p in "${pids[@]}"; do pid_running "$p" && left+=("$p"); done
      [ "${#left[@]}" -gt 0 ] || break
      sleep 0.05
    done
    if [ "${#left[@]}" -gt 0 ]; then
      echo "stop: ${left[*]} ($(basename "$pidfile")) still running after $secs s; killing" >&2
      kill -KILL "${left[@]}" 2>/dev/null || true
    fi
  fi
  rm -f "$pidfile"
}

# begin_start PREFIX: makes the group's folder /tmp/PREFIX.XXXXXX ($work) and, until the caller
# sets started=1, has the group's stop undo the start when it fails or is interrupted
begin_start() {
  work=$(mktemp -d "/tmp/$1.XXXXXX"); chmod 755 "$work"
  trap '[ -n "${started:-}" ] || stop "$work" >/dev/null 2>&1' EXIT
  trap 'exit 130' INT; trap 'exit 143' TERM; trap 'exit 129' HUP
  set -E  # functions too: say what failed
  trap 'echo "${0##*/} start: failed (exit $?): $BASH_COMMAND" >&2' ERR
}

# own_folder PREFIX DIR: DIR is a folder of begin_start PREFIX (stop removes nothing else)
own_folder() {
  case "$2" in /tmp/"$1".?*) ;; *) echo "$(basename "$0") stop: not one of its folders: $2" >&2; return 1 ;; esac
}

# print_env NAME=VALUE...: "export NAME=VALUE" lines for eval (VALUE quoted where it must be)
print_env() {
  local kv v
  for kv in "$@"; do
    v=${kv#*=}
    [[ "$v" =~ ^[A-Za-z0-9_./:,=@+-]*$ ]] || v=$(printf %q "$v")
    printf 'export %s=%s\n' "${kv%%=*}" "$v"
  done
}

# make_ca DIR: two throw-away certificate authorities in DIR. ca.crt signed server.crt (key
# server.key; 127.0.0.1 and localhost); untrusted-ca.crt signed untrusted-server.crt (same key),
# which a client that trusts only ca.crt refuses. server.p12 (password changeit) is server.crt and
# its key for Java.
make_ca() {
  local dir=$1
  mkdir -p "$dir"
  (
    cd "$dir"
    ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 7)
    openssl req -x509 "${ec[@]}" -subj "/CN=Kestrel test CA" -keyout ca.key -out ca.crt
    openssl req -x509 "${ec[@]}" -subj "/CN=Kestrel untrusted test CA" -keyout untrusted-ca.key -out untrusted-ca.crt
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 7 \
      -extfile server.ext -out server.crt
    openssl x509 -req -in server.csr -CA untrusted-ca.crt -CAkey untrusted-ca.key -CAcreateserial \
      -days 7 -extfile server.ext -out untrusted-server.crt
    openssl pkcs12 -export -in server.crt -inkey server.key -certfile ca.crt -name server \
      -passout pass:changeit -out server.p12
    chmod 644 ./*.crt; chmod 600 ./*.key server.p12
  ) 2>"$dir/openssl.log" || { cat "$dir/openssl.log" >&2; return 1; }
}

# ca_dir WORK: the folder of the shared CA (KX_TEST_CA_DIR, made by scripts/services/ca), or else
# a new one in WORK/ca
ca_dir() {
  if [ -n "${KX_TEST_CA_DIR:-}" ] && [ -f "$KX_TEST_CA_DIR/server.p12" ]; then
    echo "$KX_TEST_CA_DIR"
  else
    make_ca "$1/ca" && echo "$1/ca"
  fi
}

# ca_env DIR: the environment that names the certificates of DIR
ca_env() {
  print_env KX_TEST_CA_FILE="$1/ca.crt" KX_TEST_UNTRUSTED_CA_FILE="$1/untrusted-ca.crt" \
    KX_TEST_UNTRUSTED_CERT_FILE="$1/untrusted-server.crt" KX_TEST_UNTRUSTED_KEY_FILE="$1/server.key"
}

# services_start ENVDIR GROUP...: the shared CA, then the groups (db, net, brokers, mail) in
# parallel, each printing its environment into ENVDIR/GROUP.env; prints the wall time. On failure
# prints the groups' logs and returns 1; services_stop ENVDIR stops what did start.
services_start() {
  local envdir=$1 t0 g rc=0; shift
  t0=$(date +%s%N)
  "$KX_SERVICES/ca" start >"$envdir/ca.env" 2>"$envdir/ca.log" || { cat "$envdir/ca.log" >&2; return 1; }
  (source "$envdir/ca.env"
   for g in "$@"; do
     (t=$(date +%s%N); "$KX_SERVICES/$g" start >"$envdir/$g.env" 2>"$envdir/$g.log" || true
      echo "$g $(( ($(date +%s%N) - t) / 1000000 )) ms" >"$envdir/$g.time") &
     echo $! >"$envdir/$g.start.pid"
   done
   wait)
  for g in "$@"; do
    if [ ! -s "$envdir/$g.env" ]; then
      echo "services: $g did not start:" >&2; cat "$envdir/$g.log" >&2; rc=1
    fi
  done
  echo "services: started in $(( ($(date +%s%N) - t0) / 1000000 )) ms ($(cat "$envdir"/*.time | paste -sd, | sed 's/,/, /g'))" >&2
  return $rc
}

# services_env ENVDIR: the environment of the servers of ENVDIR, for eval
services_env() { cat "$1"/*.env; }

# services_stop ENVDIR: stops the groups of ENVDIR (waiting for any still starting), then the CA,
# and removes ENVDIR
services_stop() {
  local envdir=$1 f g var pid n
  for f in "$envdir"/*.start.pid; do
    [ -e "$f" ] || continue
    pid=$(cat "$f")
    for ((n = 1200; n > 0; n--)); do pid_running "$pid" || break; sleep 0.1; done
  done
  for f in "$envdir"/*.env; do
    [ -e "$f" ] || continue
    g=$(basename "$f" .env)
    [ "$g" = ca ] && continue
    var=KX_TEST_${g^^}_DIR
    (source "$f" && [ -n "${!var:-}" ] && "$KX_SERVICES/$g" stop "${!var}") || true &
  done
  wait
  [ ! -s "$envdir/ca.env" ] || (source "$envdir/ca.env" && "$KX_SERVICES/ca" stop "$KX_TEST_CA_DIR") || true
  rm -rf "$envdir"
}
