# The app's versions. The short version is what the bundle states and the update check compares;
# the build version adds where the build comes from, the commit's time (UTC) and hash, as in
# 0.1.0+git20261219.153012.7bee399: the package, `--version` and the panel show it, and a build of
# a later commit sorts after an earlier one, so its package installs over the older; uncommitted
# changes add a mark (below). A tree without git keeps the short version.
set(LUMARO_SHORT_VERSION "0.1.0" CACHE STRING "Short version of the Lumaro app")
set(LUMARO_BUILD_VERSION "${LUMARO_SHORT_VERSION}")
# Seconds since 1970 of the commit the build comes from; empty without git.
set(LUMARO_COMMIT_EPOCH "")

# The checkout whose commit the version names: this tree, unless LUMARO_VERSION_SOURCE names
# another (the package check builds a later commit's version in this build folder, where only
# the two sources that carry the version compile again).
set(LUMARO_VERSION_SOURCE "" CACHE PATH "Checkout whose commit the build version names (this tree when empty)")
set(lumaro_version_tree "${PROJECT_SOURCE_DIR}")
if(LUMARO_VERSION_SOURCE)
  set(lumaro_version_tree "${LUMARO_VERSION_SOURCE}")
endif()

find_package(Git QUIET)
if(GIT_EXECUTABLE AND EXISTS "${lumaro_version_tree}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${lumaro_version_tree}" log -1 --format=%ct.%h --abbrev=7
    OUTPUT_VARIABLE lumaro_commit RESULT_VARIABLE lumaro_git_status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(lumaro_git_status EQUAL 0 AND lumaro_commit MATCHES "^([0-9]+)\\.([0-9a-f]+)$")
    set(LUMARO_COMMIT_EPOCH "${CMAKE_MATCH_1}")
    set(lumaro_hash "${CMAKE_MATCH_2}")
    # string(TIMESTAMP) renders the time SOURCE_DATE_EPOCH names.
    set(lumaro_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} "${LUMARO_COMMIT_EPOCH}")
    string(TIMESTAMP lumaro_stamp "%Y%m%d.%H%M%S" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${lumaro_saved_epoch}")
    set(LUMARO_BUILD_VERSION "${LUMARO_SHORT_VERSION}+git${lumaro_stamp}.${lumaro_hash}")
    # Changes not yet committed make another program than the commit's: the version says so,
    # with the time (UTC) of this configure, as in 0.1.0+git20261219.153012.7bee399.changed
    # 20261219.160504 (one word), which sorts after the commit's own and before a later commit's,
    # so its package installs over the commit's. Further changes take a new mark when the build
    # folder is configured again.
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${lumaro_version_tree}" status --porcelain
      --untracked-files=no
      OUTPUT_VARIABLE lumaro_changes RESULT_VARIABLE lumaro_git_status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(lumaro_git_status EQUAL 0 AND NOT lumaro_changes STREQUAL "")
      string(TIMESTAMP lumaro_changed "%Y%m%d.%H%M%S" UTC)
      string(APPEND LUMARO_BUILD_VERSION ".changed${lumaro_changed}")
    endif()
  endif()
  # A new commit or another checkout configures again, so the version follows the tree.
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${lumaro_version_tree}" rev-parse --absolute-git-dir
    --git-common-dir --symbolic-full-name HEAD
    OUTPUT_VARIABLE lumaro_git_paths RESULT_VARIABLE lumaro_git_status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(lumaro_git_status EQUAL 0)
    string(REPLACE "\n" ";" lumaro_git_paths "${lumaro_git_paths}")
    list(GET lumaro_git_paths 0 lumaro_git_dir)
    list(GET lumaro_git_paths 1 lumaro_common_dir)
    if(NOT IS_ABSOLUTE "${lumaro_common_dir}")
      set(lumaro_common_dir "${lumaro_version_tree}/${lumaro_common_dir}")
    endif()
    set(lumaro_watched "${lumaro_git_dir}/HEAD" "${lumaro_common_dir}/packed-refs")
    list(LENGTH lumaro_git_paths lumaro_count)
    if(lumaro_count GREATER 2)
      list(GET lumaro_git_paths 2 lumaro_ref)
      list(APPEND lumaro_watched "${lumaro_common_dir}/${lumaro_ref}")
    endif()
    foreach(lumaro_file IN LISTS lumaro_watched)
      if(EXISTS "${lumaro_file}")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${lumaro_file}")
      endif()
    endforeach()
  endif()
endif()
message(STATUS "Lumaro ${LUMARO_BUILD_VERSION}")
