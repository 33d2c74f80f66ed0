# Runs one GoogleTest binary (through the emulator when cross-compiling) and
# fails unless it exits 0 with its closing line and no failure line.
execute_process(COMMAND ${EMU} ${EXE} --gtest_brief=1
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} exited with ${rc}")
endif()
if(NOT out MATCHES "\\[  PASSED  \\] [0-9]+ tests?\\.")
  message(FATAL_ERROR "${EXE} did not print its closing line")
endif()
if(out MATCHES "\\[  FAILED  \\]")
  message(FATAL_ERROR "${EXE} reported failures")
endif()
