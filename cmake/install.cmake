# Installation: both programs side by side in <prefix>/bin, so the launcher's search for a
# "bin" directory next to or above itself finds the session client it was installed with.
install(TARGETS vdi-launcher zarn-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The session client's file name must match its desktop id "zarn-client": the desktop
# portal's permission store keys its grant by "<desktop id>.desktop".
install(FILES
    ${PROJECT_SOURCE_DIR}/data/vdi-launcher.desktop
    ${PROJECT_SOURCE_DIR}/data/zarn-client.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

install(FILES ${PROJECT_SOURCE_DIR}/launcher/logo.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
    RENAME vdi-launcher.png)
