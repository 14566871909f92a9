#!/usr/bin/env bash
# The windowed client is a caller of the client, as the command line is. Besides its one adapter
# (gui/Vesk_Gui_Session.cpp), no file of the GUI
#  - includes the session record's header (client/Vesk_Client.h),
#  - calls a procedure of the client library that takes the session (a verb), other than the queue
#    builders and outcome readers that the light headers declare,
#  - calls a procedure of the workspace library that takes the workspace writable (the workspace
#    changes only through queued requests; the GUI writes no more than its own record of it).
# Calls are read from the compiled objects, so a call through any header or macro counts.
# Usage: check_gui_caller.sh SOURCE_ROOT GUI_LIBRARY CLIENT_LIBRARY WORKSPACE_LIBRARY
set -u
root=$1; gui_lib=$2; client_lib=$3; workspace_lib=$4
adapter=Vesk_Gui_Session
light=(client/Vesk_Client_Requests.h client/Vesk_Request_Outcome.h client/Vesk_Client_Status.h)
for f in "$gui_lib" "$client_lib" "$workspace_lib"; do
  [ -f "$f" ] || { echo "No library $f"; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# ---- The include ----
includers=$(grep -l '#include "client/Vesk_Client.h"' "$root"/src/gui/*.h "$root"/src/gui/*.cpp | xargs -r -n1 basename |
            grep -v "^$adapter\.cpp$")
if [ -n "$includers" ]; then
  status=1
  echo "GUI files including client/Vesk_Client.h besides $adapter.cpp:"
  echo "$includers" | sed 's/^/  /'
fi

# ---- The symbols ----
# Defined functions as "name(parameters)", demangled.
defined() { nm -C --defined-only "$1" 2>/dev/null | awk '$2 ~ /^[TW]$/ {$1=""; $2=""; sub(/^  /, ""); print}' | sort -u; }
defined "$client_lib" | grep -E '^vesk_[a-z0-9_]+\(Vesk_Client( const)?\*' > "$work/verbs"
defined "$workspace_lib" | grep -E '^vesk_[a-z0-9_]+\(Vesk_Workspace\*' > "$work/writers"
for h in "${light[@]}"; do grep -ohE '\bvesk_[a-z0-9_]+\(' "$root/src/$h"; done | tr -d '(' | sort -u > "$work/light"
[ -s "$work/verbs" ] && [ -s "$work/writers" ] && [ -s "$work/light" ] || { echo "Empty symbol lists"; exit 2; }

# What each object of the GUI library takes from outside, as "object<TAB>symbol".
nm -C --undefined-only "$gui_lib" 2>/dev/null | awk '
  /^$/ { next }
  /:$/ { object = $0; sub(/:$/, "", object); next }
  { $1 = ""; sub(/^ /, ""); print object "\t" $0 }' | grep -v "^$adapter\.cpp\.o	" > "$work/calls"

# The verbs a GUI file may not call: those no light header declares.
awk 'NR == FNR { light[$0] = 1; next } { name = $0; sub(/\(.*/, "", name); if (!(name in light)) print }' \
  "$work/light" "$work/verbs" > "$work/forbidden"
hits=$(awk -F'\t' '
  FILENAME == ARGV[1] { forbidden[$0] = 1; next }
  FILENAME == ARGV[2] { writers[$0] = 1; next }
  ($2 in forbidden) { print $1 " calls the client verb " $2 }
  ($2 in writers) { print $1 " writes the workspace through " $2 }' "$work/forbidden" "$work/writers" "$work/calls")
if [ -n "$hits" ]; then
  status=1
  echo "$hits"
fi

[ $status = 0 ] && echo "GUI objects call $(cut -f2 "$work/calls" | grep -cxFf "$work/verbs") client verbs, all queue builders or outcome readers; only $adapter.cpp reaches the session"
exit $status
