# Sourced by the build scripts: sets compiler_launcher to the CMake arguments that put ccache in
# front of the compilers, when the machine has it and the caller chose no launcher of its own.
# The cache is keyed to paths relative to the checkout, so that another clone of the same sources
# on this machine (CI's) reuses what an earlier build compiled; without ccache, or with an empty
# cache, a build is the same, only slower.
compiler_launcher=()
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(git -C "$(dirname "${BASH_SOURCE[0]}")/.." rev-parse --show-toplevel)}
  export CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
  compiler_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
