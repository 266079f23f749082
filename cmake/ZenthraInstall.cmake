# What `cmake --install` puts where packages go: the programs, the unit library with its header, and
# the files that find it (a CMake package giving Zenthra::unit, and zenthra-unit.pc). Every rule
# names its component: `zenthra` (the programs and what comes with them) or `dev` (what a unit
# program is built with), one Debian package each (cmake/ZenthraPackage.cmake).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

foreach(program ztrqs zncon RUNHOSTSV runhost95 znrun)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT zenthra)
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
install(FILES ${ZENTHRA_UNIT_BUNDLE} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZenthraConfig.cmake.in
  ${CMAKE_BINARY_DIR}/bundle/ZenthraConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zenthra
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
# Any 1.x at or above the one asked for: find_package(Zenthra 1.1) takes this 1.10, 2.0 or 1.11 do not.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/bundle/ZenthraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/bundle/ZenthraConfig.cmake ${CMAKE_BINARY_DIR}/bundle/ZenthraConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zenthra COMPONENT dev)

# The prefix is found from where the file lies, so a tree installed with --prefix elsewhere (or moved)
# still names its own folders.
file(RELATIVE_PATH ZENTHRA_PC_PREFIX_FROM_PC /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZENTHRA_PC_PREFIX_FROM_PC "${ZENTHRA_PC_PREFIX_FROM_PC}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zenthra-unit.pc.in ${CMAKE_BINARY_DIR}/bundle/zenthra-unit.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/bundle/zenthra-unit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

# The example units are not commands of their own: their programs live in lib/zenthra/examples
# (examples/CMakeLists.txt), their project files with the documentation.
foreach(example hello pingpong pi echo deadlock)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/${example}/${example}.txt
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zenthra/examples COMPONENT zenthra)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/examples/outside/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/outside/outside.cpp
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libzenthra-dev/examples/outside COMPONENT dev)
