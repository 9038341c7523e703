# Run at install time: writes the desktop entry with the installed
# program's full path and installs it. Set by the install rule:
# KESTROVA_ENTRY_TEMPLATE, KESTROVA_ENTRY_PROGRAM, KESTROVA_ENTRY_OUTPUT and
# KESTROVA_ENTRY_DESTINATION.
set(KESTROVA_EXEC "${KESTROVA_ENTRY_PROGRAM}")
# A path with a character that the entry's command line reserves is quoted
# as desktop entries quote an argument: an escape inside the quotes, then
# the backslashes of the entry's string form.
if(KESTROVA_EXEC MATCHES "[^A-Za-z0-9/._+-]")
    foreach(reserved "\\" "\"" "`" "$")
        string(REPLACE "${reserved}" "\\${reserved}" KESTROVA_EXEC "${KESTROVA_EXEC}")
    endforeach()
    string(REPLACE "\\" "\\\\" KESTROVA_EXEC "\"${KESTROVA_EXEC}\"")
endif()
configure_file("${KESTROVA_ENTRY_TEMPLATE}" "${KESTROVA_ENTRY_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${KESTROVA_ENTRY_DESTINATION}" TYPE FILE FILES "${KESTROVA_ENTRY_OUTPUT}")
