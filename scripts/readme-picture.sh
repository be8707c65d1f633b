#!/usr/bin/env bash
# Takes the README's picture of the main window (docs/main-window.png): a
# virtual 1024x768 display, the buffer device simulator, the PABX feed and
# the platform test server feeding a collector in a throwaway folder, and
# ui-tour --main-only photographing the window once records have flowed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
build tevrin-cloud-parser qxd-simulator pabx-feed ui-tour

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tevrin-picture.XXXXXX")"
PIDS=()
stop_all() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap stop_all EXIT

# Starts a tool in the background and waits for its "READY <port>" line;
# the port goes to the variable named $1.
start_tool() {
  local var="$1" name="$2"
  shift 2
  "$@" >"$WORK/$name.out" 2>&1 &
  PIDS+=("$!")
  local port=""
  for _ in $(seq 1 100); do
    port="$(sed -n 's/^READY \([0-9][0-9]*\)$/\1/p' "$WORK/$name.out" | head -n 1)"
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "$name did not start" >&2; cat "$WORK/$name.out" >&2; exit 1; }
  printf -v "$var" '%s' "$port"
}

# The display: Xvfb picks a free number and says which.
Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 >"$WORK/display" 2>"$WORK/xvfb.log" &
PIDS+=("$!")
for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$WORK/display")"
export QT_QPA_PLATFORM=xcb

APP="$WORK/app"
mkdir -p "$APP"
PROGRAM="$BUILD_DIR/bin/tevrin-cloud-parser"
start_tool PLATFORM_PORT platform-server python3 "$ROOT/tools/platform-server/platform_server.py" \
  --host 127.0.0.1 --port 0 --save-dir "$WORK/received"
start_tool DEVICE_PORT qxd-simulator "$BUILD_DIR/bin/qxd-simulator" --listen 127.0.0.1 --port 0 --generate 40
start_tool PABX_PORT pabx-feed "$BUILD_DIR/bin/pabx-feed" --port 0 --count 100000 --rate 1

"$PROGRAM" --app-dir "$APP" --headless >"$WORK/first.log" 2>&1 &
FIRST=$!
for _ in $(seq 1 100); do grep -q 'Application Started' "$WORK/first.log" 2>/dev/null && break; sleep 0.1; done
kill -TERM "$FIRST"; wait "$FIRST" || true
"$PROGRAM" --app-dir "$APP" config set \
  platform.enabled=yes platform.device-id=DEMO "platform.url=http://127.0.0.1:$PLATFORM_PORT/post.php" \
  platform.batch-size=10 \
  device.link=tcp device.address=127.0.0.1 "device.port=$DEVICE_PORT" \
  pabx.enabled=yes pabx.mode=client pabx.address=127.0.0.1 "pabx.port=$PABX_PORT" >/dev/null

mkdir -p "$ROOT/docs"
"$BUILD_DIR/bin/ui-tour" --app-dir "$APP" --out "$WORK/pictures" --settle 20000 --main-only
cp "$WORK/pictures/main.png" "$ROOT/docs/main-window.png"
echo "== $ROOT/docs/main-window.png"
