#!/usr/bin/env bash
# DNS path benchmark: our engine (q72_headless) beside dnsmasq and unbound,
# each single-threaded on the same core, each loaded with the shipped rule
# asset and forwarding to the same local upstream (dnsdist: DoH for ours,
# plain DNS for the peers), measured with dnsperf pinned to other cores.
# For the cache misses also a local forwarder that speaks DoH to the same
# upstream (dnsdist with an outgoing DoH backend, one core, no packet cache).
# Also: a fixed-reply UDP responder as the ceiling of the machine, resident
# memory, time from start to the first correct answer and the DoH pool's
# TLS handshake rate.
#
#   sudo bench/dns_bench.sh [--build-dir DIR] [--seconds N] [--repeat N]
#
# Builds a release tree (default build-rel) and then runs everything inside
# a fresh network and mount namespace of its own (lo up, the upstream's
# addresses on lo). Nothing leaves that namespace. Needs root and the
# packages of scripts/install-deps.sh.
#
# Cores (override with the environment): SERVER_CPU for the server under
# test, CLIENT_CPUS for dnsperf, UPSTREAM_CPUS for dnsdist.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
BUILD_DIR="$ROOT/build-rel"
SECONDS_PER_RUN=10
REPEAT=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) BUILD_DIR="$(realpath -m "$2")"; shift 2 ;;
    --seconds) SECONDS_PER_RUN="$2"; shift 2 ;;
    --repeat) REPEAT="$2"; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--seconds N] [--repeat N]" >&2; exit 2 ;;
  esac
done

if [ "${Q72_BENCH_INSIDE:-}" != "1" ]; then
  if [ "$(id -u)" != "0" ]; then echo "dns_bench: needs root (network namespace)" >&2; exit 1; fi
  for p in dnsperf dnsmasq unbound dnsdist kdig openssl taskset unshare ip cmake ninja; do
    command -v "$p" >/dev/null || { echo "dns_bench: $p missing; run scripts/install-deps.sh" >&2; exit 1; }
  done
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQ72_SANITIZE=OFF >/dev/null
  fi
  ninja -C "$BUILD_DIR" -j"${BENCH_BUILD_JOBS:-8}" ${BENCH_TARGETS:-q72_headless udp_ceiling first_answer q72_assets} >/dev/null
  export Q72_BENCH_INSIDE=1
  exec unshare --net --mount -- "$0" --build-dir "$BUILD_DIR" --seconds "$SECONDS_PER_RUN" --repeat "$REPEAT"
fi

# ---- inside the namespace ----------------------------------------------------

mount --make-rprivate /
ip link set lo up
# The engine's DNS guard only runs on a host whose stub resolver is
# 127.0.0.53; this mount table is ours alone.
echo "nameserver 127.0.0.53" > /tmp/q72-bench-resolv.conf.$$
mount --bind /tmp/q72-bench-resolv.conf.$$ /etc/resolv.conf
rm -f /tmp/q72-bench-resolv.conf.$$
NCPU="$(nproc)"
SERVER_CPU="${SERVER_CPU:-2}"
CLIENT_CPUS="${CLIENT_CPUS:-4-7}"
UPSTREAM_CPUS="${UPSTREAM_CPUS:-9-12}"
CLIENT_THREADS="${CLIENT_THREADS:-4}"
# The machine may be shared: at a real-time priority the server and dnsperf
# are not pushed off their cores by other work (BENCH_RT=0 turns it off).
RT=()
if [ "${BENCH_RT:-1}" != "0" ]; then RT=(chrt -f 10); fi
BIN="$BUILD_DIR/bin"
ASSET="$BIN/assets/adblock_rules.bin"
[ -f "$ASSET" ] || ASSET="$BUILD_DIR/assets/adblock_rules.bin"
[ -f "$ASSET" ] || { echo "dns_bench: no rule asset in $BUILD_DIR" >&2; exit 1; }
HEADLESS="$(find "$BUILD_DIR" -name q72_headless -type f -perm -u+x | head -1)"
CEILING="$(find "$BUILD_DIR" -name udp_ceiling -type f -perm -u+x | head -1)"
FIRST="$(find "$BUILD_DIR" -name first_answer -type f -perm -u+x | head -1)"

