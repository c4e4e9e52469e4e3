#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the line tests and the line benchmark, reached only
# through a Unix socket in its own folder (no TCP port, so clusters never collide).
#
#   scripts/pg_temp_cluster.sh start DIR    creates and starts the cluster in DIR and prints
#                                           its libpq connection string
#   scripts/pg_temp_cluster.sh restart DIR  stops it at once (as a crash would) and starts it
#   scripts/pg_temp_cluster.sh stop DIR     stops it and removes DIR
#
# The server refuses to run as root: called as root, it runs as the user "postgres".
set -euo pipefail
cmd=${1:?start, restart or stop}
dir=${2:?cluster folder}
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "PostgreSQL server programs not found (install the postgresql package)" >&2
  exit 1
fi
as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
start_server() {
  as_server "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-k $dir -p 5432 -c listen_addresses='' -c fsync=off -c max_connections=100" start >/dev/null
}
case $cmd in
  start)
    mkdir -p "$dir"
    [ "$(id -u)" -ne 0 ] || chown postgres "$dir"
    if ! as_server "$bindir/initdb" -D "$dir/data" -A trust -U stampline_test --no-sync >"$dir/initdb.log" 2>&1; then
      cat "$dir/initdb.log" >&2
      exit 1
    fi
    if ! start_server; then
      cat "$dir/server.log" >&2 || true
      exit 1
    fi
    echo "host=$dir port=5432 user=stampline_test dbname=postgres"
    ;;
  restart)
    as_server "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null
    start_server
    ;;
  stop)
    as_server "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  *)
    echo "unknown command $cmd" >&2
    exit 64
    ;;
esac
