#!/usr/bin/env bash
# Fails when the library's layering rules are broken: a weak definition anywhere in lib/ (a
# forgotten stand-in would silently win at link time), or lib/core/ or lib/platform/ including a
# header of a layer above them.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
if grep -rnE '__attribute__ *\(\( *(__)?weak|\[\[ *gnu::weak|#pragma +weak' lib; then
    echo "weak definitions are not allowed in lib/: give a stand-in a strong definition in its owner's folder" >&2
    status=1
fi
upper='(file|image|softrender|graphics|screen|d3d|font|input|sound|network|shell)'
if grep -rnE "#include +\"$upper/" lib/core lib/platform; then
    echo "lib/core/ and lib/platform/ must not include a subsystem's or the shell's headers" >&2
    status=1
fi
if grep -rnE '#include +"core/' lib/platform; then
    echo "lib/platform/ must not include lib/core/ headers" >&2
    status=1
fi
exit $status
