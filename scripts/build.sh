# Sourced by scripts/run and scripts/test: one configuration of build/plain for
# both, so that a test after a run (or a run after a test) rebuilds nothing.
#
# JOBS (optional): how many compiles run at once, in both scripts (default: the
# number of cores). On a machine others share, JOBS=2 or 3 keeps it usable.

# The cores this machine lets us use: nproc, or fewer where a CPU quota (a
# container's cgroup) allows less than the cores it shows.
cores() {
  local n quota period
  n=$(nproc)
  if read -r quota period 2>/dev/null </sys/fs/cgroup/cpu.max && [ "$quota" != max ] && [ "$period" -gt 0 ]; then
    quota=$(((quota + period - 1) / period))
    if [ "$quota" -lt "$n" ]; then n=$quota; fi
  fi
  echo "$n"
}
if [ -n "${JOBS:-}" ] && ! [[ "$JOBS" =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS=$JOBS is not a whole number above 0; building with $(cores) jobs" >&2
  JOBS=
fi
jobs=${JOBS:-$(cores)}

# tmpdir_from FOLDER: TMPDIR as the tests take it, whatever folder ctest starts
# each of them in: unset when empty (the system's /tmp), and a relative one
# made absolute from FOLDER, where the script was started. One that names no
# folder ends the script, saying so, before anything is built.
tmpdir_from() {
  if [ -z "${TMPDIR:-}" ]; then
    unset TMPDIR
    return
  fi
  local given=$TMPDIR
  case $given in /*) ;; *) given=$1/$given ;; esac
  if [ ! -d "$given" ]; then
    echo "TMPDIR=$TMPDIR: no such folder (from $1); the tests make their folders there: name one, or unset TMPDIR" >&2
    exit 2
  fi
  TMPDIR=$(cd "$given" && pwd -P)
  export TMPDIR
}

# A compiler cache, where the machine has one, lets the builds and repeated runs
# share what did not change.
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# ccache keeps no file compiled against a precompiled header (the clang builds' tests
# and libraries) unless told that a header's defines and time macros may be left out of
# its key; set here, since a fresh machine has no ccache.conf that says so.
case ",${CCACHE_SLOPPINESS:-}," in
  *,pch_defines,*) ;;
  *) export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros" ;;
esac

# Line tables only (-g1): full debug info would cost gcc about 40 % more time.
plain=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# configure NAME [cmake options...]: build/NAME, warnings as errors. TESTS_MATCHING=regex
# builds only the test files whose names match (tiler/CMakeLists.txt); without it, all,
# also in a build an earlier TESTS_MATCHING narrowed.
configure() {
  local name=$1; shift
  cmake -S . -B "build/$name" -G Ninja -DTILER_WERROR=ON -DTILER_TESTS_MATCHING="${TESTS_MATCHING:-}" \
    "${launcher[@]}" "$@" >/dev/null
}
