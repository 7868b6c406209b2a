# Installation: both programs side by side in <prefix>/bin, so the launcher's search for a
# "bin" directory next to or above itself finds the session client it was installed with.

foreach(program IN ITEMS vdi-launcher zarn-client)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    else()
        message(WARNING "install: target ${program} is not defined; it will not be installed")
    endif()
endforeach()

# The session client's file name must match its desktop id "zarn-client": the desktop
# portal's permission store keys its grant by "<desktop id>.desktop".
install(FILES
    ${PROJECT_SOURCE_DIR}/data/vdi-launcher.desktop
    ${PROJECT_SOURCE_DIR}/data/zarn-client.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(_zarn_icon ${PROJECT_SOURCE_DIR}/launcher/logo.png)
if(EXISTS ${_zarn_icon})
    install(FILES ${_zarn_icon}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME vdi-launcher.png)
else()
    message(WARNING "install: ${_zarn_icon} is missing; no icon will be installed")
endif()
unset(_zarn_icon)
