# Helpers of the emulated platform jobs (sourced after common.sh).

# Which tests an emulated job runs: QV_EMULATED_SUITE=all runs every test,
# =lock (the default under CI) the output lock for every kernel variant, the
# kernel tests and the export-level suites, which is enough to show that the
# bytes do not change and keeps CI short.
emulated_suite=${QV_EMULATED_SUITE:-$([ "${CI:-}" = true ] && echo lock || echo all)}
case $emulated_suite in
  all|lock) ;;
  *) fail "QV_EMULATED_SUITE must be all or lock, not $emulated_suite" ;;
esac
emulated_lock_targets="qvmoc qvmoc_example output_lock_test kernels_dispatch_test bit_kernels_test interface_test
  reliability_formats_test reliability_hostile_images_test"

# Builds the suite in $1 (the lock suite: only its targets, the tests of
# the others left out).
build_emulated() {
  if [ "$emulated_suite" = all ]; then
    cmake --build "$1" -j "$jobs"
  else
    # shellcheck disable=SC2086
    cmake --build "$1" -j "$jobs" --target $emulated_lock_targets
  fi
}

# Runs the suite built in $1; further arguments go to ctest.
run_emulated() {
  build=$1
  shift
  started=$(date +%s)
  # The log (emulated-tests.log) lets the job check what ran and what skipped.
  # Tests of targets the lock suite does not build are left out: GoogleTest
  # suites name themselves *_NOT_BUILT, the corpus replays do not.
  skipped='_NOT_BUILT$'
  [ "$emulated_suite" = all ] || skipped="$skipped|^FuzzCorpus[.]"
  (cd "$build" && ctest --output-on-failure -j "$jobs" -E "$skipped" "$@" >emulated-tests.log 2>&1) ||
    { cat "$build/emulated-tests.log"; fail "tests failed under emulation"; }
  grep -E 'tests passed' "$build/emulated-tests.log"
  echo "$([ "$emulated_suite" = all ] && echo "every test" || echo "the lock suite")${*:+ ($*)}: $(($(date +%s) - started)) s under emulation"
}

build_and_run_emulated() {
  build_emulated "$1"
  run_emulated "$@"
}
