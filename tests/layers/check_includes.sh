#!/usr/bin/env bash
# Each folder of src/ may include only headers of itself and of the layers below it. Given the
# source root, the modules root and the layers from the lowest up, each as FOLDER or
# FOLDER:Module,Module (the modules built into that layer), prints every #include of src/<layer>/
# that names a header of a layer above it, or of a folder or module that belongs to no layer.
# Headers found neither in a folder of src/ nor in a module are the system's and are not checked.
set -u
src=$1
modules=$2
shift 2
[ -d "$src" ] && [ -d "$modules" ] || { echo "No folder $src or $modules"; exit 2; }

declare -A rank  # folder or module -> its layer's position, lowest 0
declare -A layer_of
n=0
for spec in "$@"; do
  folder=${spec%%:*}
  rank[$folder]=$n
  layer_of[$folder]=$folder
  if [[ $spec == *:* ]]; then
    IFS=, read -r -a owned <<< "${spec#*:}"
    for module in "${owned[@]}"; do
      [ -n "$module" ] || continue
      rank[module/$module]=$n
      layer_of[module/$module]=$folder
    done
  fi
  n=$((n + 1))
done

# Every header of a module, by file name.
declare -A module_header
for dir in "$modules"/*/; do
  for header in "$dir"*; do
    [ -f "$header" ] && module_header[$(basename "$header")]=module/$(basename "$dir")
  done
done

# The owner of an included name: "folder" for "folder/...", "module/M" for a header of modules/M/,
# nothing for a header of the system.
owner_of() {
  local name=$1
  if [[ $name == */* && -d "$src/${name%%/*}" ]]; then
    owner=${name%%/*}
  else
    owner=${module_header[$name]-}
  fi
}

status=0
for spec in "$@"; do
  folder=${spec%%:*}
  [ -d "$src/$folder" ] || continue
  own=${rank[$folder]}
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    [[ ${rest#*:} =~ \#[[:space:]]*include[[:space:]]*\"([^\"]*)\" ]] || continue
    name=${BASH_REMATCH[1]}
    owner_of "$name"
    [ -n "$owner" ] || continue
    if [ -z "${rank[$owner]+set}" ]; then
      echo "$file:$line: includes \"$name\", which belongs to no layer"
      status=1
    elif [ "${rank[$owner]}" -gt "$own" ]; then
      echo "$file:$line: $folder includes \"$name\" of ${layer_of[$owner]}, a layer above it"
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -r "$src/$folder" --include='*.h' --include='*.cpp' --include='*.inc' /dev/null)
done
exit $status
