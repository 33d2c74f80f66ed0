# Records of every format through the stand-in host's file reader: the input
# is a file, read as V, F, P and B with a record length taken from its first
# bytes.
vak_add_fuzzer(fuzz_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_records.cpp LIBS vak_fuzz_host)