WORK="$(mktemp -d /tmp/q72-dns-bench.XXXXXX)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  sleep 0.3
  for p in "${PIDS[@]:-}"; do [ -n "$p" ] && kill -9 "$p" 2>/dev/null || true; done
  # BENCH_KEEP=1 keeps dnsperf's own outputs for a look afterwards.
  if [ "${BENCH_KEEP:-0}" = "1" ]; then echo "# raw outputs kept in $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

LISTEN=127.0.0.1
PORT=5354
UPSTREAM_IP=1.1.1.1
# Every resolver address of the engine's DNS profiles.
RESOLVER_IPS=(1.1.1.1 9.9.9.9 1.0.0.1 149.112.112.112 1.1.1.2 1.0.0.2 1.1.1.3 1.0.0.3)
for ip in "${RESOLVER_IPS[@]}"; do ip addr add "$ip/32" dev lo; done

log() { echo "# $*" >&2; }

# ---- names -------------------------------------------------------------------

zcat "$ASSET" | grep -v '^#' | grep -v '^$' > "$WORK/blocklist.txt"
LIST_COUNT="$(wc -l < "$WORK/blocklist.txt")"
# Blocked: half listed names as they are, half one or two labels below them.
shuf -n 20000 --random-source=<(yes) "$WORK/blocklist.txt" |
  awk '{ r = NR % 4; if (r == 0 || r == 1) print $0 " A"; else if (r == 2) print "ads." $0 " A"; else print "x1.cdn." $0 " AAAA" }' \
  > "$WORK/q_blocked.txt"
FIRST_BLOCKED="$(head -1 "$WORK/blocklist.txt")"
# Cache hits: a small allowed set, asked once before the run.
for i in $(seq 1 100); do echo "www$i.allowed-bench.net A"; done > "$WORK/q_hits.txt"
# Misses: names nobody asked before (a fresh label per server and run).
miss_file() {  # tag count
  awk -v t="$1" -v n="$2" 'BEGIN { for (i = 1; i <= n; i++) printf "m%d.%s.miss-bench.net A\n", i, t }' \
    > "$WORK/q_miss_$1.txt"
  echo "$WORK/q_miss_$1.txt"
}

# ---- certificates and the upstream -------------------------------------------

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Q72 Bench CA" \
  -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
cat > "$WORK/leaf.cnf" <<EOF
[req]
distinguished_name = dn
prompt = no
[dn]
CN = bench upstream
[v3_leaf]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $(printf 'IP:%s,' "${RESOLVER_IPS[@]}" | sed 's/,$//')
EOF
openssl req -new -config "$WORK/leaf.cnf" -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$WORK/leaf.key" -out "$WORK/leaf.csr" 2>/dev/null
openssl x509 -req -in "$WORK/leaf.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -set_serial 0x1234 -days 2 \
  -extfile "$WORK/leaf.cnf" -extensions v3_leaf -out "$WORK/leaf.pem" 2>/dev/null

cat > "$WORK/dnsdist.conf" <<EOF
setSecurityPollSuffix('')
setACL({'0.0.0.0/0'})
setLocal('$UPSTREAM_IP:53')
$(for ip in "${RESOLVER_IPS[@]}"; do echo "addDOHLocal('$ip:443', '$WORK/leaf.pem', '$WORK/leaf.key', '/dns-query')"; done)
controlSocket('127.0.0.1:5199')
setKey('$(openssl rand -base64 32)')
addAction(AllRule(), SpoofAction({'93.184.216.34', '2606:2800:220:1:248:1893:25c8:1946'}, {ttl=300}))
EOF
taskset -c "$UPSTREAM_CPUS" dnsdist --supervised --disable-syslog -C "$WORK/dnsdist.conf" > "$WORK/dnsdist.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do kdig +time=1 +retry=0 @"$UPSTREAM_IP" probe.test A >/dev/null 2>&1 && break; sleep 0.1; done

