# Compiles through ccache where it is installed, so that a second build of the same sources (the
# test script's sanitizer builds after a clean, another clone, a rebuild after `git checkout`)
# takes object files from the cache. A launcher given on the command line wins; USE_CCACHE=OFF
# turns it off.
option(USE_CCACHE "Compile through ccache when it is installed" ON)
if(USE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(CCACHE_PROGRAM ccache)
  if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  endif()
endif()
