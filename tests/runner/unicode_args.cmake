# unicode_args.cmake - vakrun run as a process (through EMU when
# cross-compiling) with non-ASCII text in every kind of argument: a library
# directory, a fileref's path, a CSV file to import, an export target, and
# the program file's own name.  The run must read and write them all:
#
#   cmake -DVAKRUN=... -DEMU=... -DWORK=<directory> -P unicode_args.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ENV{WINEDEBUG})
  set(ENV{WINEDEBUG} -all)
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/libé")
file(WRITE "${WORK}/ütf8-日本.csv" "name,n\nAda,1\nБорис,2\n")
file(WRITE "${WORK}/prög.vak" [=[
length name $ 12 n 8 line $ 40;
d = open('l.people'); call set(d);
do while (fetch(d) = 0); put name n; end;
rc = close(d);
f = fopen('f');
rc = fread(f); rc = fget(f, line); put line;
rc = fclose(f);
]=])

execute_process(
  COMMAND ${EMU} "${VAKRUN}" --lib "L=libé" --fileref "F=ütf8-日本.csv"
          --import-csv "L.PEOPLE=ütf8-日本.csv" --export-csv "L.PEOPLE=ëxport-ü.csv" prög.vak
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
string(REPLACE "\r\n" "\n" out "${out}")

set(expected "Ada 1\nБорис 2\nname,n\n")
set(failed FALSE)
if(NOT rc STREQUAL "0")
  message("exit status ${rc}, expected 0")
  set(failed TRUE)
endif()
if(NOT out STREQUAL expected)
  message("standard output:\n${out}\nexpected:\n${expected}")
  set(failed TRUE)
endif()
if(NOT err STREQUAL "")
  message("standard error, expected empty:\n${err}")
  set(failed TRUE)
endif()
if(NOT EXISTS "${WORK}/ëxport-ü.csv")
  message("the export ëxport-ü.csv was not written")
  set(failed TRUE)
else()
  file(READ "${WORK}/ëxport-ü.csv" exported)
  string(REPLACE "\r\n" "\n" exported "${exported}")
  if(NOT exported STREQUAL "NAME,N\nAda,1\nБорис,2\n")
    message("ëxport-ü.csv holds:\n${exported}")
    set(failed TRUE)
  endif()
endif()
if(failed)
  message(FATAL_ERROR "vakrun with non-ASCII arguments failed")
endif()