# The DoH forwarder peer: plain DNS in, DoH (HTTP/2 over verified TLS) out
# to the same upstream ours uses; no packet cache.
cat > "$WORK/dohfwd.conf" <<EOF
setSecurityPollSuffix('')
setACL({'127.0.0.0/8'})
setLocal('$LISTEN:$PORT')
newServer({address='$UPSTREAM_IP:443', tls='openssl', subjectAddr='$UPSTREAM_IP', dohPath='/dns-query', validateCertificates=true, caStore='$WORK/ca.pem'})
EOF

doh_counter() {  # column name of showDOHFrontends(), summed
  dnsdist -C "$WORK/dnsdist.conf" -c -e 'showDOHFrontends()' 2>/dev/null | awk -v col="$1" '
    $1 == "#" && $2 == "Address" { for (i = 1; i <= NF; i++) h[i] = $i; next }
    $1 ~ /^[0-9]+$/ { for (i = 1; i <= NF; i++) if (h[i] == col) s += $i }
    END { print s + 0 }'
}

# ---- the servers -------------------------------------------------------------

awk '{ print "address=/" $0 "/#" }' "$WORK/blocklist.txt" > "$WORK/dnsmasq-block.conf"
cat > "$WORK/dnsmasq.conf" <<EOF
port=$PORT
listen-address=$LISTEN
bind-interfaces
no-resolv
no-hosts
user=root
pid-file=
server=$UPSTREAM_IP
cache-size=4096
conf-file=$WORK/dnsmasq-block.conf
EOF

awk '{ print "local-zone: \"" $0 ".\" always_null" }' "$WORK/blocklist.txt" > "$WORK/unbound-block.conf"
cat > "$WORK/unbound.conf" <<EOF
server:
  num-threads: 1
  interface: $LISTEN@$PORT
  port: $PORT
  do-daemonize: no
  username: ""
  chroot: ""
  directory: "$WORK"
  pidfile: ""
  use-syslog: no
  logfile: ""
  verbosity: 0
  access-control: 127.0.0.0/8 allow
  do-not-query-localhost: no
  module-config: "iterator"
  include: "$WORK/unbound-block.conf"
forward-zone:
  name: "."
  forward-addr: $UPSTREAM_IP@53
EOF

mkdir -p "$WORK/home"
server_argv() {
  case "$1" in
    ours) echo env HOME="$WORK/home" SSL_CERT_FILE="$WORK/ca.pem" "$HEADLESS" --config-dir "$WORK/home/q72" ;;
    dnsmasq) echo dnsmasq -k -C "$WORK/dnsmasq.conf" ;;
    unbound) echo unbound -d -c "$WORK/unbound.conf" ;;
    dohfwd) echo dnsdist --supervised --disable-syslog -C "$WORK/dohfwd.conf" ;;
    ceiling) echo "$CEILING" "$LISTEN" "$PORT" ;;
  esac
}

SERVER_PID=""
start_server() {
  rm -rf "$WORK/home/q72"
  # shellcheck disable=SC2046
  taskset -c "$SERVER_CPU" "${RT[@]}" $(server_argv "$1") > "$WORK/$1.log" 2>&1 &
  SERVER_PID=$!
  PIDS+=("$SERVER_PID")
  for _ in $(seq 300); do
    if kdig +time=1 +retry=0 -p "$PORT" @"$LISTEN" "$FIRST_BLOCKED" A 2>/dev/null | grep -q 'status:'; then return 0; fi
    sleep 0.05
  done
  echo "dns_bench: $1 did not answer; its output:" >&2
  cat "$WORK/$1.log" >&2
  return 1
}
stop_server() {
  [ -n "$SERVER_PID" ] || return 0
  # The whole group: env and taskset exec, but keep to the one PID we started.
  kill "$SERVER_PID" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=""
}
rss_mb() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$SERVER_PID/status"; }

