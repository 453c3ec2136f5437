# Reproducible builds: the same sources give the same binary whatever the
# build's path, the files' times, the umask or the locale.
#
# The one time stamp the binary carries is SOURCE_DATE_EPOCH: Qt's resource
# compiler writes it in place of each resource's file time. A package build
# sets it from debian/changelog. When the environment does not set it, it is
# the time of the last commit, or a fixed date in a tree without git. It is
# read when the build directory is configured: a fresh one has the time of the
# commit it builds.
set(zarvena_fixed_epoch 1798761600) # 2027-01-01 00:00:00 UTC
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ZARVENA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(ZARVENA_SOURCE_DATE_EPOCH ${zarvena_fixed_epoch})
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_failed ERROR_QUIET)
    if(NOT git_failed AND commit_time MATCHES "^[0-9]+$")
      set(ZARVENA_SOURCE_DATE_EPOCH ${commit_time})
    endif()
  endif()
endif()
message(STATUS "SOURCE_DATE_EPOCH: ${ZARVENA_SOURCE_DATE_EPOCH}")

# The resource compiler runs as a custom command (AUTORCC); every custom
# command gets the time through its environment. (uic and moc embed no time
# of their own.)
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM
             "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ZARVENA_SOURCE_DATE_EPOCH}")

