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
  # SONAME, unless its folder ships as one package (SWCP_PACKAGE, the host
  # stand-ins); its link-time name, headers and pkg-config file go to the
  # development package.  Shared objects are not programs: mode 644.
  set(package "${SWCP_PACKAGE}")
  if(NOT package)
    set(package lib${A_OUTPUT_NAME}${PROJECT_VERSION_MAJOR})
    set_property(GLOBAL APPEND PROPERTY SWCP_LIBRARY_PACKAGES ${package})
    set_property(GLOBAL PROPERTY SWCP_DESCRIPTION_${package} "${A_DESCRIPTION}")
  endif()
  set_property(GLOBAL APPEND PROPERTY SWCP_SHLIBS
    "lib${A_OUTPUT_NAME} ${PROJECT_VERSION_MAJOR} ${package}")
  install(TARGETS ${target} EXPORT swcpTargets
          LIBRARY DESTINATION ${SWCP_INSTALL_LIBDIR}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
            COMPONENT ${package} NAMELINK_COMPONENT ${SWCP_DEV_PACKAGE}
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
  # The file finds the prefix from where it lies, so a tree unpacked or
  # installed anywhere works as it is.
  file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR /${SWCP_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR ${PC_PREFIX_FROM_PCFILEDIR})
  set(PC_LIBDIR ${SWCP_INSTALL_LIBDIR})
  configure_file(${SWCP_CMAKE_DIR}/lib.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/lib${A_OUTPUT_NAME}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lib${A_OUTPUT_NAME}.pc
          DESTINATION ${SWCP_INSTALL_LIBDIR}/pkgconfig COMPONENT ${SWCP_DEV_PACKAGE})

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

function(swcp_finish_package)
  set(dir ${SWCP_INSTALL_LIBDIR}/cmake/swcp)
  install(EXPORT swcpTargets NAMESPACE swcp:: DESTINATION ${dir}
          COMPONENT ${SWCP_DEV_PACKAGE})
  configure_package_config_file(${SWCP_CMAKE_DIR}/swcpConfig.cmake.in
    ${CMAKE_BINARY_DIR}/swcpConfig.cmake INSTALL_DESTINATION ${dir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/swcpConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/swcpConfig.cmake
                ${CMAKE_BINARY_DIR}/swcpConfigVersion.cmake
          DESTINATION ${dir} COMPONENT ${SWCP_DEV_PACKAGE})
endfunction()