# dnsperf; prints "qps lost sent servfail avg_ms" on one line.
perf() {  # name file mode extra...
  local name="$1" file="$2" mode="$3"; shift 3
  local out="$WORK/perf_${name}.txt"
  # dnsperf's TCP mode can spin for good once a server has closed one of its
  # connections; such a run is cut off (and shows 0 qps).
  timeout -k 5 "$((SECONDS_PER_RUN * 4 + 30))" taskset -c "$CLIENT_CPUS" "${RT[@]}" \
    dnsperf -s "$LISTEN" -p "$PORT" -m "$mode" -d "$file" -T "$CLIENT_THREADS" \
    -t 2 "$@" > "$out" 2>&1 || true
  awk '/Queries sent:/ { s = $3 } /Queries lost:/ { l = $3 } /Queries per second:/ { q = $4 }
       /Response codes:/ { if (match($0, /SERVFAIL [0-9]+/)) f = substr($0, RSTART + 9, RLENGTH - 9) }
       /Average Latency/ { a = $4 }
       END { printf "%.0f %d %d %d %.3f\n", q, l, s, f, a * 1000 }' "$out"
}
# Fixed rate with per-query latencies; prints "p50_us p99_us lost sent".
perf_latency() {  # name file mode rate
  local name="$1" file="$2" mode="$3" rate="$4"
  local out="$WORK/lat_${name}.txt"
  local passes
  passes="$(awk -v r="$rate" -v l="$(wc -l < "$file")" 'BEGIN { p = int(r * 5 / l + 0.5); print (p < 1 ? 1 : p) }')"
  taskset -c "$CLIENT_CPUS" "${RT[@]}" dnsperf -s "$LISTEN" -p "$PORT" -m "$mode" -d "$file" -T "${LATENCY_THREADS:-2}" -c 8 \
    -t 2 -Q "$rate" -n "$passes" -v > "$out" 2>&1 || true
  local lost sent
  lost="$(awk '/Queries lost:/ { print $3 }' "$out")"
  sent="$(awk '/Queries sent:/ { print $3 }' "$out")"
  awk '$1 == ">" { print $NF * 1000000 }' "$out" | sort -n | awk -v lost="${lost:-0}" -v sent="${sent:-0}" '
    { v[NR] = $1 } END {
      if (NR == 0) { print "- - " lost " " sent; exit }
      i50 = int(NR * 0.50); if (i50 < 1) i50 = 1; i99 = int(NR * 0.99); if (i99 < 1) i99 = 1
      printf "%.0f %.0f %s %s\n", v[i50], v[i99], lost, sent }'
}

RESULTS="$WORK/results.tsv"
: > "$RESULTS"
put() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >> "$RESULTS"; }  # server key value

# A saturating run of a fixed number of queries (so that every query left is
# really lost, not merely still in flight when a time limit strikes): a short
# probe gives the rate, the run then asks rate x seconds queries.
sat() {  # name file mode clients outstanding
  local name="$1" file="$2" mode="$3" c="$4" q="$5" rate lines passes
  rate="$(perf "${name}_probe" "$file" "$mode" -c "$c" -q "$q" -l 2 | awk '{ print $1 }')"
  lines="$(wc -l < "$file")"
  passes="$(awk -v r="$rate" -v s="$SECONDS_PER_RUN" -v l="$lines" 'BEGIN { p = int(r * s / l + 0.5); print (p < 1 ? 1 : p) }')"
  perf "$name" "$file" "$mode" -c "$c" -q "$q" -n "$passes"
}
# Misses: a file of fresh names as long as the probe says the run needs.
sat_miss() {  # name clients outstanding
  local name="$1" c="$2" q="$3" rate f
  f="$(miss_file "${name}_probe" 400000)"
  rate="$(perf "${name}_probe" "$f" udp -c "$c" -q "$q" -n 1 -l 2 | awk '{ print $1 }')"
  f="$(miss_file "$name" "$(awk -v r="$rate" -v s="$SECONDS_PER_RUN" 'BEGIN { n = int(r * s); print (n < 1000 ? 1000 : n) }')")"
  perf "$name" "$f" udp -c "$c" -q "$q" -n 1
}
warm_hits() {
  taskset -c "$CLIENT_CPUS" "${RT[@]}" dnsperf -s "$LISTEN" -p "$PORT" -d "$WORK/q_hits.txt" -n 2 -Q 1000 >/dev/null 2>&1 || true
}

