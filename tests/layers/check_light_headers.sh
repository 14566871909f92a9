#!/usr/bin/env bash
# The headers that callers of a session include (a window that queues requests, follows their
# outcomes and shows its session's state) stay light: each one compiles on its own, and all it
# reaches, through any chain of includes, is on the list below. The session record, the protocol's
# records, the serializer, the store and the workspace are never among them.
# Usage: check_light_headers.sh COMPILER SOURCE_ROOT INCLUDE_PATH (folders joined by ':').
set -u
compiler=$1; root=$2; includes=$3
args=()
IFS=':' read -ra dirs <<< "$includes"
for d in "${dirs[@]}"; do args+=("-I$d"); done

light=(
  client/Vesk_Client_Requests.h
  client/Vesk_Request_Outcome.h
  client/Vesk_Client_Status.h
  wire/Vesk_Command_Enums.h
  wire/Vesk_Connection_State.h
)
# What they may reach besides each other: small headers of plain types and enumeration names.
allowed=(
  "${light[@]}"
  Dv_Types.h
  Dv_Enum_Names.h
  base/Vesk_Print.h
)

# A reached file as it is named in an #include: relative to src/, or a module's bare file name.
name_of() {
  local path=$1
  case $path in
    "$root"/src/*) echo "${path#"$root"/src/}" ;;
    "$root"/modules/*) basename "$path" ;;
    *) echo "$path" ;;
  esac
}

status=0
for header in "${light[@]}"; do
  if ! out=$(printf '#include "%s"\n' "$header" | "$compiler" -std=c++20 -fsyntax-only -x c++ "${args[@]}" - 2>&1); then
    echo "$header does not compile on its own:"; echo "$out" | head -n 20
    status=1
    continue
  fi
  # -MM lists the project's headers (not the system's) that the header reaches.
  deps=$(printf '#include "%s"\n' "$header" | "$compiler" -std=c++20 -MM -MT light -x c++ "${args[@]}" - | tr ' \\' '\n\n')
  while IFS= read -r dep; do
    [ -n "$dep" ] && [ "$dep" != "light:" ] || continue
    name=$(name_of "$(realpath -m "$dep")")
    found=0
    for a in "${allowed[@]}"; do [ "$a" = "$name" ] && found=1; done
    if [ $found = 0 ]; then
      echo "$header reaches $name, which is not a light header"
      status=1
    fi
  done <<< "$deps"
done
[ $status = 0 ] && echo "${#light[@]} light headers reach only: ${allowed[*]}"
exit $status
