# revision_of(<var> <path>...): short commit of the last change under the paths, or "unknown".
function(revision_of var)
  execute_process(COMMAND git log -1 --format=%h -- ${ARGN}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT rev)
    set(rev unknown)
  endif()
  set(${var} ${rev} PARENT_SCOPE)
endfunction()
