# Programs written from the function descriptions alone, with the output
# those descriptions call for (tests/runner/programs/): each runs in both
# caller kinds through vak_golden_test (examples.cmake), in a fresh
# directory holding a copy of programs/data, with the options of its .args
# file.
set(VAK_PROGRAMS_DIR ${CMAKE_CURRENT_LIST_DIR}/programs)

# vak_program(NAME [RC status])
function(vak_program name)
  cmake_parse_arguments(P "" "RC" "" ${ARGN})
  if(NOT DEFINED P_RC)
    set(P_RC 0)
  endif()
  foreach(named 0 1)
    set(test program_${name})
    if(named)
      set(test program_${name}_named)
    endif()
    vak_golden_test(${test} ${named} ${P_RC}
                    -DEXAMPLES=${VAK_PROGRAMS_DIR} -DEXPECTED_DIR=${VAK_PROGRAMS_DIR} -DNO_SAMPLE=1
                    -DARGS_FILE=${VAK_PROGRAMS_DIR}/${name}.args -DPROGRAM=${name} -DEXPECTED=${name})
  endforeach()
endfunction()

if(TARGET vakrun)
  # ds_errors and ef_errors: outcomes the program sees, one NOTE per call
  # site, exit status 0.
  foreach(name caller_kinds ds_attr ds_errors ds_lib ds_open ds_position ds_read ds_vars
               ef_dirs ef_errors ef_files ef_open ef_records ef_update)
    vak_program(${name})
  endforeach()
endif()
