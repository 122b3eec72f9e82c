# zel_library(<name> [NESTED|NESTED2] [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#             [REALTIME_TESTS <gtest patterns>...])
#
# One static library per folder: every .cxx at the top of the calling folder
# is a source, the folder above the library is its include root, so code
# includes "plat/Exception.h", "rdr/InStream.h" and so on. A NESTED library
# sits in a subfolder of another library's folder and shares its namespace;
# its include root is one level higher ("plat/json/JsonValue.h"); NESTED2 is
# for a subfolder of a nested library ("intText/svr/unix/ItcPamIpc.h").
# DEPS are the libraries that the public headers use, PRIVATE_DEPS those that
# only the sources use; scripts/check-deps.py checks both against the
# includes.
# REALTIME_TESTS names the tests ("Suite.Name", "Suite.*") whose behaviour is
# real time itself and that a loaded machine can therefore fail: they carry
# the label "realtime", the only tests that scripts/ctest-run.py runs a
# second time. Keep the list short; a test that merely waits belongs on an
# injectable clock.
function(zel_library name)
  cmake_parse_arguments(ARG "NESTED;NESTED2" "" "DEPS;PRIVATE_DEPS;REALTIME_TESTS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cxx
                                      ${CMAKE_CURRENT_SOURCE_DIR}/impl/*.cxx)
  if(NOT sources)
    # A library whose first source is still to come.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cxx)
    file(WRITE ${stub} "")
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  get_filename_component(include_root ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  if(ARG_NESTED OR ARG_NESTED2)
    get_filename_component(include_root ${include_root} DIRECTORY)
  endif()
  if(ARG_NESTED2)
    get_filename_component(include_root ${include_root} DIRECTORY)
  endif()
  set_target_properties(${name} PROPERTIES ZEL_LIBRARY ON ZEL_INCLUDE_ROOT ${include_root})
  target_include_directories(${name} PUBLIC ${include_root})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ZEL_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cxx)
    if(test_sources)
      add_executable(${name}_tests ${test_sources})
      target_link_libraries(${name}_tests PRIVATE ${name} GTest::gtest GTest::gtest_main
                            GTest::gmock)
      if(TARGET zel_plat_testsupport)
        target_link_libraries(${name}_tests PRIVATE zel_plat_testsupport)
      endif()
      target_compile_definitions(${name}_tests PRIVATE
        ZEL_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared"
        ZEL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
      zel_discover_tests(${name}_tests ${name} ${ARG_REALTIME_TESTS})
    endif()
  endif()
endfunction()

# zel_discover_tests(<target> <label> [<realtime gtest patterns>...]):
# registers the test program's tests with ctest under the label, those
# matching the patterns also under "realtime".
function(zel_discover_tests target label)
  set(realtime ${ARGN})
  if(NOT realtime)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${label})
    return()
  endif()
  string(JOIN ":" filter ${realtime})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${filter}"
                       PROPERTIES TIMEOUT 300 LABELS ${label})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
                       TEST_LIST ${target}_realtime PROPERTIES TIMEOUT 300)
  # gtest_discover_tests flattens a list given as a property value, so the
  # two labels are set once ctest has read the discovered names.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_realtime.cmake)
  file(WRITE ${script}
       "foreach(t IN LISTS ${target}_realtime)\n"
       "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${label};realtime\")\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# zel_write_library_graph(): called once at the end of the top CMakeLists.txt.
# Writes zel-libraries.txt into the build folder, one target a line (kind,
# name, source folders (for a library its folder and include root; for
# another target its sources), public and all direct link libraries), which
# scripts/check-deps.py checks against the includes.
function(zel_collect_targets dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zel_collect_targets(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(zel_write_library_graph)
  zel_collect_targets(${PROJECT_SOURCE_DIR} all_targets)
  set(text "")
  foreach(t IN LISTS all_targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(is_library ${t} ZEL_LIBRARY)
    get_target_property(src_dir ${t} SOURCE_DIR)
    if(is_library)
      set(kind library)
      get_target_property(include_root ${t} ZEL_INCLUDE_ROOT)
      set(folders ${src_dir} ${include_root})
    else()
      set(kind target)
      set(folders "")
      get_target_property(sources ${t} SOURCES)
      foreach(s IN LISTS sources)
        if(NOT IS_ABSOLUTE ${s})
          set(s ${src_dir}/${s})
        endif()
        if(s MATCHES "^${PROJECT_SOURCE_DIR}/")
          list(APPEND folders ${s})
        endif()
      endforeach()
    endif()
    get_target_property(public ${t} INTERFACE_LINK_LIBRARIES)
    get_target_property(every ${t} LINK_LIBRARIES)
    if(NOT public)
      set(public "")
    endif()
    if(NOT every)
      set(every "")
    endif()
    string(JOIN "," folders_text ${folders})
    string(APPEND text "${kind}\t${t}\t${folders_text}\t${public}\t${every}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/zel-libraries.txt "${text}")
endfunction()

# zel_beside_pamhelper(<test target>): the stand-in for the PAM program, a
# test program, lies beside the test program under the name the server
# looks for ("zelpamhelper"), so every PAM check in it takes that road. As
# root from a build tree that root may not run programs from (one under
# /tmp), the test program runs from a trusted copy with the stand-in beside
# it (plat's tests/support/TrustedCopy.h).
function(zel_beside_pamhelper target)
  add_dependencies(${target} zel_test_pamhelper)
  target_sources(${target} PRIVATE
                 ${PROJECT_SOURCE_DIR}/kxcore/base/plat/tests/support/main/TrustedCopyMain.cxx)
  target_compile_definitions(${target} PRIVATE ZEL_TEST_BESIDE="zelpamhelper")
  target_link_libraries(${target} PRIVATE zel_plat_testsupport)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:zel_test_pamhelper>
            $<TARGET_FILE_DIR:${target}>/zelpamhelper)
endfunction()
