# Writes version.h with the program version and the source revision the
# build comes from (REVISION when given, as for a build from a source tarball,
# else git's); rewritten only when the text changes, so an unchanged revision
# costs no rebuild.
if(NOT REVISION STREQUAL "")
  set(revision "${REVISION}")
else()
  execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse HEAD
                  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR revision STREQUAL "")
    set(revision "unknown")
  endif()
endif()
set(text "// Generated at build time.\n#pragma once\n#define REPKIT_VERSION \"${VERSION}+${revision}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
