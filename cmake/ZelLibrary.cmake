# zel_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
#
# One static library per folder: every .cxx at the top of the calling folder
# is a source, the folder above the library is its include root, so code
# includes "plat/Exception.h", "rdr/InStream.h" and so on.
function(zel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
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
  target_include_directories(${name} PUBLIC ${include_root})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ZEL_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cxx)
    if(test_sources)
      add_executable(${name}_tests ${test_sources})
      target_link_libraries(${name}_tests PRIVATE ${name} GTest::gtest GTest::gtest_main
                            GTest::gmock)
      target_compile_definitions(${name}_tests PRIVATE
        ZEL_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared"
        ZEL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
                           PROPERTIES TIMEOUT 300 LABELS ${name})
    endif()
  endif()
endfunction()
