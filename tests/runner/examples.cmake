# Golden-output tests of the example programs (examples/*.vak): each runs in
# a fresh directory holding copies of examples/data and examples/lib, and its
# standard output, its log and its exit status must match the files of
# examples/expected (golden.cmake says how; VAK_GOLDEN_UPDATE=1 in the
# environment rewrites them from the run, to be read before they are kept).
#
# vak_example(NAME [PROGRAM file] [RC status] [NAMED] [ARGS arg...]
#             [TRACE_KEEP V.E...])
#   example_NAME runs PROGRAM.vak (default NAME.vak) in the compiled data
#   step; with NAMED, example_NAME_named runs it again with --named.  The
#   expected files are examples/expected/NAME.out and NAME.err.
set(VAK_EXAMPLES_DIR ${CMAKE_SOURCE_DIR}/examples)

# vak_golden_test(TEST NAMED RC golden.cmake definitions...): one run of
# golden.cmake in its own working directory; the examples and the programs
# written from the function descriptions both use it.
function(vak_golden_test test named rc)
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND}
            "-DEMU=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -DVAKRUN=$<TARGET_FILE:vakrun>
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/golden/${test}
            -DNAMED=${named}
            -DRC=${rc}
            ${ARGN}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/golden.cmake)
  set_tests_properties(${test} PROPERTIES TIMEOUT 300)
endfunction()

function(vak_example name)
  cmake_parse_arguments(E "NAMED" "PROGRAM;RC" "ARGS;TRACE_KEEP" ${ARGN})
  if(NOT E_PROGRAM)
    set(E_PROGRAM ${name})
  endif()
  if(NOT DEFINED E_RC)
    set(E_RC 0)
  endif()
  # Lists travel as |-separated text: a ; would split the command line.
  string(REPLACE ";" "|" args "${E_ARGS}")
  string(REPLACE ";" "|" keep "${E_TRACE_KEEP}")
  set(kinds 0)
  if(E_NAMED)
    list(APPEND kinds 1)
  endif()
  foreach(named IN LISTS kinds)
    set(test example_${name})
    if(named)
      set(test example_${name}_named)
    endif()
    vak_golden_test(${test} ${named} ${E_RC}
                    -DEXAMPLES=${VAK_EXAMPLES_DIR} -DPROGRAM=${E_PROGRAM} -DEXPECTED=${name}
                    "-DARGS=${args}" "-DTRACE_KEEP=${keep}")
    if(named)
      # A named run compares with the plain run's files where it has none of
      # its own: with VAK_GOLDEN_UPDATE=1 those must be written first.
      set_tests_properties(${test} PROPERTIES DEPENDS example_${name})
    endif()
  endforeach()
endfunction()

if(TARGET vakrun)
  # The README's first program: the data set functions on SAMPLE.CLASS.
  vak_example(tour NAMED)
  # External files: records, fields, a report written and read back.
  vak_example(csv_report NAMED)
  # A directory, its information items, a member opened as a file.
  vak_example(dirlist NAMED)
  # FCOPY, RENAME, FEXIST/FILEEXIST and FDELETE.
  vak_example(copy_rename NAMED)
  # Library references and file references, a generated fileref.
  vak_example(filerefs NAMED)
  # The task's random stream reading its settings (store lookups only: the
  # rest of the trace holds addresses).
  vak_example(streams
    ARGS --trace --setting OSENV.VAK_RNG_METHOD=threefry
         --setting OSENV.VAK_RNG_MESSAGES=all --option RNGSEED=2026
    TRACE_KEEP -1.13 -1.14 -1.15)
  # The same with a method name the module does not know: a warning names
  # the method used instead.
  vak_example(streams_fallback PROGRAM streams
    ARGS --trace --setting OSENV.VAK_RNG_METHOD=xor --option RNGSEED=2026
    TRACE_KEEP -1.13 -1.14 -1.15)
endif()
