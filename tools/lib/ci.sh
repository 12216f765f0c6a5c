# Sourced by the scripts that judge a run. In CI (CI=true, as .ci/run sets it) a run that would do less than it
# should fails with its reason; on a developer's machine it goes on with a NOTE. tools/lib/winekit.py's IN_CI is
# the same rule for the suites.
in_ci() { [ "${CI:-}" = true ]; }
