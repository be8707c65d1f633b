#!/usr/bin/env bash
# Installs the built collector as a systemd service, for a machine without
# the Debian package (which installs the program in /usr/bin and the units in
# /lib/systemd/system; then only the user, the folder and the systemctl line
# below are needed).
# Usage (as root, after ./scripts/run.sh or a build into build/):
#   deploy/install-service.sh [APP_DIR]      (default /var/lib/tevrin-cloud-parser)
# The default folder is the one the program uses without --app-dir when it
# lives in a system folder, so "tevrin-cloud-parser status" needs no option;
# it runs as tevrin-cloud-parser.service. Any other folder runs as an instance
# of tevrin-cloud-parser@.service named after the folder (an installation on
# /var/lib/tevrin keeps its tevrin-cloud-parser@var-lib-tevrin.service).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEFAULT_DIR=/var/lib/tevrin-cloud-parser
APP_DIR="$(realpath -m "${1:-$DEFAULT_DIR}")"
BIN="$ROOT/build/bin/tevrin-cloud-parser"

[ -x "$BIN" ] || { echo "build the program first (./scripts/run.sh or cmake --build build)" >&2; exit 1; }
install -m 0755 "$BIN" /usr/local/bin/tevrin-cloud-parser
id tevrin >/dev/null 2>&1 || useradd --system --home-dir "$APP_DIR" --shell /usr/sbin/nologin tevrin
# Call records and passwords: the service user's alone.
install -d -o tevrin -g tevrin -m 0700 "$APP_DIR"
for unit in tevrin-cloud-parser.service tevrin-cloud-parser@.service; do
  sed 's#^ExecStart=/usr/bin/#ExecStart=/usr/local/bin/#' "$ROOT/deploy/$unit" > "/etc/systemd/system/$unit"
  chmod 0644 "/etc/systemd/system/$unit"
done
systemctl daemon-reload
if [ "$APP_DIR" = "$DEFAULT_DIR" ]; then
  unit=tevrin-cloud-parser.service
else
  unit="tevrin-cloud-parser@$(systemd-escape --path "$APP_DIR").service"
fi
systemctl enable --now "$unit"
echo "installed and started $unit on $APP_DIR"
echo "log: journalctl -u '$unit' -f"
