# What `cmake --install` puts where packages go: the programs, the unit library with its header, and
# the files that find it (a CMake package giving Zenthra::unit, and zenthra-unit.pc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

foreach(program ztrqs zncon RUNHOSTSV runhost95 znrun)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The unit library leans on the shared vocabulary and the platform layer, both static libraries of
# this tree that are not installed; their objects are folded into the installed archive, so a unit
# links -lzenthra-unit and nothing else of ours.
set(ZENTHRA_UNIT_BUNDLE ${CMAKE_BINARY_DIR}/bundle/libzenthra-unit.a)
add_custom_command(
  OUTPUT ${ZENTHRA_UNIT_BUNDLE}
  COMMAND ${CMAKE_COMMAND} -DAR=${CMAKE_AR} -DOUTPUT=${ZENTHRA_UNIT_BUNDLE}
          "-DINPUTS=$<TARGET_FILE:zenthra_unit>;$<TARGET_FILE:zenthra_common>;$<TARGET_FILE:zenthra_platform>"
          -P ${CMAKE_CURRENT_LIST_DIR}/merge_archives.cmake
  DEPENDS zenthra_unit zenthra_common zenthra_platform ${CMAKE_CURRENT_LIST_DIR}/merge_archives.cmake
  COMMENT "Folding the unit library's dependencies into libzenthra-unit.a"
  VERBATIM)
add_custom_target(zenthra_unit_bundle ALL DEPENDS ${ZENTHRA_UNIT_BUNDLE})
install(FILES ${ZENTHRA_UNIT_BUNDLE} DESTINATION ${CMAKE_INSTALL_LIBDIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZenthraConfig.cmake.in
  ${CMAKE_BINARY_DIR}/bundle/ZenthraConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zenthra
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/bundle/ZenthraConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/bundle/ZenthraConfig.cmake ${CMAKE_BINARY_DIR}/bundle/ZenthraConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zenthra)

file(RELATIVE_PATH ZENTHRA_PC_INCLUDE_FROM_PC /${CMAKE_INSTALL_LIBDIR}/pkgconfig /${CMAKE_INSTALL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/zenthra-unit.pc.in ${CMAKE_BINARY_DIR}/bundle/zenthra-unit.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/bundle/zenthra-unit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
