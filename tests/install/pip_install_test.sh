#!/usr/bin/env bash
# `python3 -m pip install .` of the source tree, offline, into a scratch
# virtual environment that sees Debian's packages: the in-tree backend must
# build the module with nothing from the Python registry, and the installed
# module must draw what the built one draws.
#   pip_install_test.sh <source dir> <built package's parent folder>
set -euo pipefail

source=$1
built=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

/usr/bin/python3 -m venv --system-site-packages "$scratch/venv"
status=0
# No index: the registry is never asked; --no-cache-dir leaves no wheel behind.
PIP_NO_INDEX=1 "$scratch/venv/bin/python" -m pip install --no-cache-dir --no-index "$source" \
  >"$scratch/pip.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { tail -40 "$scratch/pip.log" >&2; fail "pip install exited with $status"; }

cd "$scratch"
status=0
"$scratch/venv/bin/python" - "$scratch/venv" "$built" >"$scratch/check.txt" 2>&1 <<'PYTHON' || status=$?
import subprocess, sys
import fenvista
venv, built = sys.argv[1], sys.argv[2]
assert fenvista.__file__.startswith(venv), fenvista.__file__
keywords = dict(board="r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R", size=200, lastmove="g1f3",
                arrows=["Gf3e5"], theme="brown")
code = ("import sys, fenvista; sys.stdout.buffer.write(fenvista.board(**%r))" % keywords)
reference = subprocess.run([sys.executable, "-I", "-c", "import sys; sys.path.insert(0, %r); %s" % (built, code)],
                           capture_output=True, check=True).stdout
assert fenvista.board(**keywords) == reference, "the installed module draws other bytes than the built one"
print("installed", fenvista.__version__)
PYTHON
[ "$status" -eq 0 ] || { cat "$scratch/check.txt" >&2; fail "the installed module failed its check"; }
cat "$scratch/check.txt"
