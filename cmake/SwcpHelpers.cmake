# Helpers shared by every library and test program of the tree.
include(CMakePackageConfigHelpers)

set(SWCP_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# swcp_add_library(<target> OUTPUT_NAME <name> DESCRIPTION <text>
#                  SOURCES ... [PUBLIC_HEADERS ...] [LINKS ...]
#                  [PC_REQUIRES ...] [EXPORTS <file>] [UNDEFINED <file>])
# Builds lib<name>.so with a SONAME, installs it with its public headers and a
# pkg-config file, and registers a test comparing its dynamic symbol table with
# the list kept in EXPORTS (and, when given, checking that every name listed in
# UNDEFINED is left for the host process to provide).
function(swcp_add_library target)
  cmake_parse_arguments(A "" "OUTPUT_NAME;DESCRIPTION;EXPORTS;UNDEFINED"
                        "SOURCES;PUBLIC_HEADERS;LINKS;PRIVATE_LINKS;PC_REQUIRES" ${ARGN})
  add_library(${target} SHARED ${A_SOURCES})
  add_library(swcp::${target} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${A_OUTPUT_NAME}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${target})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${SWCP_INSTALL_INCLUDEDIR}>)
  if(A_LINKS)
    target_link_libraries(${target} PUBLIC ${A_LINKS})
  endif()
  if(A_PRIVATE_LINKS)
    target_link_libraries(${target} PRIVATE ${A_PRIVATE_LINKS})
  endif()
  # The shared object goes to the library's own package, named after its
  # SONAME, and its link-time name, pkg-config file and CMake target to the
  # development package; unless its folder ships as one package
  # (SWCP_PACKAGE, the host stand-ins), which then holds all of these, so
  # that the development package needs only our libraries.  The headers go
  # to the development package either way (a backend's header includes the
  # daemon's).  Shared objects are not programs: mode 644.
  set(package "${SWCP_PACKAGE}")
  set(link_package "${SWCP_PACKAGE}")
  if(NOT package)
    set(package lib${A_OUTPUT_NAME}${PROJECT_VERSION_MAJOR})
    set(link_package ${SWCP_DEV_PACKAGE})
    set_property(GLOBAL APPEND PROPERTY SWCP_LIBRARY_PACKAGES ${package})
    set_property(GLOBAL PROPERTY SWCP_DESCRIPTION_${package} "${A_DESCRIPTION}")
  endif()
  set_property(GLOBAL APPEND PROPERTY SWCP_SHLIBS
    "lib${A_OUTPUT_NAME} ${PROJECT_VERSION_MAJOR} ${package}")
  swcp_export_set(export)
  install(TARGETS ${target} EXPORT ${export}
          LIBRARY DESTINATION ${SWCP_INSTALL_LIBDIR}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
            COMPONENT ${package} NAMELINK_COMPONENT ${link_package}
          INCLUDES DESTINATION ${SWCP_INSTALL_INCLUDEDIR})
  if(A_PUBLIC_HEADERS)
    install(FILES ${A_PUBLIC_HEADERS} DESTINATION ${SWCP_INSTALL_INCLUDEDIR}
            COMPONENT ${SWCP_DEV_PACKAGE})
    foreach(h ${A_PUBLIC_HEADERS})
      get_filename_component(abs ${h} ABSOLUTE)
      set_property(GLOBAL APPEND PROPERTY SWCP_PUBLIC_HEADERS ${abs})
    endforeach()
  endif()
  set_property(GLOBAL APPEND PROPERTY SWCP_LIBRARIES ${target})

  set(PC_NAME lib${A_OUTPUT_NAME})
  set(PC_DESCRIPTION "${A_DESCRIPTION}")
  set(PC_LIB ${A_OUTPUT_NAME})
  string(JOIN " " PC_REQUIRES ${A_PC_REQUIRES})
  set(PC_LIBDIR ${SWCP_INSTALL_LIBDIR})
  swcp_install_pc_file(lib${A_OUTPUT_NAME} ${link_package})

  if(SWCP_TESTS AND A_EXPORTS)
    get_filename_component(exports ${A_EXPORTS} ABSOLUTE)
    set(undef "")
    if(A_UNDEFINED)
      get_filename_component(undef ${A_UNDEFINED} ABSOLUTE)
    endif()
    add_test(NAME ${target}.exported_symbols
             COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:${target}>
                     -DEXPECTED=${exports} -DUNDEFINED=${undef}
                     -P ${SWCP_CMAKE_DIR}/CheckExports.cmake)
  endif()
