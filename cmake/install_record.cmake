# The install record: each install from a build notes the files it put in
# place, under the build's install-records/, one record per destination (the
# absolute path DESTDIR and the prefix make), so that an uninstall removes
# what went to that destination and never what an install elsewhere put.
# Runs in script mode, from the install script and from cmake_uninstall.cmake.

# The record of the destination that DESTDIR and CMAKE_INSTALL_PREFIX name
# now; a relative DESTDIR or prefix counts from the working directory, as
# file(INSTALL) takes it.
function(repkit_install_record records_dir out_record out_root)
  get_filename_component(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  string(MD5 key "${root}")
  set(${out_record} "${records_dir}/${key}.txt" PARENT_SCOPE)
  set(${out_root} "${root}" PARENT_SCOPE)
endfunction()

# The paths a record lists (its first line, a comment, names the destination).
function(repkit_read_install_record record out_paths)
  set(paths)
  if(EXISTS "${record}")
    # Read whole, not with file(STRINGS), which drops bytes outside ASCII.
    file(READ "${record}" text)
    string(REPLACE "\n" ";" lines "${text}")
    foreach(line IN LISTS lines)
      if(line MATCHES "^/")
        list(APPEND paths "${line}")
      endif()
    endforeach()
  endif()
  set(${out_paths} ${paths} PARENT_SCOPE)
endfunction()

# At the end of an install: adds the files it put in place to the record of
# its destination (an earlier install there may have put others).
function(repkit_write_install_record records_dir)
  repkit_install_record("${records_dir}" record root)
  repkit_read_install_record("${record}" paths)
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    get_filename_component(path "$ENV{DESTDIR}${file}" ABSOLUTE)
    list(APPEND paths "${path}")
  endforeach()
  list(REMOVE_DUPLICATES paths)
  list(JOIN paths "\n" text)
  file(WRITE "${record}" "# ${root}\n${text}\n")
endfunction()

# Removes the files the record of the destination lists, then the record.
function(repkit_remove_install records_dir)
  repkit_install_record("${records_dir}" record root)
  if(NOT EXISTS "${record}")
    message(FATAL_ERROR "No install to ${root} is recorded in ${records_dir}; "
            "nothing was removed. Give the DESTDIR and the prefix "
            "(-DCMAKE_INSTALL_PREFIX=...) that the install had.")
  endif()
  repkit_read_install_record("${record}" paths)
  foreach(path IN LISTS paths)
    if(EXISTS "${path}" OR IS_SYMLINK "${path}")
      message(STATUS "Removing: ${path}")
      file(REMOVE "${path}")
    else()
      message(STATUS "Already gone: ${path}")
    endif()
  endforeach()
  file(REMOVE "${record}")
endfunction()
