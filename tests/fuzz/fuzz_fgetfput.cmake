# FGET, FPUT, FPOS, FSEP, FREAD, FWRITE and FAPPEND in any order against a
# scripted in-memory file: the module's code and the whole stand-in host.
vak_add_fuzzer(fuzz_fgetfput SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_fgetfput.cpp LIBS vak_fuzz_module vak_fuzz_host)
