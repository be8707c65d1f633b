#!/usr/bin/env bash
# Installs what the collector needs, builds it and runs it.
# Arguments are passed to the program (e.g. --app-dir DIR).
#
# ./scripts/run.sh --demo [ARGS]: a trial run with nothing to set up. It
# starts the buffer device simulator, the PABX feed and the platform test
# server on 127.0.0.1, configures a collector in a throwaway application
# folder for them and runs it, so that call records flow into uploads. When
# the collector ends, everything the demo started is stopped.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

DEMO=0
if [ "${1:-}" = "--demo" ]; then
  DEMO=1
  shift
fi

if [ "$DEMO" -eq 1 ]; then
  install_packages "${BUILD_PACKAGES[@]}" python3
  build tevrin-cloud-parser qxd-simulator pabx-feed
else
  install_packages "${BUILD_PACKAGES[@]}"
  build
fi

PROGRAM="$BUILD_DIR/bin/tevrin-cloud-parser"
HEADLESS=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "== no display: starting the collector headless (no window; status and messages go to this log)"
  HEADLESS=(--headless)
fi

if [ "$DEMO" -eq 0 ]; then
  echo "== starting $PROGRAM"
  exec "$PROGRAM" "${HEADLESS[@]}" "$@"
fi

# ---- the demo -----------------------------------------------------------------
APP_DIR="$(mktemp -d "${TMPDIR:-/tmp}/tevrin-demo.XXXXXX")"
PIDS=()
stop_all() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  PIDS=()
}
trap 'stop_all' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts a tool in the background with its output in $APP_DIR/<name>.out and
# waits for its "READY <port>" line; the port goes to the variable named $1.
start_tool() {
  local var="$1" name="$2"
  shift 2
  "$@" >"$APP_DIR/$name.out" 2>&1 &
  PIDS+=("$!")
  local port=""
  for _ in $(seq 1 100); do
    port="$(sed -n 's/^READY \([0-9][0-9]*\)$/\1/p' "$APP_DIR/$name.out" | head -n 1)"
    [ -n "$port" ] && break
    kill -0 "$!" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "demo: $name did not start:" >&2
    cat "$APP_DIR/$name.out" >&2
    exit 1
  fi
  printf -v "$var" '%s' "$port"
  echo "== $name listening on 127.0.0.1:$port"
}

# Makes the collector's database (a first start) and stores the demo's settings.
configure_demo() {
  "$PROGRAM" --app-dir "$APP_DIR" --headless >"$APP_DIR/first-start.log" 2>&1 &
  local first=$!
  for _ in $(seq 1 100); do
    grep -q 'Application Started\|caption:' "$APP_DIR/first-start.log" 2>/dev/null && break
    kill -0 "$first" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$first" 2>/dev/null || true
  wait "$first" 2>/dev/null || true
  "$PROGRAM" --app-dir "$APP_DIR" config set \
    platform.enabled=yes platform.device-id=DEMO "platform.url=http://127.0.0.1:$PLATFORM_PORT/post.php" \
    platform.batch-size=10 \
    device.link=tcp device.address=127.0.0.1 "device.port=$DEVICE_PORT" \
    pabx.enabled=yes pabx.mode=client pabx.address=127.0.0.1 "pabx.port=$PABX_PORT"
}

echo "== demo application folder: $APP_DIR"
start_tool PLATFORM_PORT platform-server python3 "$ROOT/tools/platform-server/platform_server.py" \
  --host 127.0.0.1 --port 0 --save-dir "$APP_DIR/platform-received"
start_tool DEVICE_PORT qxd-simulator "$BUILD_DIR/bin/qxd-simulator" --listen 127.0.0.1 --port 0 --generate 200
start_tool PABX_PORT pabx-feed "$BUILD_DIR/bin/pabx-feed" --port 0 --count 100000 --rate 1

echo "== configuring the collector"
configure_demo
echo "== the platform test server saves each received upload in $APP_DIR/platform-received"
echo "== watch it: $PROGRAM --app-dir $APP_DIR status"
echo "== starting the collector; stop it (Ctrl+C, or close the window and answer Yes) to end the demo"
"$PROGRAM" --app-dir "$APP_DIR" "${HEADLESS[@]}" "$@" &
COLLECTOR=$!
trap 'kill -TERM "$COLLECTOR" 2>/dev/null || true' INT TERM
# A signal (Ctrl+C) interrupts wait, which then returns 128 + the signal's
# number although the collector still runs its close sequence: it is waited
# for again, so that the demo ends with the collector's own exit code.
while :; do
  rc=0
  wait "$COLLECTOR" || rc=$?
  kill -0 "$COLLECTOR" 2>/dev/null || break
done
trap - INT TERM
echo "== collector ended ($rc); uploads received by the platform test server:"
ls "$APP_DIR/platform-received" 2>/dev/null | grep -c '\.csv$' || true
exit "$rc"
