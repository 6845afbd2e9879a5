# Run by `cmake --install` (the component "uninstall"), before the files with
# lptconv_step=before, after them with lptconv_step=after: writes DOCDIR/uninstall, a script that
# removes what this install put in its prefix and the folders it made, whatever other installs
# of this build did before or after it. The release's packages leave it out: their package
# managers remove them.
set(lptconv_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(script "${lptconv_root}/${lptconv_docdir}/uninstall")
if(lptconv_step STREQUAL "before")
  set(lptconv_made_folders "")
  foreach(folder IN ITEMS "" LISTS lptconv_folders)
    set(path "${lptconv_root}/${folder}")
    string(REGEX REPLACE "/$" "" path "${path}")
    if(NOT IS_DIRECTORY "${path}")
      list(PREPEND lptconv_made_folders "${path}")  # the deepest first
    endif()
  endforeach()
  # Installed again, the folders an earlier install made are still to go.
  set(lptconv_earlier_folders "")
  if(EXISTS "${script}")
    file(STRINGS "${script}" lptconv_earlier_folders REGEX "rmdir -- ")
  endif()
  # Each install lists what it put in place there anew: a list of an earlier one, root's after
  # `sudo cmake --install`, must not stop another user's install from writing its own.
  file(REMOVE "${lptconv_manifest}")
  return()
endif()

function(lptconv_quoted path out)
  string(REPLACE "'" "'\\''" path "${path}")
  set(${out} "'${path}'" PARENT_SCOPE)
endfunction()

lptconv_quoted("${script}" quoted_script)
set(text "#!/bin/sh\n# Removes what `cmake --install` put here, and the folders it made.\nset -e\n")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  lptconv_quoted("${file}" quoted)
  string(APPEND text "rm -f -- ${quoted}\n")
endforeach()
string(APPEND text "rm -f -- ${quoted_script}\n")
set(lines "")
foreach(folder IN LISTS lptconv_made_folders)
  lptconv_quoted("${folder}" quoted)
  # A folder that holds files of others now stays.
  list(APPEND lines "[ -n \"$(ls -A ${quoted})\" ] || rmdir -- ${quoted}")
endforeach()
list(APPEND lines ${lptconv_earlier_folders})
list(REMOVE_DUPLICATES lines)
foreach(line IN LISTS lines)
  string(APPEND text "${line}\n")
endforeach()
message(STATUS "Installing: ${script}")
file(WRITE "${script}" "${text}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${script}")
