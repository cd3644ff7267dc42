# Sourced by scripts/run.sh and scripts/test.sh from the top of the checkout: one configuration of
# the build folder "build" for both, so that a run after the tests (or the tests after a run)
# builds nothing again, and compiler-cache settings that let another clone reuse the objects.

# Object files are cached (ccache, where installed) under paths relative to the checkout, so
# that another clone of the project reuses them (its debugging information then names the
# folder of the clone that compiled them first).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# The builds keep line tables only (-g1): enough for the sanitizers' reports and a debugger's
# backtrace, and each file compiles in about two thirds of the time of full -g.
LINE_TABLES=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
             -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
# The normal build folder "build", tests included (a run builds only the server's target).
NORMAL_BUILD=("${LINE_TABLES[@]}" -DBUILD_TESTING=ON)
