# cmake --install: everything into the prefix itself, one folder; nothing
# outside it. The programs look for their files beside themselves.
install(TARGETS kvlinesim RUNTIME DESTINATION .)
# kvlinesim's installation is the operator's to edit: a reinstall keeps one
# that is there.
install(CODE "
  if(EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/kvlinesim.conf\")
    message(STATUS \"Kept: \${CMAKE_INSTALL_PREFIX}/kvlinesim.conf\")
  else()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}\" TYPE FILE FILES \"${PROJECT_BINARY_DIR}/sim/kvlinesim.conf\")
  endif()")
if(KV_WITH_QT)
  install(TARGETS kvcontrolext kvprepare kvblackbox RUNTIME DESTINATION .)
  # Samples under names the programs do not read: a fresh installation shows
  # the programs' own texts; copied to kvcontrolext.lng / kvblackbox.lng they
  # turn the windows English.
  install(FILES ${PROJECT_SOURCE_DIR}/lng/kvcontrolext.en.lng DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/lng/kvblackbox.en.lng DESTINATION .)
  # The station writes its log only into a "logs" folder that is there.
  install(DIRECTORY DESTINATION logs)
endif()
