# golden.cmake - runs one example program through vakrun and compares its
# standard output, its log (standard error) and its exit status with the
# expected files.  Called by the tests of examples.cmake:
#
#   cmake -DEMU=... -DVAKRUN=... -DEXAMPLES=<examples dir> -DPROGRAM=<name>
#         -DEXPECTED=<base name in examples/expected> -DWORK=<directory>
#         -DNAMED=0|1 -DRC=<exit status> [-DARGS=a|b|...]
#         [-DTRACE_KEEP=V.E|V.E|...] [-DEXPECTED_DIR=<dir>] [-DNO_SAMPLE=1]
#         [-DARGS_FILE=<file>] -P golden.cmake
#
# EXPECTED_DIR replaces examples/expected; NO_SAMPLE=1 leaves out the lib/
# copy and --lib SAMPLE=lib; ARGS_FILE holds further options, one a line,
# where <DIR> stands for the working directory.
#
# The program runs in WORK, made afresh with copies of examples/data (as
# data/), examples/lib (as lib/) and the program itself, with
# --lib SAMPLE=lib.  Both streams are compared after CRLF becomes LF and the
# path of WORK (in its / and \ forms, with or without a drive prefix, as wine
# shows it) becomes <DIR>, and the rest of such a path takes / for \.  With
# TRACE_KEEP, trace lines of other entries are dropped from the log first: the
# rest of a trace holds addresses.
#
# A NAMED run compares with <base>.named.out / .named.err where they exist,
# else with the plain files.  VAK_GOLDEN_UPDATE=1 in the environment rewrites
# the expected files from this run (a named run writes its own files only
# where it differs from the plain ones); the exit status is never rewritten.
cmake_minimum_required(VERSION 3.25)

foreach(var VAKRUN EXAMPLES PROGRAM EXPECTED WORK RC)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "golden.cmake: -D${var}=... is missing")
  endif()
endforeach()

set(expected_dir "${EXAMPLES}/expected")
if(DEFINED EXPECTED_DIR)
  set(expected_dir "${EXPECTED_DIR}")
endif()

# A fresh working directory.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${EXAMPLES}/data" DESTINATION "${WORK}")
if(NOT NO_SAMPLE)
  file(MAKE_DIRECTORY "${WORK}/lib")
  file(GLOB lib_files "${EXAMPLES}/lib/*.vh?")
  if(lib_files)
    file(COPY ${lib_files} DESTINATION "${WORK}/lib")
  endif()
endif()
file(COPY "${EXAMPLES}/${PROGRAM}.vak" DESTINATION "${WORK}")

set(cmd ${EMU} "${VAKRUN}")
if(NOT NO_SAMPLE)
  list(APPEND cmd --lib SAMPLE=lib)
endif()
if(DEFINED ARGS_FILE AND EXISTS "${ARGS_FILE}")
  file(STRINGS "${ARGS_FILE}" file_args)
  foreach(a IN LISTS file_args)
    string(REPLACE "<DIR>" "${WORK}" a "${a}")
    list(APPEND cmd "${a}")
  endforeach()
endif()
if(NAMED)
  list(APPEND cmd --named)
endif()
if(DEFINED ARGS AND NOT ARGS STREQUAL "")
  string(REPLACE "|" ";" extra "${ARGS}")
  list(APPEND cmd ${extra})
endif()
list(APPEND cmd "${PROGRAM}.vak")

execute_process(COMMAND ${cmd}
                WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE rc
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err
                TIMEOUT 120)

# The working directory's path as the program may show it, longest first.
file(REAL_PATH "${WORK}" work_real)
set(forms)
foreach(p IN ITEMS "${work_real}" "${WORK}")
  string(REPLACE "/" "\\" p_back "${p}")
  list(APPEND forms "Z:${p_back}" "z:${p_back}" "Z:${p}" "z:${p}" "${p_back}" "${p}")
endforeach()
list(REMOVE_DUPLICATES forms)

function(normalise text outvar)
  string(REPLACE "\r\n" "\n" text "${text}")
  foreach(form IN LISTS forms)
    string(REPLACE "${form}" "<DIR>" text "${text}")
  endforeach()
  # A full path below WORK is written with the system's separators: / here.
  string(REGEX MATCHALL "<DIR>[^ \n]*" below "${text}")
  list(REMOVE_DUPLICATES below)
  foreach(path IN LISTS below)
    string(REPLACE "\\" "/" slashed "${path}")
    string(REPLACE "${path}" "${slashed}" text "${text}")
  endforeach()
  set(${outvar} "${text}" PARENT_SCOPE)
endfunction()

