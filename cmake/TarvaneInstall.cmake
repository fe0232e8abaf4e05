# What `cmake --install <build> --prefix <dir>` puts under the prefix, for robot
# programs built against the installed library:
#   include/tarvane/                      the public headers
#   lib/                                  the three builds and every simulator plug-in,
#                                         beside the simulation build that needs them
#   lib/cmake/Tarvane/                    the package of find_package(Tarvane CONFIG)
#   lib/pkgconfig/tarvane-<build>.pc      one pkg-config file a build
#   share/java/tarvane-jni.jar            the Java classes of the natives
#   share/doc/tarvane/examples/           the example programs' sources
# Every path inside is relative to the prefix, so the installed tree can be
# moved: the simulation build finds its plug-ins beside itself ($ORIGIN).
# `cmake --build <build> --target tarvane_deliverables` builds what is installed
# and nothing else (no test).
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tarvane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The headers alone, for a program that loads a build itself (dlopen, as the
# examples do); each build's imported target carries them too.
add_library(tarvane_installed_headers INTERFACE)
target_include_directories(tarvane_installed_headers INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The C++ headers are C++20.
target_compile_features(tarvane_installed_headers INTERFACE cxx_std_20)
set_target_properties(tarvane_installed_headers PROPERTIES EXPORT_NAME Headers)

# The three builds, each with its imported target's and pkg-config file's
# names. pkg-config finds the prefix from where its file lies (install
# directories given as absolute paths are written as they are).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "(.)/$" "\\1" pc_prefix "\${pcfiledir}/${pc_prefix}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(pc_files)
set(products)
foreach(entry
    "QORV_TarvaneTools;Hardware;tarvane-hardware;hardware"
    "QORV_TarvaneTools_Sim;Simulation;tarvane-simulation;simulation"
    "QORV_TarvaneTools_Replay;Replay;tarvane-replay;replay")
  list(GET entry 0 target)
  list(GET entry 1 export_name)
  list(GET entry 2 pc_name)
  list(GET entry 3 build)
  list(APPEND products ${target})
  target_link_libraries(${target} INTERFACE tarvane_installed_headers)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
  set(pc_file ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc_name}.pc)
  list(APPEND pc_files ${pc_file})
  file(CONFIGURE OUTPUT ${pc_file} @ONLY CONTENT
"prefix=${pc_prefix}
libdir=${pc_LIBDIR}
includedir=${pc_INCLUDEDIR}

Name: ${pc_name}
Description: Tarvane device library, ${build} build
Version: ${PROJECT_VERSION}
Cflags: -I\${includedir}
Libs: -L\${libdir} -l${target}
")
endforeach()
install(FILES ${pc_files} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

get_property(sim_plugins GLOBAL PROPERTY TARVANE_SIM_PLUGINS)
add_custom_target(tarvane_deliverables)
add_dependencies(tarvane_deliverables ${products} ${sim_plugins} tarvane_jni)
install(TARGETS ${products} tarvane_installed_headers EXPORT TarvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The plug-ins are no targets of the package: nothing links them but the
# simulation build, and the linker finds them as the loader does, beside it.
install(TARGETS ${sim_plugins} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvane)
install(EXPORT TarvaneTargets NAMESPACE Tarvane:: DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TarvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/TarvaneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/TarvaneConfigVersion.cmake
  DESTINATION ${package_dir})

install_jar(tarvane_jni DESTINATION ${CMAKE_INSTALL_DATADIR}/java)

set(examples_dir ${CMAKE_INSTALL_DATADIR}/doc/tarvane/examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/sim_robot.c ${PROJECT_SOURCE_DIR}/examples/status_demo.c
  DESTINATION ${examples_dir})
install(FILES ${PROJECT_SOURCE_DIR}/examples/java/SimRobot.java DESTINATION ${examples_dir}/java)
