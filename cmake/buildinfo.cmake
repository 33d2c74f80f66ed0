# Writes the build values of the image information and version blocks.
# Run at every build: OUT, VERSION, PLATFORM, SRC are given by the caller.
# SOURCE_DATE_EPOCH, when set, fixes the build time (reproducible builds).
string(TIMESTAMP epoch "%s" UTC)
string(TIMESTAMP weekday "%a" UTC)
string(TIMESTAMP month "%b" UTC)
string(TIMESTAMP day "%d" UTC)
string(TIMESTAMP clock "%H:%M:%S" UTC)
string(TIMESTAMP year "%Y" UTC)
string(REGEX REPLACE "^0" " " day2 "${day}")   # day right-aligned in two places

set(release "vakfnlib ${VERSION}")
set(date_text "${month} ${day2} ${year}")
set(time_text "${weekday} ${month} ${day2} ${clock} UTC ${year}")

set(tree "vakfnlib")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SRC} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(head)
    set(tree "vakfnlib-${head}")
  endif()
endif()

# Opaque build tokens of 8, 19 and 45 printable characters.
string(SHA256 digest "${tree}|${epoch}|${PLATFORM}")
string(TOUPPER "${digest}" digest)
string(SUBSTRING "${digest}" 0 8 token8)
string(SUBSTRING "${digest}" 8 19 token19)
string(SUBSTRING "${digest}" 12 45 token45)

file(WRITE "${OUT}.tmp" "// Generated at build time; do not edit.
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
file(RENAME "${OUT}.tmp" "${OUT}")
