# Functions for throw-away PostgreSQL 15 and MariaDB 10.11 servers on 127.0.0.1 with private
# data folders and sockets, and a private unixODBC configuration. Source it (bash). Touches
# nothing in /etc. PostgreSQL refuses to run as root, so as root its programs run as the user
# postgres; MariaDB started as root drops to the user mysql.
PGBIN=/usr/lib/postgresql/15/bin
RUNUSER=/usr/sbin/runuser
MARIADBD=/usr/sbin/mariadbd
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

as_pg() {  # runs a PostgreSQL server program as postgres when we are root
  if [ "$(id -u)" -eq 0 ]; then "$RUNUSER" -u postgres -- "$@"; else "$@"; fi
}

# pg_start DIR PORT [MAX_PREPARED_XACTS=10]: initdb on the first call, then start.
pg_start() {
  local dir=$1 port=$2 mpx=${3:-10}
  if [ ! -d "$dir/data" ]; then
    mkdir -p "$dir/sock"
    [ "$(id -u)" -ne 0 ] || chown -R postgres:postgres "$dir"
    chmod 755 "$dir"
    (cd "$dir" && as_pg "$PGBIN/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C.UTF-8 \
        --auth-local=trust --auth-host=scram-sha-256 --no-sync) >"$dir/initdb.log" 2>&1 \
      || { cat "$dir/initdb.log" >&2; return 1; }
  fi
  (cd "$dir" && as_pg "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start -o \
      "-c port=$port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir/sock \
       -c max_prepared_transactions=$mpx -c max_connections=200 -c fsync=off \
       -c synchronous_commit=off -c full_page_writes=off") >/dev/null \
    || { cat "$dir/server.log" >&2; return 1; }
}
pg_psql_su() { local dir=$1 port=$2; shift 2; psql -X -q -v ON_ERROR_STOP=1 -h "$dir/sock" -p "$port" -U postgres -d postgres "$@"; }
pg_stop() {
  local dir=$1
  [ -f "$dir/data/postmaster.pid" ] || return 0
  (cd "$dir" && as_pg "$PGBIN/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop) >/dev/null
}

# my_start DIR PORT: mariadb-install-db on the first call, then start.
my_start() {
  local dir=$1 port=$2 pid user=()
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown mysql:mysql "$dir"; user=(--user=mysql); fi
  chmod 755 "$dir"
  # --no-defaults must come first: /etc/mysql would otherwise apply.
  local opts=(--no-defaults --datadir="$dir/data" --socket="$dir/mysqld.sock" --port="$port"
      --bind-address=127.0.0.1 --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log"
      --skip-name-resolve --skip-log-bin --innodb-buffer-pool-size=128M --innodb-log-file-size=16M
      --innodb-flush-log-at-trx-commit=2 --max-connections=200)
  if [ ! -d "$dir/data" ]; then
    (cd /tmp && mariadb-install-db --no-defaults --datadir="$dir/data" "${user[@]}" --skip-test-db \
        --skip-name-resolve --innodb-log-file-size=16M) >"$dir/install-db.log" 2>&1 \
      || { cat "$dir/install-db.log" >&2; return 1; }
  fi
  "$MARIADBD" "${opts[@]}" "${user[@]}" </dev/null >"$dir/mariadbd.out" 2>&1 &
  pid=$!; echo "$pid" >"$dir/mariadbd.launch.pid"
  for _ in $(seq 1 300); do
    mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$dir/mariadbd.out" "$dir/error.log" >&2 2>/dev/null; return 1; }
    sleep 0.1
  done
  echo "mariadbd not ready after 30 s" >&2; return 1
}
# root of the server, or the user who installed it when not root (unix_socket accounts)
my_root() { local dir=$1; shift; mariadb --no-defaults --socket="$dir/mysqld.sock" -u"$(id -un)" "$@"; }
my_stop() {
  local dir=$1 pid
  pid=$(cat "$dir/mariadbd.launch.pid" 2>/dev/null) || return 0
  # only our own mariadbd: process ids get reused
  if tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q -- "--datadir=$dir/data "; then
    kill -TERM "$pid"
    wait_pid_gone "$pid" 60 || { echo "mariadbd $pid did not stop" >&2; return 1; }
  fi
  rm -f "$dir/mariadbd.launch.pid"
}

# odbc_setup DIR: DIR/odbcinst.ini with the drivers PG, MariaDB and SQLite3.
odbc_setup() {
  local dir=$1 lib=/usr/lib/x86_64-linux-gnu/odbc
  [ -e "$lib/psqlodbcw.so" ] || lib=$(dirname "$(dpkg -L odbc-postgresql | grep '/psqlodbcw\.so$')")
  mkdir -p "$dir"
  cat >"$dir/odbcinst.ini" <<INI
[PG]
Description = PostgreSQL Unicode (odbc-postgresql)
Driver      = $lib/psqlodbcw.so

[MariaDB]
Description = MariaDB Connector/ODBC (odbc-mariadb)
Driver      = $lib/libmaodbc.so

[SQLite3]
Description = SQLite3 (libsqliteodbc)
Driver      = $lib/libsqlite3odbc.so
INI
  : >"$dir/odbc.ini"
}
