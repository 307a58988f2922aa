# Writes the menu entry for the prefix being installed to, run by `cmake --install` (and cpack).
# Takes LUMARO_ENTRY_TEMPLATE, LUMARO_ENTRY_OUTPUT, LUMARO_ENTRY_BINDIR and LUMARO_ENTRY_DATADIR
# from install(CODE).
#
# The entry names the installed program by its full path, so the menu starts this copy even
# where the prefix is not on PATH. A path with a space or another character the entry format
# reserves is written as one quoted argument, escaped as that format asks: inside the quotes
# a backslash, double quote, back quote or dollar sign takes a backslash, and every backslash
# of the value is doubled again as in any string of the file; a percent sign is doubled
# everywhere, since the launcher reads %-codes before quotes.
set(program "${CMAKE_INSTALL_PREFIX}/${LUMARO_ENTRY_BINDIR}/Lumaro")
if(program MATCHES "[\n\r\t]")
  # A control character cannot be written in an Exec key at all: the name found on PATH.
  set(LUMARO_DESKTOP_EXEC Lumaro)
else()
  string(REPLACE "%" "%%" exec "${program}")
  if(exec MATCHES "[^-A-Za-z0-9_./+%,:=@]")
    string(REPLACE "\\" "\\\\" exec "${exec}")
    string(REPLACE "\"" "\\\"" exec "${exec}")
    string(REPLACE "`" "\\`" exec "${exec}")
    string(REPLACE "$" "\\$" exec "${exec}")
    # The string escape of the file over the argument's own.
    string(REPLACE "\\" "\\\\" exec "${exec}")
    set(exec "\"${exec}\"")
  endif()
  set(LUMARO_DESKTOP_EXEC "${exec}")
endif()
configure_file("${LUMARO_ENTRY_TEMPLATE}" "${LUMARO_ENTRY_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${LUMARO_ENTRY_DATADIR}/applications" TYPE FILE
  FILES "${LUMARO_ENTRY_OUTPUT}")
