#!/usr/bin/env bash
# Installs the built collector as a systemd service on an application folder,
# for a machine without the Debian package (which installs the program in
# /usr/bin and the unit in /lib/systemd/system; then only the user, the
# folder and the systemctl lines below are needed).
# Usage (as root, after ./scripts/run.sh or a build into build/):
#   deploy/install-service.sh [APP_DIR]        (default /var/lib/tevrin)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
APP_DIR="${1:-/var/lib/tevrin}"
BIN="$ROOT/build/bin/tevrin-cloud-parser"

[ -x "$BIN" ] || { echo "build the program first (./scripts/run.sh or cmake --build build)" >&2; exit 1; }
install -m 0755 "$BIN" /usr/local/bin/tevrin-cloud-parser
id tevrin >/dev/null 2>&1 || useradd --system --home-dir "$APP_DIR" --shell /usr/sbin/nologin tevrin
# Call records and passwords: the service user's alone.
install -d -o tevrin -g tevrin -m 0700 "$APP_DIR"
sed 's#^ExecStart=/usr/bin/#ExecStart=/usr/local/bin/#' "$ROOT/deploy/tevrin-cloud-parser@.service" \
  > /etc/systemd/system/tevrin-cloud-parser@.service
chmod 0644 /etc/systemd/system/tevrin-cloud-parser@.service
systemctl daemon-reload
unit="tevrin-cloud-parser@$(systemd-escape --path "$APP_DIR").service"
systemctl enable --now "$unit"
echo "installed and started $unit"
echo "log: journalctl -u '$unit' -f"
