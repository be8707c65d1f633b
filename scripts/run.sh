#!/usr/bin/env bash
# Installs what the collector needs, builds it and runs it.
# Arguments are passed to the program (e.g. --app-dir DIR).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${BUILD_PACKAGES[@]}"
build

PROGRAM="$BUILD_DIR/bin/tevrin-cloud-parser"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "== no display: starting the collector headless (no window; status and messages go to this log)"
  exec "$PROGRAM" --headless "$@"
fi
echo "== starting $PROGRAM"
exec "$PROGRAM" "$@"
