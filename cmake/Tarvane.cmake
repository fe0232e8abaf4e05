# Helpers shared by the build files.

# tarvane_product(<name> <transport target>): one product shared library, that is
# everything of tarvane_common plus one transport. Only the API names are exported.
function(tarvane_product name transport)
  add_library(${name} SHARED)
  target_link_libraries(${name} PRIVATE
    ${transport}
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,tarvane_common>")
  target_link_options(${name} PRIVATE
    "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map")
  set_target_properties(${name} PROPERTIES
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
endfunction()

# The sanitizers' settings of the tests registered by hand (the same as those
# of tests/support/sanitizer_defaults.cpp, which every GoogleTest executable
# carries).
set(TARVANE_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1"
  "LSAN_OPTIONS=use_tls=0"
  "UBSAN_OPTIONS=print_stacktrace=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:intercept_tls_get_addr=0")

# tarvane_test(<name> SOURCES ... LIBS ... [THREADS] [EXCLUDE <gtest pattern>] [PREFIX <text>]):
# one GoogleTest executable, its cases run by CTest. Cases matching EXCLUDE are left out, for
# tests registered by hand (with an environment of their own, for example). PREFIX goes before
# each case's CTest name, for executables built from the same test sources. THREADS marks an
# executable whose cases run threads of the library: it joins the target tarvane_threaded_tests
# and its cases get the CTest label "threads", which the ThreadSanitizer build runs.
function(tarvane_test name)
  cmake_parse_arguments(T "THREADS" "EXCLUDE;PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # The test files themselves are assertion code: built without optimisation
  # they compile in about half the time, and the code they test keeps its flags.
  foreach(src ${T_SOURCES})
    if(src MATCHES "_test\\.cpp$")
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -O0)
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(filter)
  if(T_EXCLUDE)
    set(filter TEST_FILTER "-${T_EXCLUDE}")
  endif()
  if(T_PREFIX)
    list(APPEND filter TEST_PREFIX "${T_PREFIX}")
  endif()
  set(properties)
  if(T_THREADS)
    tarvane_threaded_test(${name})
    set(properties PROPERTIES LABELS threads)
  endif()
  # The sanitizers' settings come with the executable: the discovered tests'
  # properties cannot carry a list value such as the environment.
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/sanitizer_defaults.cpp)
  gtest_discover_tests(${name} ${filter} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${properties})
endfunction()

# tarvane_threaded_test(<target>): one more executable for the ThreadSanitizer build to
# build (tests registered by hand that run it label themselves "threads").
function(tarvane_threaded_test target)
  if(NOT TARGET tarvane_threaded_tests)
    add_custom_target(tarvane_threaded_tests)
  endif()
  add_dependencies(tarvane_threaded_tests ${target})
endfunction()

# tarvane_sim_plugin(<name> <export> SOURCES ... [DEFINITIONS ...]): one simulator
# plug-in library. It exports its one InitLibrary function and nothing else
# (hidden visibility, a version script, static archives' symbols kept local),
# and binds its own symbols to itself, so plug-ins built from one source never
# bind to each other's globals. Every plug-in is listed in the global property
# TARVANE_SIM_PLUGINS; its export is the target property TARVANE_SIM_EXPORT.
function(tarvane_sim_plugin name export)
  cmake_parse_arguments(P "" "" "SOURCES;DEFINITIONS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE ${P_DEFINITIONS})
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n    ${export};\n  local:\n    *;\n};\n")
  target_link_options(${name} PRIVATE
    "-Wl,--version-script=${map}" -Wl,-Bsymbolic "-Wl,--exclude-libs,ALL")
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map} TARVANE_SIM_EXPORT ${export})
  set_property(GLOBAL APPEND PROPERTY TARVANE_SIM_PLUGINS ${name})
endfunction()
