#!/usr/bin/env bash
# The plug-in module imports system DLLs only (the C++ runtime is linked in) and exports
# its entry points under their undecorated names.
set -euo pipefail
module=$1
dump=$(x86_64-w64-mingw32-objdump -p "$module")
imports=$(grep -oP 'DLL Name: \K\S+' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
allowed='^(kernel32|user32|gdi32|gdiplus|shell32|ole32|oleaut32|advapi32|psapi|ws2_32|mswsock|msvcrt|version|comctl32|shlwapi|bcrypt)\.dll$'
status=0
for dll in $imports; do
  if ! grep -qE "$allowed" <<<"$dll"; then
    echo "unexpected import: $dll"; status=1
  fi
done
for name in ${KAVELO_EXPORTS:-AutoPluginMain}; do
  if ! grep -qP "^\s*\[\s*\d+\]\s+$name\$" <<<"$dump"; then
    echo "missing export: $name"; status=1
  fi
done
[ $status -eq 0 ] && echo "imports: $(echo $imports)" && echo "1 passed, 0 failed"
exit $status
