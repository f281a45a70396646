# The build a player runs: scripts/run.sh builds it, and the test command builds and tests the
# same configuration beside the sanitizer build. Sourced, not run.
ship_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
