# One case of rngdump run as a process (through EMU when cross-compiling).
#
#   EXE, EMU, WORK   the tool, the emulator (may be empty), a scratch directory
#   ARGS             its arguments, separated by '|'
#   MODE             run (default): one run, output to a file
#                    same: as run, and the output must equal that of SAME
#                    autoseed: two runs differ, each reports its seed on
#                      stderr, and a run with the first seed repeats the first
#                    devfull: output to /dev/full
#                    pipe: output to a reader that exits at once; also
#                      every run expected to fail with status 2, so that a
#                      tool that dumps after all cannot fill the disk
#   RC               expected exit status (default 0)
#   ERR              regex stderr must match (default: stderr empty)
#   OUT              regex stdout (read as text) must match
#   BYTES            expected size of stdout (a run to a file: give every such
#                    run a --count)
#   SAME             arguments ('|'-separated) of the run to compare with
if(NOT DEFINED ENV{WINEDEBUG})
  set(ENV{WINEDEBUG} -all)  # wine's own notes would land in stderr
endif()
if(NOT DEFINED MODE OR MODE STREQUAL "")
  set(MODE run)
endif()
if(NOT DEFINED RC OR RC STREQUAL "")
  set(RC 0)
endif()
if(NOT DEFINED ERR OR ERR STREQUAL "")
  set(ERR "^$")
endif()
string(REPLACE "|" ";" args "${ARGS}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(fail what)
  message(FATAL_ERROR "rngdump ${ARGS} (${MODE}): ${what}")
endfunction()

# run(<args> <file> <rc var> <stderr var>)
function(run run_args file rc_var err_var)
  execute_process(COMMAND ${EMU} ${EXE} ${run_args}
                  OUTPUT_FILE "${file}" ERROR_VARIABLE err RESULT_VARIABLE rc
                  TIMEOUT 120)
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
endfunction()

function(hex_of file var)
  file(READ "${file}" hex HEX)
  set(${var} "${hex}" PARENT_SCOPE)
endfunction()

function(check rc err)
  if(NOT "${rc}" STREQUAL "${RC}")
    fail("exit status '${rc}', expected ${RC}; stderr:\n${err}")
  endif()
  if(NOT "${err}" MATCHES "${ERR}")
    fail("stderr does not match '${ERR}':\n${err}")
  endif()
endfunction()

if(MODE STREQUAL "run" AND RC EQUAL 2)
  set(MODE pipe)
endif()

if(MODE STREQUAL "pipe")
  execute_process(COMMAND ${EMU} ${EXE} ${args}
                  COMMAND ${CMAKE_COMMAND} -E true
                  RESULTS_VARIABLE rcs ERROR_VARIABLE err TIMEOUT 120)
  list(GET rcs 0 rc)
  check("${rc}" "${err}")
  return()
endif()

if(MODE STREQUAL "devfull")
  run("${args}" /dev/full rc err)
  check("${rc}" "${err}")
  return()
endif()

run("${args}" "${WORK}/out.bin" rc err)
check("${rc}" "${err}")
hex_of("${WORK}/out.bin" out_hex)

if(DEFINED OUT AND NOT OUT STREQUAL "")
  file(READ "${WORK}/out.bin" text)
  if(NOT text MATCHES "${OUT}")
    fail("stdout does not match '${OUT}':\n${text}")
  endif()
endif()
if(DEFINED BYTES AND NOT BYTES STREQUAL "")
  file(SIZE "${WORK}/out.bin" size)
  if(NOT size EQUAL BYTES)
    fail("${size} bytes out, expected ${BYTES}")
  endif()
endif()

if(MODE STREQUAL "same")
  string(REPLACE "|" ";" same_args "${SAME}")
  run("${same_args}" "${WORK}/same.bin" rc2 err2)
  hex_of("${WORK}/same.bin" same_hex)
  if(NOT rc2 EQUAL 0 OR out_hex STREQUAL "" OR NOT out_hex STREQUAL same_hex)
    fail("output differs from that of rngdump ${SAME} (status ${rc2})")
  endif()
elseif(MODE STREQUAL "autoseed")
  run("${args}" "${WORK}/second.bin" rc2 err2)
  check("${rc2}" "${err2}")
  hex_of("${WORK}/second.bin" second_hex)
  if(out_hex STREQUAL "" OR out_hex STREQUAL second_hex)
    fail("two runs with seed 0 gave the same output:\n${out_hex}")
  endif()
  if(NOT err MATCHES "automatic seed ([0-9]+)")
    fail("no automatic seed reported")
  endif()
  set(seed ${CMAKE_MATCH_1})
  if(NOT seed MATCHES "^[1-9]")
    fail("automatic seed '${seed}'")
  endif()
  # The seed's argument, the second, is 0: the reported seed takes its place.
  set(again ${args})
  list(REMOVE_AT again 1)
  list(INSERT again 1 ${seed})
  run("${again}" "${WORK}/again.bin" rc3 err3)
  hex_of("${WORK}/again.bin" again_hex)
  if(NOT rc3 EQUAL 0 OR NOT err3 STREQUAL "" OR NOT again_hex STREQUAL out_hex)
    fail("rngdump with the reported seed ${seed} does not repeat the run (status ${rc3}):\n${err3}")
  endif()
elseif(NOT MODE STREQUAL "run")
  fail("unknown MODE")
endif()
