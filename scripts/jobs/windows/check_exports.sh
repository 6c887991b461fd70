#!/usr/bin/env bash
# Checks that a libvelkorin.dll exports exactly the functions of the public
# header (as a Windows compiler sees it) plus cJSON's interface, that it needs
# no DLL but the system's, and that the programs built against its import
# library ask it only for names it exports (the Windows loader refuses a
# program that asks for one more).
#
#   check_exports.sh MINGW-PREFIX DLL LIBVELKORIN.H CJSON.H [PROGRAM.exe...]
#
# MINGW-PREFIX is the tool prefix (x86_64-w64-mingw32 or i686-w64-mingw32).
set -uo pipefail
prefix="$1" dll="$2" header="$3" cjson="$4"
shift 4
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The names a header declares for export: preprocessed for Windows as the
# library is built (the export macros then expand to the dllexport attribute,
# as MinGW spells __declspec), one statement
# per line, the function name being the last name before the first "(" once
# the attributes are gone.
declared() {
  "$prefix-gcc-posix" -E -P -x c "$@" |
    tr '\n' ' ' | tr ';' '\n' | grep -F '__attribute__((dllexport))' |
    sed -E -e 's/.*__attribute__\(\(dllexport\)\)//' -e 's/__attribute__ *\(\([^()]*\)\)//g' \
        -e 's/^[^(]*\b([A-Za-z_][A-Za-z0-9_]*) *\(.*/\1/'
}
{
  declared -DVK_BUILDING_LIBRARY -I"$(dirname "$header")" "$header"
  declared -DCJSON_EXPORT_SYMBOLS -I"$(dirname "$cjson")" "$cjson"
} | sort -u >"$work/declared"

"$prefix-objdump" -p "$dll" |
  awk '/^\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^[[:space:]]*\[/ {print $NF; next} t {t = 0}' |
  sort -u >"$work/exported"

status=0
n_decl=$(wc -l <"$work/declared")
n_vk=$(grep -vc '^cJSON_' "$work/declared")
if [ "$n_vk" -lt 100 ] || ! grep -qx 'cJSON_Parse' "$work/declared"; then
  echo "exports: the headers gave too few declarations ($n_decl); the check cannot judge"
  exit 1
fi
missing="$(comm -23 "$work/declared" "$work/exported")"
extra="$(comm -13 "$work/declared" "$work/exported")"
if [ -n "$missing" ]; then
  echo "exports: declared but not exported by $(basename "$dll"):"; echo "$missing" | sed 's/^/  /'
  status=1
fi
if [ -n "$extra" ]; then
  echo "exports: exported by $(basename "$dll") but declared in neither header:"; echo "$extra" | sed 's/^/  /'
  status=1
fi

# Only the system's DLLs: no MinGW runtime (libstdc++, libgcc, winpthread) beside it.
deps="$("$prefix-objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)"
foreign="$(echo "$deps" | grep -viE '^(kernel32|advapi32|ws2_32|iphlpapi|setupapi|cfgmgr32|msvcrt|user32|ole32|shell32)\.dll$|^api-ms-win-' || true)"
if [ -n "$foreign" ]; then
  echo "exports: $(basename "$dll") needs DLLs that are not the system's:"; echo "$foreign" | sed 's/^/  /'
  status=1
fi
# What each program imports from the DLL, by name.
for exe in "$@"; do
  "$prefix-objdump" -p "$exe" |
    awk -v dll="$(basename "$dll")" '
      /^[[:space:]]*DLL Name: / {t = (tolower($3) == tolower(dll)); next}
      t && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z_]/ {print $3; next}
      t && /^[[:space:]]*$/ {t = 0}' | sort -u >"$work/imported"
  if [ ! -s "$work/imported" ]; then
    echo "exports: $(basename "$exe") imports nothing from $(basename "$dll")"
    status=1
    continue
  fi
  unknown="$(comm -23 "$work/imported" "$work/exported")"
  if [ -n "$unknown" ]; then
    echo "exports: $(basename "$exe") imports names $(basename "$dll") does not export:"
    echo "$unknown" | sed 's/^/  /'
    status=1
  fi
done
[ "$status" -ne 0 ] ||
  echo "exports: $(basename "$dll") exports exactly the header's $n_vk functions and cJSON's $((n_decl - n_vk)); needs only $(echo $deps | tr ' ' ','); $# program(s) import only what it exports"
exit "$status"
