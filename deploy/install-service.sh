#!/usr/bin/env bash
# Installs the built collector as a systemd service on an application folder.
# Usage (as root, after ./scripts/run.sh or a build into build/):
#   deploy/install-service.sh [APP_DIR]        (default /var/lib/tevrin)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
APP_DIR="${1:-/var/lib/tevrin}"
BIN="$ROOT/build/bin/tevrin-cloud-parser"

[ -x "$BIN" ] || { echo "build the program first (./scripts/run.sh or cmake --build build)" >&2; exit 1; }
install -m 0755 "$BIN" /usr/local/bin/tevrin-cloud-parser
id tevrin >/dev/null 2>&1 || useradd --system --home-dir "$APP_DIR" --shell /usr/sbin/nologin tevrin
install -d -o tevrin -g tevrin -m 0750 "$APP_DIR"
install -m 0644 "$ROOT/deploy/tevrin-cloud-parser@.service" /etc/systemd/system/
systemctl daemon-reload
unit="tevrin-cloud-parser@$(systemd-escape --path "$APP_DIR").service"
systemctl enable --now "$unit"
echo "installed and started $unit"
echo "log: journalctl -u '$unit' -f"
