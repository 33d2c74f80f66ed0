# Writes the build values of the image information and version blocks.
# Run at every build: OUT, VERSION, PLATFORM, SRC are given by the caller.
#
# The build time never comes from the clock, so that two builds of one tree
# give the same bytes: SOURCE_DATE_EPOCH when set (reproducible builds),
# otherwise the commit time of HEAD, otherwise (no git, not a clone) 0,
# 1970-01-01 00:00:00 UTC.
# The header is rewritten only when its text changes: an unchanged build
# then neither recompiles fn_image.cpp nor relinks the library.

find_program(GIT git)
set(head "")
set(epoch "")
set(epoch_from "")
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(epoch_from "SOURCE_DATE_EPOCH")
endif()
if(GIT)
  # Only the tree's own repository counts, not one that happens to hold it.
  execute_process(COMMAND ${GIT} -C ${SRC} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND top)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SRC}" src_real)
    if(top STREQUAL src_real)
      execute_process(COMMAND ${GIT} -C ${SRC} log -1 --format=%h%n%ct --abbrev=12
                      OUTPUT_VARIABLE log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                      RESULT_VARIABLE rc)
      if(rc EQUAL 0 AND log MATCHES "^([0-9a-f]+)\n([0-9]+)$")
        set(head "${CMAKE_MATCH_1}")
        if(epoch_from STREQUAL "")
          set(epoch "${CMAKE_MATCH_2}")
          set(epoch_from "the commit time of HEAD")
        endif()
      endif()
    endif()
  endif()
endif()
if(epoch_from STREQUAL "")
  set(epoch 0)
endif()

# Four-digit years only: the date fields have fixed widths.
if(NOT epoch MATCHES "^[0-9]+$" OR epoch GREATER 253402300799)
  message(FATAL_ERROR "buildinfo: ${epoch_from} is '${epoch}'; expected whole seconds "
                      "since 1970-01-01 UTC, from 0 to 253402300799 (year 9999)")
endif()
string(REGEX REPLACE "^0+([0-9])" "\\1" epoch "${epoch}")

# string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP weekday "%a" UTC)
string(TIMESTAMP month "%b" UTC)
string(TIMESTAMP day "%d" UTC)
string(TIMESTAMP clock "%H:%M:%S" UTC)
string(TIMESTAMP year "%Y" UTC)
string(TIMESTAMP check "%s" UTC)
if(NOT check STREQUAL epoch)
  message(FATAL_ERROR "buildinfo: could not format the build time ${epoch}")
endif()
string(REGEX REPLACE "^0" " " day2 "${day}")   # day right-aligned in two places

set(release "vakfnlib ${VERSION}")
set(date_text "${month} ${day2} ${year}")
set(time_text "${weekday} ${month} ${day2} ${clock} UTC ${year}")

set(tree "vakfnlib")
if(head)
  set(tree "vakfnlib-${head}")
endif()

# Opaque build tokens of 8, 19 and 45 printable characters.
string(SHA256 digest "${tree}|${epoch}|${PLATFORM}")
string(TOUPPER "${digest}" digest)
string(SUBSTRING "${digest}" 0 8 token8)
string(SUBSTRING "${digest}" 8 19 token19)
string(SUBSTRING "${digest}" 12 45 token45)

set(text "// Generated at build time; do not edit.
#pragma once
#define VAK_BUILD_VERSION \"${VERSION}\"
#define VAK_BUILD_RELEASE \"${release}\"
#define VAK_BUILD_DATE \"${date_text}\"
#define VAK_BUILD_TREE \"${tree}\"
#define VAK_BUILD_PLATFORM \"${PLATFORM}\"
#define VAK_BUILD_EPOCH ${epoch}LL
#define VAK_BUILD_TIME_TEXT \"${time_text}\"
#define VAK_BUILD_TOKEN8 \"${token8}\"
#define VAK_BUILD_TOKEN19 \"${token19}\"
#define VAK_BUILD_TOKEN45 \"${token45}\"
#define VAK_BUILD_NOTICE \"vakfnlib ${VERSION}. Copyright (c) ${year} the vakfnlib developers. All rights reserved.\"
")

set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}.tmp" "${text}")
  file(RENAME "${OUT}.tmp" "${OUT}")
endif()
