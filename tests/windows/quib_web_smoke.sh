#!/usr/bin/env bash
# Smoke test of quib-web.exe under Wine: starts it on a free port with a fixed token, fetches
# "/" and one command over HTTP from the host (bash's /dev/tcp, one request per connection), and
# checks both answers. Usage: quib_web_smoke.sh QUIB-WEB.EXE
set -euo pipefail
exe="$1"
token="prueba-de-humo-0123456789"
out="$(mktemp)"
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$out"' EXIT

QUIB_WEB_TOKEN="$token" wine "$exe" --port 0 >"$out" 2>&1 &
pid=$!
port=""
for _ in $(seq 1 600); do
  port="$(sed -n 's|^quib-web: http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$out" | head -1)"
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "quib-web.exe ended early:"; cat "$out"; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "quib-web.exe printed no address:"; cat "$out"; exit 1; }

# One HTTP/1.1 request with "Connection: close"; the whole answer on standard output.
request() {
  local method="$1" path="$2" body="${3:-}"
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  {
    printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n' "$method" "$path" "$port"
    if [ -n "$body" ]; then
      printf 'X-Quib-Token: %s\r\nContent-Type: application/json\r\nContent-Length: %s\r\n' \
        "$token" "${#body}"
    fi
    printf '\r\n%s' "$body"
  } >&3
  timeout 30 cat <&3
  exec 3<&-
}

page="$(request GET /)"
echo "$page" | head -1 | grep -q '^HTTP/1.1 200' || { echo "GET / failed:"; echo "$page" | head -5; exit 1; }
echo "$page" | grep -q '<div id="root"></div>' || { echo "GET / is not the interface"; exit 1; }
reply="$(request POST /ipc/invoke '{"cmd":"app_info","args":{}}')"
echo "$reply" | head -1 | grep -q '^HTTP/1.1 200' || { echo "app_info failed:"; echo "$reply"; exit 1; }
echo "$reply" | grep -q '"ok"' || { echo "app_info gave no reply:"; echo "$reply"; exit 1; }
echo "quib-web.exe answered / and app_info on port $port"
