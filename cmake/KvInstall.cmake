# cmake --install: everything into the prefix itself, one folder; nothing
# outside it. The programs look for their files beside themselves.
install(TARGETS kvlinesim RUNTIME DESTINATION .)
# kvlinesim's installation is the operator's to edit: a reinstall keeps one
# that is there, and the default is copied, not installed, so that it is not
# in the install manifest and an uninstall by the manifest never takes an
# installation edited since.
install(CODE "
  set(kv_linesim_conf \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/kvlinesim.conf\")
  if(EXISTS \"\${kv_linesim_conf}\")
    message(STATUS \"Kept: \${kv_linesim_conf}\")
  else()
    message(STATUS \"Installing: \${kv_linesim_conf}\")
    file(COPY_FILE \"${PROJECT_BINARY_DIR}/sim/kvlinesim.conf\" \"\${kv_linesim_conf}\")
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
