# What `cmake --install` puts under the prefix, and how another project finds
# it there:
#
#   lib/          the platform libraries (liblog, libcutils, libutils,
#                 libhwbinder, libhidlbase) and the interface library, each
#                 with its SONAME and version; each finds the others through
#                 the RUNPATH $ORIGIN
#   bin/          hwservicemanager, finding lib/ relative to itself
#   include/      the public headers under the device's paths: platform/include,
#                 interfaces/include, the frame headers the interface headers
#                 include (frame/CMakeLists.txt lists them) and the generated
#                 frame/fingerprint_hashes.h
#   lib/cmake/OrvaneFingerprintHidl/
#                 the CMake package: find_package(OrvaneFingerprintHidl CONFIG)
#                 gives the imported targets OrvaneFingerprintHidl::<name>
#   lib/pkgconfig/
#                 orvane-<name>.pc for each library, for other build systems
#
# <name> is the library's export name: log, cutils, utils, hwbinder, hidlbase,
# platform (all five) and fingerprint (the interface library, which brings
# the platform along); OrvaneFingerprintHidl::hwservicemanager is the broker.
#
# Nothing installed names a path of the build machine: run paths are
# $ORIGIN-relative, the package files find the prefix from where they lie,
# and the compiler records file names relative to the trees (top-level
# CMakeLists.txt). Test programs, the examples, the broker's static library
# and the private platform headers stay in the build. tests/install/ and
# tools/consumer-check.sh check the result from another project.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FP_INSTALL_NAME OrvaneFingerprintHidl)
set(FP_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/${FP_INSTALL_NAME})
set(FP_INSTALL_LIBRARIES android_log android_cutils android_utils android_hwbinder
                         android_hidlbase fingerprint_hidl)

# Run paths: a library finds the others beside it, the broker finds them from
# the program directory.
file(RELATIVE_PATH fp_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set_target_properties(${FP_INSTALL_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${FP_INSTALL_LIBRARIES} android_platform EXPORT ${FP_INSTALL_NAME}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET hwservicemanager)
  set_target_properties(hwservicemanager PROPERTIES INSTALL_RPATH "$ORIGIN/${fp_bin_to_lib}")
  install(TARGETS hwservicemanager EXPORT ${FP_INSTALL_NAME}Targets
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/
                  ${PROJECT_SOURCE_DIR}/interfaces/include/
                  ${FP_GENERATED_INCLUDE}/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${FRAME_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/frame)

# The CMake package. The interface library's file name is the package name;
# an in-process implementation is "<package>-impl.so" with HIDL_FETCH_<I>
# (the config file says how to build one).
get_target_property(FP_INSTALL_PACKAGE fingerprint_hidl OUTPUT_NAME)
install(EXPORT ${FP_INSTALL_NAME}Targets NAMESPACE ${FP_INSTALL_NAME}::
        DESTINATION ${FP_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/${FP_INSTALL_NAME}Config.cmake.in
                              ${PROJECT_BINARY_DIR}/install/${FP_INSTALL_NAME}Config.cmake
                              INSTALL_DESTINATION ${FP_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/${FP_INSTALL_NAME}ConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/${FP_INSTALL_NAME}Config.cmake
              ${PROJECT_BINARY_DIR}/install/${FP_INSTALL_NAME}ConfigVersion.cmake
        DESTINATION ${FP_INSTALL_CMAKEDIR})

# pkg-config: one file per library, its Requires taken from the target's own
# link libraries, so that the two descriptions cannot drift apart. The
# prefix is found from the file's own directory (${pcfiledir}).
file(RELATIVE_PATH fp_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" fp_pc_to_prefix "${fp_pc_to_prefix}")
function(fp_install_pkgconfig target description)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "VARIABLES")
  get_target_property(export_name ${target} EXPORT_NAME)
  get_target_property(type ${target} TYPE)
  get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
  set(PC_NAME orvane-${export_name})
  set(PC_DESCRIPTION "${description}")
  set(PC_REQUIRES "")
  set(PC_LIBS "")
  set(PC_VARIABLES "")
  foreach(variable IN LISTS arg_VARIABLES)
    string(APPEND PC_VARIABLES "${variable}\n")
  endforeach()
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(output ${target} OUTPUT_NAME)
    get_target_property(prefix ${target} PREFIX)
    if(prefix STREQUAL "")
      # No lib prefix (the interface library): linked by its file name.
      set(PC_LIBS "-L\${libdir} -l:${output}${CMAKE_SHARED_LIBRARY_SUFFIX}")
    else()
      set(PC_LIBS "-L\${libdir} -l${output}")
    endif()
  endif()
  foreach(dep IN LISTS deps)
    if(TARGET ${dep} AND dep MATCHES "^android_")
      get_target_property(dep_name ${dep} EXPORT_NAME)
      list(APPEND PC_REQUIRES orvane-${dep_name})
    elseif(dep STREQUAL "Threads::Threads")
      string(APPEND PC_LIBS " -pthread")
    elseif(dep MATCHES "^[A-Za-z0-9_]+$")
      string(APPEND PC_LIBS " -l${dep}")
    elseif(dep)
      message(FATAL_ERROR "fp_install_pkgconfig: no pkg-config form for ${dep} (${target})")
    endif()
  endforeach()
  string(REPLACE ";" " " PC_REQUIRES "${PC_REQUIRES}")
  string(STRIP "${PC_LIBS}" PC_LIBS)
  set(file ${PROJECT_BINARY_DIR}/install/${PC_NAME}.pc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/orvane.pc.in ${file} @ONLY)
  install(FILES ${file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

fp_install_pkgconfig(android_log "The platform's log library")
fp_install_pkgconfig(android_cutils "The platform's C utilities: properties, tracing, native handles")
fp_install_pkgconfig(android_utils "The platform's utilities: RefBase, sp and wp, status codes")
fp_install_pkgconfig(android_hwbinder "The platform's hwbinder: parcels, binders, the transport")
fp_install_pkgconfig(android_hidlbase "The platform's HIDL runtime")
fp_install_pkgconfig(android_platform "Every platform library a HIDL interface library or program links")
# package: the package name, the stem of an in-process implementation
# "${package}-impl.so" (see the config file).
fp_install_pkgconfig(fingerprint_hidl "The interface library ${FP_INSTALL_PACKAGE}"
                     VARIABLES "package=${FP_INSTALL_PACKAGE}")
