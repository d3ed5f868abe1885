#!/usr/bin/env bash
# Requests per second of the RPC server against nginx on this machine, in one
# run: "/getinfo" and the JSON-RPC "getblockcount" over 16 keep-alive
# connections (wrk), each beside nginx serving a static JSON file of the same
# size. Both servers run one thread (nginx with one worker process) and bind
# 127.0.0.1 on free ports; nginx runs from a temporary folder with its own
# configuration. Installs nginx-light and wrk from the Debian archive when
# they are missing (services are not started by the install).
#   bash bench/rpc/nginx_compare.sh [seconds-per-run] [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
rounds=${2:-3}

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
missing=()
for p in nginx-light wrk curl python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  # The package would start nginx on port 80 of every interface; a policy
  # script keeps services from starting while the install runs.
  policy_added=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee /usr/sbin/policy-rc.d >/dev/null
    "${sudo[@]}" chmod +x /usr/sbin/policy-rc.d
    policy_added=1
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  [ "$policy_added" -eq 0 ] || "${sudo[@]}" rm -f /usr/sbin/policy-rc.d
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOVA_TESTS=OFF -DQOVA_BENCH=ON >/dev/null
cmake --build build/bench -j 6 --target rpc_bench_server >/dev/null

work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

build/bench/bench/rpc/rpc_bench_server >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 600); do
  grep -q '^READY ' "$work/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.out"; exit 1; }
  sleep 0.1
done
rpc_port=$(awk '/^READY /{print $2}' "$work/server.out")
[ -n "$rpc_port" ] || { echo "the RPC server did not start" >&2; exit 1; }

# The static files hold exactly what the RPC server answers.
blockcount_body='{"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]}'
mkdir -p "$work/www"
curl -s --noproxy '*' --max-time 10 "http://127.0.0.1:$rpc_port/getinfo" -o "$work/www/getinfo.json"
curl -s --noproxy '*' --max-time 10 -d "$blockcount_body" "http://127.0.0.1:$rpc_port/json_rpc" \
  -o "$work/www/blockcount.json"

nginx_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 100000000;
  keepalive_timeout 120s;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    default_type application/json;
  }
}
EOF
# Its worker runs as an unprivileged user when started as root.
chmod 755 "$work" "$work/www"
chmod 644 "$work/www/"*.json
nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s --noproxy '*' --max-time 1 "http://127.0.0.1:$nginx_port/getinfo.json" -o /dev/null && break
  sleep 0.1
done

cat >"$work/post.lua" <<EOF
wrk.method = "POST"
wrk.body = '$blockcount_body'
wrk.headers["Content-Type"] = "application/json"
EOF

# Requests per second of one wrk run: 2 threads, 16 connections.
rate() {
  wrk -t"${WRK_THREADS:-2}" -c16 -d"${seconds}s" "$@" | awk '/^Requests\/sec:/{print $2}'
}
median() { sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }

echo "sizes: getinfo $(stat -c %s "$work/www/getinfo.json") bytes, getblockcount $(stat -c %s "$work/www/blockcount.json") bytes"
: >"$work/results"
for round in $(seq "$rounds"); do
  # Interleaved, so that the machine's load weighs on both alike.
  echo "getinfo rpc $(rate "http://127.0.0.1:$rpc_port/getinfo")" >>"$work/results"
  echo "getinfo nginx $(rate "http://127.0.0.1:$nginx_port/getinfo.json")" >>"$work/results"
  echo "getblockcount rpc $(rate -s "$work/post.lua" "http://127.0.0.1:$rpc_port/json_rpc")" >>"$work/results"
  echo "getblockcount nginx $(rate "http://127.0.0.1:$nginx_port/blockcount.json")" >>"$work/results"
  echo "round $round done" >&2
done

for request in getinfo getblockcount; do
  rpc=$(awk -v r="$request" '$1 == r && $2 == "rpc" {print $3}' "$work/results" | median)
  ngx=$(awk -v r="$request" '$1 == r && $2 == "nginx" {print $3}' "$work/results" | median)
  ratio=$(awk -v a="$rpc" -v b="$ngx" 'BEGIN{printf "%.2f", a / b}')
  printf '%-14s rpc %10.0f req/s   nginx %10.0f req/s   ratio %s (median of %d runs of %ss)\n' \
    "$request" "$rpc" "$ngx" "$ratio" "$rounds" "$seconds"
done