normalise("${out}" out)
normalise("${err}" err)

# Keep only the trace lines of the entries asked for (e.g. -1.13).
if(DEFINED TRACE_KEEP AND NOT TRACE_KEEP STREQUAL "")
  string(REPLACE "|" ";" keep "${TRACE_KEEP}")
  # Lines as list items: characters that CMake lists treat specially are
  # swapped for control characters first and restored afterwards.
  string(ASCII 1 c_semi)
  string(ASCII 2 c_open)
  string(ASCII 3 c_close)
  string(ASCII 4 c_back)
  string(REPLACE "\\" "${c_back}" e "${err}")
  string(REPLACE ";" "${c_semi}" e "${e}")
  string(REPLACE "[" "${c_open}" e "${e}")
  string(REPLACE "]" "${c_close}" e "${e}")
  string(REGEX REPLACE "\n$" "" e "${e}")
  string(REPLACE "\n" ";" lines "${e}")
  set(kept "")
  foreach(line IN LISTS lines)
    set(take TRUE)
    if(line MATCHES "^TRACE ([^ ]+) ")
      set(take FALSE)
      if(CMAKE_MATCH_1 IN_LIST keep)
        set(take TRUE)
      endif()
    endif()
    if(take)
      string(APPEND kept "${line}\n")
    endif()
  endforeach()
  string(REPLACE "${c_back}" "\\" kept "${kept}")
  string(REPLACE "${c_semi}" ";" kept "${kept}")
  string(REPLACE "${c_open}" "[" kept "${kept}")
  string(REPLACE "${c_close}" "]" kept "${kept}")
  # Every kept line got a line end: the last one only when the log had one.
  if(NOT err MATCHES "\n$")
    string(REGEX REPLACE "\n$" "" kept "${kept}")
  endif()
  set(err "${kept}")
endif()

# Expected files of this run.
foreach(stream out err)
  set(plain_${stream} "${expected_dir}/${EXPECTED}.${stream}")
  set(named_${stream} "${expected_dir}/${EXPECTED}.named.${stream}")
endforeach()

if("$ENV{VAK_GOLDEN_UPDATE}" STREQUAL "1")
  foreach(stream out err)
    if(NAMED)
      set(same FALSE)
      if(EXISTS "${plain_${stream}}")
        file(READ "${plain_${stream}}" plain)
        if(plain STREQUAL "${${stream}}")
          set(same TRUE)
        endif()
      endif()
      if(same)
        file(REMOVE "${named_${stream}}")
      else()
        file(WRITE "${named_${stream}}" "${${stream}}")
        message("golden: wrote ${named_${stream}}")
      endif()
    else()
      file(WRITE "${plain_${stream}}" "${${stream}}")
      message("golden: wrote ${plain_${stream}}")
    endif()
  endforeach()
endif()

foreach(stream out err)
  set(file_${stream} "${plain_${stream}}")
  if(NAMED AND EXISTS "${named_${stream}}")
    set(file_${stream} "${named_${stream}}")
  endif()
endforeach()

# Lines [from, to) of <which>_lines, each after <mark>.
macro(append_lines mark which from to)
  set(_k ${from})
  while(_k LESS ${to})
    list(GET ${which}_lines ${_k} _line)
    string(APPEND text "${mark}${_line}\n")
    math(EXPR _k "${_k} + 1")
  endwhile()
endmacro()
# The trailing context of report_difference's open hunk, whose last change
# ends before line i.
macro(close_hunk)
  math(EXPR _end "${i} + 3")
  if(_end GREATER expected_n)
    set(_end ${expected_n})
  endif()
  append_lines(" " expected ${i} ${_end})
endmacro()