run_udp_cases() {  # server
  local s="$1" r
  for rep in $(seq "$REPEAT"); do
    r="$(sat "${s}_blocked_$rep" "$WORK/q_blocked.txt" udp 32 1000)"; put "$s" "blocked#$rep" "$r"
    warm_hits
    r="$(sat "${s}_hits_$rep" "$WORK/q_hits.txt" udp 32 1000)"; put "$s" "hits#$rep" "$r"
  done
}

# Cache misses. Ours and the DoH forwarder also at 1,000/s and 5,000/s, with
# the upstream's count of new TLS connections per DoH answer.
run_miss_cases() {  # server
  local s="$1" r f c0 q0 c1 q1
  local doh=0
  if [ "$s" = ours ] || [ "$s" = dohfwd ]; then doh=1; fi
  if [ "$doh" = 1 ]; then
    c0="$(doh_counter HTTP)"; q0="$(doh_counter Valid)"
    f="$(miss_file "${s}1k" 10000)"
    r="$(perf "${s}_miss1k" "$f" udp -c 8 -q 200 -Q 1000 -n 1)"; put "$s" miss_1k "$r"
    c1="$(doh_counter HTTP)"; q1="$(doh_counter Valid)"
    put "$s" miss_1k_tls "$((c1 - c0)) $((q1 - q0))"
    c0="$c1"; q0="$q1"
    f="$(miss_file "${s}5k" 50000)"
    r="$(perf "${s}_miss5k" "$f" udp -c 8 -q 500 -Q 5000 -n 1)"; put "$s" miss_5k "$r"
    c1="$(doh_counter HTTP)"; q1="$(doh_counter Valid)"
    put "$s" miss_5k_tls "$((c1 - c0)) $((q1 - q0))"
    c0="$c1"; q0="$q1"
  fi
  r="$(sat_miss "${s}_miss" 16 500)"; put "$s" miss "$r"
  if [ "$doh" = 1 ]; then
    c1="$(doh_counter HTTP)"; q1="$(doh_counter Valid)"
    put "$s" miss_tls "$((c1 - c0)) $((q1 - q0))"
  fi
  # Again: the cache is full from the start now.
  r="$(sat_miss "${s}_miss_full" 16 500)"; put "$s" miss_full "$r"
}

bench_server() {  # server
  local s="$1" r f
  log "$s: start"
  start_server "$s"
  sleep 1
  put "$s" rss_loaded "$(rss_mb)"
  if [ "$s" = dohfwd ]; then
    run_miss_cases "$s"
    stop_server
    return 0
  fi
  if [ "$s" = ours ]; then
    if ! kdig -p "$PORT" @"$LISTEN" "$FIRST_BLOCKED" A +short | grep -qx '0.0.0.0'; then
      echo "dns_bench: ours does not block $FIRST_BLOCKED (protection off?); its output:" >&2
      cat "$WORK/ours.log" >&2
    fi
  fi
  run_udp_cases "$s"
  warm_hits
  r="$(perf_latency "${s}_blocked" "$WORK/q_blocked.txt" udp 50000)"; put "$s" lat_blocked "$r"
  r="$(perf_latency "${s}_hits" "$WORK/q_hits.txt" udp 50000)"; put "$s" lat_hits "$r"
  if [ "$s" != ceiling ]; then
    r="$(sat "${s}_tcp" "$WORK/q_hits.txt" tcp 16 64)"; put "$s" tcp "$r"
    r="$(sat "${s}_tcp_blocked" "$WORK/q_blocked.txt" tcp 16 64)"; put "$s" tcp_blocked "$r"
    run_miss_cases "$s"
  fi
  put "$s" rss_after "$(rss_mb)"
  stop_server
}

