# With clang and BUILD_FUZZERS every library of the build is instrumented for coverage and
# checked by AddressSanitizer and UndefinedBehaviorSanitizer, so that the fuzzer sees (and the
# sanitizers guard) the parsers inside engine/, streamkit/ and mediaclient/, not only the target.
if(BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # scripts/fuzz.sh reads which targets there are and where their corpus lives.
  set(FUZZ_TARGET_LIST ${CMAKE_BINARY_DIR}/fuzz_targets.txt)
  file(WRITE ${FUZZ_TARGET_LIST} "")
endif()

# add_fuzzer(name source... LINK libs...)
# With clang and BUILD_FUZZERS the target is a libFuzzer binary. Otherwise it links a small replay
# main that runs every file of its corpus folder once; ctest runs that replay so that committed
# crashers stay fixed.
set(FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_main.cpp)
if(NOT (BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
  # Compiled once and linked into every replay binary.
  add_library(fuzz_replay_main OBJECT ${FUZZ_REPLAY_MAIN})
  target_link_libraries(fuzz_replay_main PRIVATE project_warnings)
endif()
function(add_fuzzer name)
  cmake_parse_arguments(FZ "" "CORPUS" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${FZ_SOURCES})
  target_link_libraries(${name} PRIVATE ${FZ_LINK} project_warnings)
  if(BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    file(APPEND ${FUZZ_TARGET_LIST} "${name} ${FZ_CORPUS}\n")
  else()
    target_link_libraries(${name} PRIVATE fuzz_replay_main)
    if(BUILD_TESTING AND FZ_CORPUS AND EXISTS ${FZ_CORPUS})
      add_test(NAME ${name}_replay COMMAND ${name} ${FZ_CORPUS})
      set_tests_properties(${name}_replay PROPERTIES LABELS fuzz)
    endif()
  endif()
endfunction()
