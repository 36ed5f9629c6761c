#!/usr/bin/env bash
# Static file serving: the runtime's application server beside nginx, same files, same run,
# same load generator (wrk) on loopback. Prints requests per second of both for 1 KiB, 64 KiB
# and 8 MiB files, with a new connection per request ("Connection: close") and with keep-alive,
# the ratios runtime/nginx, and the runtime's peak memory. Goals: with keep-alive at least 0.8
# for 1 KiB and 1.0 for 8 MiB; the runtime's peak resident memory under 64 MB.
#
#   bench/static_serving.sh            (after tools/setup --bench and tools/build)
#
# Environment: CORVANE (the runtime, default build/corvane), DURATION (seconds per wrk run,
# default 3), ROUNDS (runs per server, size and connection kind, interleaved; the median is
# reported, default 3), CONNECTIONS (wrk connections, default 8).
#
# The runtime runs in cloud mode (listening on every interface for the few seconds of the run)
# with the files in directory mode; nginx runs with one worker, sendfile on and no access log,
# from its own temporary prefix and configuration. Both are started and stopped here. With two
# or more processors the servers run on processor 0 and wrk on processor 1, so that the two
# never compete for one.
set -euo pipefail
cd "$(dirname "$0")/.."

corvane=${CORVANE:-build/corvane}
duration=${DURATION:-3}
rounds=${ROUNDS:-3}
connections=${CONNECTIONS:-8}
nginx=$(command -v nginx || echo /usr/sbin/nginx)

for tool in "$corvane" "$nginx" "$(command -v wrk || true)" "$(command -v curl || true)"; do
    if [ -z "$tool" ] || [ ! -x "$tool" ]; then
        echo "static_serving: needs build/corvane (tools/build), wrk, nginx and curl" \
             "(tools/setup --bench)" >&2
        exit 1
    fi
done
corvane=$(realpath "$corvane")

serverCpu=()
clientCpu=()
if [ "$(nproc)" -ge 2 ] && command -v taskset >/dev/null; then
    serverCpu=(taskset -c 0)
    clientCpu=(taskset -c 1)
fi

work=$(mktemp -d /tmp/corvane-static-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

freePort() {
    local port
    while :; do
        port=$((20000 + RANDOM % 20000))
        if [ "$port" != "${1:-}" ] && [ -z "$(ss -Hltn "sport = :$port")" ]; then
            echo "$port"
            return
        fi
    done
}

waitUntilServing() {
    for _ in $(seq 100); do
        if curl -sf -o /dev/null "$1"; then
            return 0
        fi
        sleep 0.1
    done
    echo "static_serving: nothing answers at $1" >&2
    exit 1
}

# Files: incompressible bytes, readable by nginx's unprivileged worker when run as root.
chmod 755 "$work"
mkdir -p "$work/app/www" "$work/nginx/logs"
sizes=(1k 64k 8m)
declare -A bytes=([1k]=1024 [64k]=65536 [8m]=8388608)
declare -A label=([1k]="1 KiB" [64k]="64 KiB" [8m]="8 MiB")
for size in "${sizes[@]}"; do
    head -c "${bytes[$size]}" /dev/urandom >"$work/app/www/$size.bin"
done
chmod -R a+rX "$work/app"

runtimePort=$(freePort)
nginxPort=$(freePort "$runtimePort")

cat >"$work/app/corvane.config.json" <<EOF
{"applicationId": "bench.static", "enableServer": true, "port": $runtimePort,
 "documentRoot": "/www/", "url": "/", "logging": {"enabled": false}}
EOF
"${serverCpu[@]}" "$corvane" --path="$work/app" --mode=cloud --res-mode=directory \
    >"$work/corvane.out" 2>&1 &
pids+=($!)

cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    keepalive_requests 1000000;
    default_type application/octet-stream;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$nginxPort;
        root $work/app/www;
    }
}
EOF
"${serverCpu[@]}" "$nginx" -p "$work/nginx" -e "$work/nginx/logs/error.log" \
    -c "$work/nginx/nginx.conf" >"$work/nginx.out" 2>&1 &
pids+=($!)

runtimeUrl=http://127.0.0.1:$runtimePort
nginxUrl=http://127.0.0.1:$nginxPort
waitUntilServing "$runtimeUrl/1k.bin"
waitUntilServing "$nginxUrl/1k.bin"
for size in "${sizes[@]}"; do
    for url in "$runtimeUrl" "$nginxUrl"; do
        if ! curl -sf "$url/$size.bin" | cmp -s - "$work/app/www/$size.bin"; then
            echo "static_serving: $url/$size.bin does not serve the file's bytes" >&2
            exit 1
        fi
    done
done

# Prints requests per second; fails on responses other than 2xx.
measure() {
    local out
    out=$("${clientCpu[@]}" wrk -t1 -c"$connections" -d"${duration}s" "${@:2}" "$1")
    if grep -q "Non-2xx" <<<"$out"; then
        echo "static_serving: wrk saw failed responses from $1:" >&2
        echo "$out" >&2
        exit 1
    fi
    awk '/^Requests\/sec:/ {printf "%.0f", $2}' <<<"$out"
}

median() {
    tr ' ' '\n' <<<"$*" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

ratio() {
    awk -v r="$1" -v n="$2" 'BEGIN {printf "%.2f", r / n}'
}

echo "wrk: 1 thread, $connections connections, ${duration} s per run, median of $rounds runs" \
     "(all runs in brackets)"
printf '%-8s %-11s %24s %24s %7s\n' "file" "connection" "runtime req/s" "nginx req/s" "ratio"
for size in "${sizes[@]}"; do
    for kind in close keep-alive; do
        header=()
        [ "$kind" = close ] && header=(-H "Connection: close")
        runtime=()
        reference=()
        for _ in $(seq "$rounds"); do
            runtime+=("$(measure "$runtimeUrl/$size.bin" "${header[@]}")")
            reference+=("$(measure "$nginxUrl/$size.bin" "${header[@]}")")
        done
        r=$(median "${runtime[@]}")
        n=$(median "${reference[@]}")
        printf '%-8s %-11s %24s %24s %7s\n' "${label[$size]}" "$kind" "$r [${runtime[*]}]" \
               "$n [${reference[*]}]" "$(ratio "$r" "$n")"
    done
done
# The peak over the whole run, the 8 MiB files included: every body is streamed from its file.
peak=$(awk '/^VmHWM:/ {print $2}' "/proc/${pids[0]}/status")
echo "runtime peak resident memory: $((peak / 1024)) MiB (goal: under 64 MB)"
