# Compiles every source of the deliverables against a Windows toolchain's
# headers, syntax only, with the project's warnings as errors. Of the
# handheld's interface only its own additions come from platform/include
# (INCLUDE, a folder holding just those); windows.h and the rest are the
# toolchain's. Fails naming each file that does not compile cleanly.
#
#   cmake -DCOMPILER=... -DINCLUDE=... -DPRELUDE=... -DCOMMON=...
#         -DSOURCES=a.cpp|b.cpp [-DFLAGS=-x|-y] -P check.cmake
if(NOT COMPILER)
  message("no Windows cross compiler installed: skipped")
  # The test's SKIP_RETURN_CODE.
  cmake_language(EXIT 77)
endif()
string(REPLACE "|" ";" SOURCES "${SOURCES}")
string(REPLACE "|" ";" FLAGS "${FLAGS}")
set(failed "")
set(checked 0)
foreach(source IN LISTS SOURCES)
  get_filename_component(folder ${source} DIRECTORY)
  execute_process(
    COMMAND ${COMPILER} -std=c++20 -fsyntax-only -Wall -Wextra -Werror -DUNICODE -D_UNICODE ${FLAGS}
            -include ${PRELUDE} -I ${INCLUDE} -I ${COMMON} -I ${folder} ${source}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  math(EXPR checked "${checked} + 1")
  if(NOT status EQUAL 0)
    message("${output}")
    list(APPEND failed ${source})
  endif()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no sources given")
endif()
if(failed)
  string(REPLACE ";" "\n  " failed_lines "${failed}")
  message(FATAL_ERROR "does not compile on ${COMPILER}'s Windows headers:\n  ${failed_lines}")
endif()
message("${checked} files compile on ${COMPILER}'s Windows headers")
