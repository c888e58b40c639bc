# Debian packages of the tree, made by CPack's DEB generator from a build
# configured with SWCP_DEBIAN_LAYOUT (scripts/package.sh):
#   lib<name><soversion>  one runtime package per library, named after its SONAME
#   libswcp-dev           headers, the libraries' link-time names, pkg-config
#                         and CMake files; depends on the library packages only
#   lanyx                 the port tool and its manual page
#   swcp-tools            the host stand-ins (with their link-time files),
#                         fabricd-sim and the libzolt self-test zolt
#   libswcp-doc           the API reference (HTML), architecture all
# Each install component is one package.  dpkg-shlibdeps computes every
# dependency on a shared library, ours included: DebianPreBuild.cmake tells it
# which of our packages holds which SONAME.

get_property(lib_packages GLOBAL PROPERTY SWCP_LIBRARY_PACKAGES)
get_property(shlibs GLOBAL PROPERTY SWCP_SHLIBS)
get_cmake_property(packages COMPONENTS)
list(SORT packages)

set(SWCP_DEB_MAINTAINER "Switch control-plane maintainers <switchcp@lists.example.org>"
    CACHE STRING "Maintainer field of the Debian packages")

# The target's Debian architecture, from the compiler's multiarch triplet.
execute_process(COMMAND dpkg-architecture -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT deb_arch)
  message(FATAL_ERROR "dpkg-architecture knows no architecture for ${CMAKE_LIBRARY_ARCHITECTURE}")
endif()

# The packages are native: their version is the project's, and the changelog
# shipped with them must have an entry for it.
set(changelog ${SWCP_CMAKE_DIR}/debian/changelog)
file(STRINGS ${changelog} head LIMIT_COUNT 1)
if(NOT head MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "${changelog} has no entry for ${PROJECT_VERSION} at its top")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${PROJECT_NAME})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SWCP_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# Packages holding shared objects tell dpkg to refresh the linker cache (CPack
# also calls ldconfig from the maintainer scripts it writes for them).
file(WRITE ${CMAKE_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")

set(intro "Part of ${PROJECT_NAME}, user-space building blocks for the control\nplane of a Linux network switch.")
set(swcp_tools_package ${package_of_host})
set(lanyx_package ${package_of_port-tool})
set(swcp_doc_package libswcp-doc)
foreach(pkg ${packages})
  string(TOUPPER ${pkg} P)
  set(CPACK_DEBIAN_${P}_PACKAGE_NAME ${pkg})
  if(pkg IN_LIST lib_packages)
    get_property(what GLOBAL PROPERTY SWCP_DESCRIPTION_${pkg})
    string(REGEX REPLACE "[0-9]+$" "" lib ${pkg})
    set(CPACK_DEBIAN_${P}_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_${P}_DESCRIPTION
        "${what} (shared library)\n${intro}\nThis package holds ${lib}.so.${PROJECT_VERSION_MAJOR}.")
    set(CPACK_DEBIAN_${P}_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/triggers)
  elseif(pkg STREQUAL SWCP_DEV_PACKAGE)
    # Its link-time names point into the library packages, and its CMake
    # targets name those libraries alone (the tools' targets ship with them).
    set(CPACK_COMPONENT_${P}_DEPENDS ${lib_packages})
    set(CPACK_DEBIAN_${P}_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_${P}_DESCRIPTION
        "Switch control-plane libraries (development files)\n${intro}\nThis package holds the headers (in /usr/include/swcp), the link-time\nlibraries, the pkg-config files and the CMake package swcp.")
  elseif(pkg STREQUAL lanyx_package)
    set(CPACK_DEBIAN_${P}_PACKAGE_SECTION net)
    set(CPACK_DEBIAN_${P}_DESCRIPTION
        "Add, delete and list switch-port network devices\n${intro}\nlanyx creates, deletes and lists the bcm_knet and mlx_sx_netdev links\nthat stand for switch ports, over rtnetlink.")
  elseif(pkg STREQUAL swcp_tools_package)
    set(CPACK_DEBIAN_${P}_PACKAGE_SECTION devel)
    set(CPACK_DEBIAN_${P}_DESCRIPTION
        "Stand-ins for the switch daemon and the libzolt self-test\n${intro}\nThis package holds libhostlog (the daemon's log facility), libfabricd\n(its route and next-hop functions, trace log and LTTng-UST tracepoints)\nwith their link-time files, fabricd-sim, a small daemon that loads a\nbackend plug-in and plays a scenario on it, and zolt, the self-test of\nlibzolt.")
    set(CPACK_DEBIAN_${P}_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/triggers)
  elseif(pkg STREQUAL swcp_doc_package)
    set(CPACK_DEBIAN_${P}_PACKAGE_SECTION doc)
    set(CPACK_DEBIAN_${P}_PACKAGE_ARCHITECTURE all)
    set(CPACK_DEBIAN_${P}_DESCRIPTION
        "Switch control-plane libraries (API reference and guide)\n${intro}\nThis package holds the HTML reference of every public header, with\nguides to libzolt's stride layouts, result codes and log lines and to\nusing libpoll, in /usr/share/doc/swcp/html.")
  else()
    message(FATAL_ERROR "install component ${pkg} belongs to no Debian package")
  endif()
endforeach()

# Which package provides each of our SONAMEs, for dpkg-shlibdeps.
set(SWCP_DEB_SHLIBS "")
foreach(entry ${shlibs})
  string(REGEX REPLACE "^([^ ]+ [^ ]+) (.+)$" "\\1;\\2" parts "${entry}")
  list(GET parts 0 soname)
  list(GET parts 1 pkg)
  string(APPEND SWCP_DEB_SHLIBS "${soname} ${pkg} (>= ${PROJECT_VERSION})\n")
endforeach()
set(SWCP_DEB_PACKAGES ${packages})
set(SWCP_DEB_ARCH ${deb_arch})
configure_file(${SWCP_CMAKE_DIR}/debian/DebianPreBuild.cmake.in
               ${CMAKE_BINARY_DIR}/debian/DebianPreBuild.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/debian/DebianPreBuild.cmake)

include(CPack)
