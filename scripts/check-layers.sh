#!/usr/bin/env bash
# The floors of the house: a source file includes only headers of its own
# folder and of the floors below it.
#
#   1  core, platform                     what everything uses; nothing else of ours
#                                        (platform: the operating system behind Qt)
#   2  storage                            the database and the files
#   3  devicelink, transport, cloud       the links and the uploader, each on its own
#   4  app                                the collector that wires them, status, command line
#   5  ui (and its subfolders)           windows, speaking to app through its API
#
# Windows speak to app alone: they never include the collector itself, nor
# storage or a link (values they need come from app/ headers), and nothing
# below the windows includes a widget header. The program entry (app/main.cpp) stands above
# them all: it puts the collector and its windows together and is built into
# the program alone, not into the core library.
set -uo pipefail
cd "$(dirname "$0")/../src"

floor_of() {
  case "$1" in
    core | platform) echo 1 ;;
    storage) echo 2 ;;
    devicelink | transport | cloud) echo 3 ;;
    app) echo 4 ;;
    ui) echo 5 ;;
    *) echo 0 ;;
  esac
}

# Headers of the operating system itself: only platform/ includes them, so
# that a port to another system begins in that one folder.
os_header='^#include <(csignal|cerrno|sys/[^>]+|unistd\.h|fcntl\.h|signal\.h|systemd/[^>]+|libudev\.h|termios\.h|netinet/[^>]+|arpa/[^>]+|poll\.h|dirent\.h|pwd\.h|grp\.h)>'
# No file outside platform/ may include one.
os_header_allowed=()

faults=0
fault() {
  echo "$1"
  faults=$((faults + 1))
}

while IFS= read -r file; do
  dir=$(dirname "$file")
  folder=${dir%%/*}
  own=$(floor_of "$folder")
  [ "$file" = app/main.cpp ] && continue
  if [ "$folder" != ui ] && [[ "/$dir/" == */gui/* ]]; then
    fault "$file: a window outside ui/ (every window lives in ui/ or a subfolder of it)"
    continue
  fi
  if [ "$own" = 0 ]; then
    fault "$file: in no floor (move it into one of the floors' folders)"
    continue
  fi
  while IFS= read -r line; do
    num=${line%%:*}
    inc=$(sed -E 's/^[0-9]+:#include "([^"]+)".*/\1/' <<<"$line")
    target=$(dirname "$inc")
    tfolder=${target%%/*}
    theirs=$(floor_of "$tfolder")
    if [ "$theirs" = 0 ]; then
      fault "$file:$num: includes \"$inc\", which is in no floor"
    elif [ "$tfolder" != "$folder" ] && [ "$theirs" -ge "$own" ]; then
      fault "$file:$num: includes \"$inc\" (floor $theirs) from floor $own"
    fi
    if [ "$own" = 5 ] && [ "$inc" = app/collector.h ]; then
      fault "$file:$num: a window includes the collector; use the application API"
    fi
    if [ "$own" = 5 ] && [ "$theirs" = 2 -o "$theirs" = 3 ]; then
      fault "$file:$num: a window includes \"$inc\"; windows reach storage and the links through the application API"
    fi
  done < <(grep -n '^#include "' "$file")
  if [ "$folder" != platform ] && [[ ! " ${os_header_allowed[*]} " =~ " $file " ]]; then
    while IFS= read -r h; do
      fault "$file:${h%%:*}: includes an operating-system header ${h#*:#include }; put the call behind an interface in platform/"
    done < <(grep -n -E "$os_header" "$file")
  fi
  if [ "$own" -lt 5 ]; then
    grep -n -E '^#include <Q(Widget|Dialog|MessageBox|MainWindow|Application|SystemTrayIcon|Label|PushButton)>' "$file" |
      while IFS= read -r w; do echo "$file:${w%%:*}: a widget header below the windows"; done | grep . && faults=$((faults + 1))
  fi
done < <(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort)

if [ "$faults" -gt 0 ]; then
  echo "check-layers: $faults include(s) break the floors"
  exit 1
fi
echo "check-layers: every include keeps to its floor"
