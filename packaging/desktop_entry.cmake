# Run by `cmake --install`: writes the menu entry with the program's full
# installed path, which is known only now (`--prefix`, DESTDIR).  Written
# straight to its place, so that installs into several prefixes at once
# never share a file.  Set before: vt_entry_template, vt_datadir,
# VANTREL_PACKAGE_SUMMARY.
set(vt_exec "${CMAKE_INSTALL_PREFIX}/bin/vantrel")
if(vt_exec MATCHES "%")
  # The entry would hold it as "%%", which GLib's reader does not start.
  message(FATAL_ERROR "the menu entry cannot start a program whose path holds a '%': ${vt_exec}")
elseif(NOT vt_exec MATCHES "^[A-Za-z0-9/._+-]+$")
  # Quoted for the Exec key: ", `, $ and \ take a backslash, and every
  # backslash is doubled again as the key's string value.
  string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" vt_exec "${vt_exec}")
  string(REPLACE "\\" "\\\\" vt_exec "\"${vt_exec}\"")
endif()
set(vt_entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${vt_datadir}/applications/vantrel.app.desktop")
message(STATUS "Installing: ${vt_entry}")
configure_file("${vt_entry_template}" "${vt_entry}" @ONLY)