SERVERS="${SERVERS:-ceiling dnsmasq unbound dohfwd ours}"
has() { case " $SERVERS " in *" $1 "*) return 0 ;; esac; return 1; }
for s in $SERVERS; do bench_server "$s"; done

# Ours at the best peer's saturating rate: nothing may be lost there.
for k in blocked hits; do
  has ours || break
  best="$(awk -F'\t' -v k="$k#1" '($1 == "dnsmasq" || $1 == "unbound") && $2 == k { split($3, a, " "); if (a[1] > m) m = a[1] } END { print m + 0 }' "$RESULTS")"
  start_server ours
  warm_hits
  passes="$(awk -v r="$best" -v s="$SECONDS_PER_RUN" -v l="$(wc -l < "$WORK/q_$k.txt")" 'BEGIN { p = int(r * s / l + 0.5); print (p < 1 ? 1 : p) }')"
  r="$(perf "ours_at_peer_$k" "$WORK/q_$k.txt" udp -c 32 -q 1000 -Q "$best" -n "$passes")"
  put ours "at_peer_$k" "$best $r"
  stop_server
done

# Start to first correct answer (median of 5).
for s in dnsmasq unbound ours; do
  has "$s" || continue
  ts=()
  for _ in 1 2 3 4 5; do
    rm -rf "$WORK/home/q72"
    # shellcheck disable=SC2046
    ts+=("$(taskset -c "$SERVER_CPU" "${RT[@]}" "$FIRST" "$LISTEN" "$PORT" "$FIRST_BLOCKED" 0.0.0.0 20000 -- $(server_argv "$s") 2>/dev/null | tail -1)")
    sleep 0.3
  done
  put "$s" first_answer "$(printf '%s\n' "${ts[@]}" | sort -n | sed -n 3p) ($(echo "${ts[*]}"))"
done

# ---- report --------------------------------------------------------------------

get() { awk -F'\t' -v s="$1" -v k="$2" '$1 == s && $2 == k { print $3 }' "$RESULTS"; }
field() { echo "$1" | awk -v i="$2" '{ print $i }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "") printf "%.2f", a / b; else printf "-" }'; }

echo "DNS path benchmark: $(date -u '+%F %T') UTC"
echo "machine: nproc $NCPU, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "real-time priority: ${RT[*]:-none}; server cpu $SERVER_CPU, dnsperf cpus $CLIENT_CPUS ($CLIENT_THREADS threads), dnsdist cpus $UPSTREAM_CPUS, $SECONDS_PER_RUN s per run"
echo "block list: $LIST_COUNT names of the shipped rule asset"
echo
printf '%-22s %10s %10s %10s %10s %9s %9s\n' case ceiling dnsmasq unbound ours ours/dnsm ours/unb
row() {  # label key
  local c d u o
  c="$(field "$(get ceiling "$2")" 1)"; d="$(field "$(get dnsmasq "$2")" 1)"
  u="$(field "$(get unbound "$2")" 1)"; o="$(field "$(get ours "$2")" 1)"
  printf '%-22s %10s %10s %10s %10s %9s %9s\n' "$1" "${c:--}" "${d:--}" "${u:--}" "${o:--}" "$(ratio "$o" "$d")" "$(ratio "$o" "$u")"
}
lost_row() {
  local d u o c
  c="$(field "$(get ceiling "$2")" 2)"; d="$(field "$(get dnsmasq "$2")" 2)"
  u="$(field "$(get unbound "$2")" 2)"; o="$(field "$(get ours "$2")" 2)"
  printf '%-22s %10s %10s %10s %10s\n' "$1" "${c:--}" "${d:--}" "${u:--}" "${o:--}"
}
for rep in $(seq "$REPEAT"); do
  row "blocked qps #$rep" "blocked#$rep"; lost_row "  lost" "blocked#$rep"
  row "cache-hit qps #$rep" "hits#$rep"; lost_row "  lost" "hits#$rep"