endfunction()

# swcp_add_gtest(<target> SOURCES ... [LINKS ...])
# One GoogleTest program, each of its tests registered with CTest.  Discovery
# runs when the tests run, so a cross build discovers them through the emulator.
function(swcp_add_gtest target)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                       PROPERTIES TIMEOUT 600)
endfunction()

# swcp_add_c_test(<target> SOURCES ... LINKS ...): a C11 program calling a
# library through its public headers; passes when it exits 0.
function(swcp_add_c_test target)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  set_target_properties(${target} PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE -Werror -pedantic)
  target_link_libraries(${target} PRIVATE ${A_LINKS})
  add_test(NAME ${target} COMMAND ${target})
endfunction()

# swcp_install_pc_file(<name> <component>): installs <name>.pc, made from
# lib.pc.in with the variables PC_* of the caller, with plain absolute paths:
# the prefix is the one the tree is installed to (cmake --install --prefix
# included), written when it is installed; the Debian packages' is /usr.
function(swcp_install_pc_file name component)
  set(PC_INSTALL_PREFIX "@PC_INSTALL_PREFIX@") # kept for the install step
  set(template ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc.in)
  configure_file(${SWCP_CMAKE_DIR}/lib.pc.in ${template} @ONLY)
  if(SWCP_DEBIAN_LAYOUT)
    set(prefix /usr) # CPack stages the packages under a prefix of its own
  else()
    set(prefix "\${CMAKE_INSTALL_PREFIX}")
  endif()
  install(CODE "
    get_filename_component(PC_INSTALL_PREFIX \"${prefix}\" ABSOLUTE)
    set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${SWCP_INSTALL_LIBDIR}/pkgconfig/${name}.pc\")
    message(STATUS \"Installing: \${pc}\")
    configure_file(\"${template}\" \"\${pc}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")"
    COMPONENT ${component})
endfunction()

# swcp_export_set(<var>): the CMake export set that the installed targets of
# the current folder join, in <var>.  Our libraries share swcpTargets,
# installed with the development package; a folder shipped as one package
# (SWCP_PACKAGE: the stand-ins, lanyx) has a set of its own, installed with
# that package, so that the development package needs nothing else of ours.
function(swcp_export_set var)
  if(SWCP_PACKAGE)
    set(name ${SWCP_PACKAGE}Targets)
    set(component ${SWCP_PACKAGE})
  else()
    set(name swcpTargets)
    set(component ${SWCP_DEV_PACKAGE})
  endif()
  set_property(GLOBAL APPEND PROPERTY SWCP_EXPORT_SETS "${name}|${component}")
  set(${var} ${name} PARENT_SCOPE)
endfunction()

function(swcp_finish_package)
  set(dir ${SWCP_INSTALL_LIBDIR}/cmake/swcp)
  get_property(sets GLOBAL PROPERTY SWCP_EXPORT_SETS)
  list(REMOVE_DUPLICATES sets)
  # The libraries' targets come first: the others' refer to them.
  set(libraries ${sets})
  list(FILTER libraries INCLUDE REGEX "^swcpTargets[|]")
  list(FILTER sets EXCLUDE REGEX "^swcpTargets[|]")
  set(SWCP_TARGET_FILES "")
  foreach(entry ${libraries} ${sets})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 component)
    install(EXPORT ${name} NAMESPACE swcp:: DESTINATION ${dir} COMPONENT ${component})
    list(APPEND SWCP_TARGET_FILES ${name})
  endforeach()
  configure_package_config_file(${SWCP_CMAKE_DIR}/swcpConfig.cmake.in
    ${CMAKE_BINARY_DIR}/swcpConfig.cmake INSTALL_DESTINATION ${dir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/swcpConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/swcpConfig.cmake
                ${CMAKE_BINARY_DIR}/swcpConfigVersion.cmake
          DESTINATION ${dir} COMPONENT ${SWCP_DEV_PACKAGE})
endfunction()