# A diff-like report of one stream: hunks of changed lines with three lines
# of context.  With as many lines on both sides each changed line is a
# change; when lines were added or removed, the lines from the first to the
# last difference are one.
function(report_difference label expected actual)
  string(ASCII 1 c_semi)
  string(ASCII 2 c_open)
  string(ASCII 3 c_close)
  string(ASCII 4 c_back)
  foreach(which expected actual)
    set(t "${${which}}")
    string(REPLACE "\\" "${c_back}" t "${t}")
    string(REPLACE ";" "${c_semi}" t "${t}")
    string(REPLACE "[" "${c_open}" t "${t}")
    string(REPLACE "]" "${c_close}" t "${t}")
    if(t MATCHES "\n$")
      string(REGEX REPLACE "\n$" "" t "${t}")
      set(${which}_end TRUE)
    else()
      set(${which}_end FALSE)
    endif()
    if(t STREQUAL "")
      set(${which}_lines "")
      set(${which}_n 0)
    else()
      string(REPLACE "\n" ";" ${which}_lines "${t}")
      list(LENGTH ${which}_lines ${which}_n)
    endif()
  endforeach()
  # Common head and tail.
  set(head 0)
  while(head LESS expected_n AND head LESS actual_n)
    list(GET expected_lines ${head} a)
    list(GET actual_lines ${head} b)
    if(NOT a STREQUAL b)
      break()
    endif()
    math(EXPR head "${head} + 1")
  endwhile()
  set(tail 0)
  while(1)
    math(EXPR ie "${expected_n} - 1 - ${tail}")
    math(EXPR ia "${actual_n} - 1 - ${tail}")
    if(ie LESS head OR ia LESS head)
      break()
    endif()
    list(GET expected_lines ${ie} a)
    list(GET actual_lines ${ia} b)
    if(NOT a STREQUAL b)
      break()
    endif()
    math(EXPR tail "${tail} + 1")
  endwhile()
  math(EXPR e_to "${expected_n} - ${tail}")
  math(EXPR a_to "${actual_n} - ${tail}")

  # The changes, each "from:to:from:to": expected lines [from, to) replaced
  # by actual lines [from, to).
  set(changes "")
  if(e_to EQUAL a_to)
    set(i ${head})
    while(i LESS e_to)
      list(GET expected_lines ${i} a)
      list(GET actual_lines ${i} b)
      math(EXPR next "${i} + 1")
      if(NOT a STREQUAL b)
        list(APPEND changes "${i}:${next}:${i}:${next}")
      endif()
      set(i ${next})
    endwhile()
  else()
    list(APPEND changes "${head}:${e_to}:${head}:${a_to}")
  endif()

  # One hunk loop: a change at most 8 unchanged lines after the one before
  # it goes in the same hunk, so their contexts are not cut apart.
  set(text "--- expected ${label}\n+++ actual ${label}\n")
  set(i -1)  # the next expected line of the open hunk; -1: none open
  foreach(change IN LISTS changes)
    string(REPLACE ":" ";" range "${change}")
    list(GET range 0 e_from)
    list(GET range 1 e_upto)
    list(GET range 2 a_from)
    list(GET range 3 a_upto)
    math(EXPR gap "${e_from} - ${i}")
    if(i LESS 0 OR gap GREATER 8)
      if(NOT i LESS 0)
        close_hunk()
      endif()
      math(EXPR i "${e_from} - 3")
      if(i LESS 0)
        set(i 0)
      endif()
      math(EXPR first "${i} + 1")
      string(APPEND text "@@ line ${first} @@\n")
    endif()
    append_lines(" " expected ${i} ${e_from})
    append_lines("-" expected ${e_from} ${e_upto})
    append_lines("+" actual ${a_from} ${a_upto})
    set(i ${e_upto})
  endforeach()
  if(NOT i LESS 0)
    close_hunk()
  endif()

  if(NOT expected_end STREQUAL actual_end)
    if(expected_end)
      string(APPEND text "(the actual ${label} does not end with a line end)\n")
    else()
      string(APPEND text "(the expected ${label} does not end with a line end)\n")
    endif()
  endif()
  string(REPLACE "${c_back}" "\\" text "${text}")
  string(REPLACE "${c_semi}" ";" text "${text}")
  string(REPLACE "${c_open}" "[" text "${text}")
  string(REPLACE "${c_close}" "]" text "${text}")
  message("${text}")
endfunction()

set(failed FALSE)
foreach(stream out err)
  if(stream STREQUAL "out")
    set(label "standard output")
  else()
    set(label "standard error")
  endif()
  if(NOT EXISTS "${file_${stream}}")
    message("golden: ${file_${stream}} is missing (VAK_GOLDEN_UPDATE=1 writes it)")
    set(expected "")
    set(failed TRUE)
  else()
    file(READ "${file_${stream}}" expected)
  endif()
  if(NOT expected STREQUAL "${${stream}}")
    message("golden: ${label} differs from ${file_${stream}}")
    report_difference("${label}" "${expected}" "${${stream}}")
    set(failed TRUE)
  endif()
endforeach()

if(NOT rc STREQUAL "${RC}")
  message("golden: exit status ${rc}, expected ${RC}")
  set(failed TRUE)
endif()

if(failed)
  message("golden: standard output of the run:\n${out}")
  message("golden: standard error of the run:\n${err}")
  message(FATAL_ERROR "golden: ${PROGRAM}.vak does not give the expected results")
endif()
message("golden: ${PROGRAM}.vak gives the expected output, log and exit status ${rc}")