done
row "TCP hit qps" tcp; lost_row "  lost" tcp
row "TCP blocked qps" tcp_blocked; lost_row "  lost" tcp_blocked
echo
printf '%-22s %10s %10s %10s %10s %11s\n' "cache misses" dnsmasq unbound dohfwd ours ours/dohfwd
miss_row() {  # label key field
  local d u f o
  d="$(field "$(get dnsmasq "$2")" "$3")"; u="$(field "$(get unbound "$2")" "$3")"
  f="$(field "$(get dohfwd "$2")" "$3")"; o="$(field "$(get ours "$2")" "$3")"
  printf '%-22s %10s %10s %10s %10s %11s\n' "$1" "${d:--}" "${u:--}" "${f:--}" "${o:--}" "$( [ "$3" = 1 ] && ratio "$o" "$f" || echo -)"
}
miss_row "miss qps" miss 1; miss_row "  lost" miss 2
miss_row "miss qps, cache full" miss_full 1; miss_row "  lost" miss_full 2
echo "(misses: ours and dohfwd over DoH to dnsdist, dnsmasq and unbound over plain DNS to the same dnsdist)"
echo
printf '%-22s %10s %10s %10s %10s\n' "at 50,000 qps" ceiling dnsmasq unbound ours
for k in blocked hits; do
  for i in 1 2; do
    lbl=$([ $i = 1 ] && echo "p50 µs" || echo "p99 µs")
    printf '%-22s %10s %10s %10s %10s\n' "$k $lbl" "$(field "$(get ceiling lat_$k)" $i)" "$(field "$(get dnsmasq lat_$k)" $i)" \
      "$(field "$(get unbound lat_$k)" $i)" "$(field "$(get ours lat_$k)" $i)"
  done
  printf '%-22s %10s %10s %10s %10s\n' "$k lost/sent" "$(get ceiling lat_$k | awk '{print $3"/"$4}')" \
    "$(get dnsmasq lat_$k | awk '{print $3"/"$4}')" "$(get unbound lat_$k | awk '{print $3"/"$4}')" "$(get ours lat_$k | awk '{print $3"/"$4}')"
done
echo
printf '%-22s %10s %10s %10s\n' "memory (MB RSS)" dnsmasq unbound ours
printf '%-22s %10s %10s %10s\n' "list loaded" "$(get dnsmasq rss_loaded)" "$(get unbound rss_loaded)" "$(get ours rss_loaded)"
printf '%-22s %10s %10s %10s\n' "after the runs" "$(get dnsmasq rss_after)" "$(get unbound rss_after)" "$(get ours rss_after)"
echo
echo "start to first correct answer, ms (median of 5, all five in brackets):"
for s in dnsmasq unbound ours; do printf '  %-8s %s\n' "$s" "$(get "$s" first_answer)"; done
echo
echo "ours at the best peer's saturating rate (rate qps lost sent servfail avg_ms):"
for k in blocked hits; do printf '  %-8s %s\n' "$k" "$(get ours "at_peer_$k")"; done
echo
echo "DoH misses (qps lost sent servfail avg_ms; new TLS connections / DoH answers):"
tls_share() { echo "$1" | awk '{ if ($2 > 0) printf "%.2f", 100 * $1 / $2; else print "-" }'; }
for s in dohfwd ours; do
  has "$s" || continue
  m1="$(get "$s" miss_1k_tls)"; m5="$(get "$s" miss_5k_tls)"; ms="$(get "$s" miss_tls)"
  echo "  $s"
  printf '    1,000/s   %s; %s (%s %%)\n' "$(get "$s" miss_1k)" "$m1" "$(tls_share "$m1")"
  printf '    5,000/s   %s; %s (%s %%)\n' "$(get "$s" miss_5k)" "$m5" "$(tls_share "$m5")"
  printf '    saturated %s; %s (%s handshakes/s)\n' "$(get "$s" miss)" "$ms" "$(echo "$ms" | awk -v t="$SECONDS_PER_RUN" '{ printf "%.0f", $1 / t }')"
done
