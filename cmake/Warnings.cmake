# Warnings of our own code; third-party headers come in as system includes
# and are not affected.
#
# Warnings are errors in the builds we develop and test with (Debug and
# RelWithDebInfo; scripts/test also asks for it outright). A Release or
# MinSizeRel build, as a packager makes, shows warnings without failing on
# them: a newer compiler, or GCC's flow analysis at -O3 inside the standard
# library, can warn about code that is right.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  set(_lumvista_werror_default OFF)
else()
  set(_lumvista_werror_default ON)
endif()
option(LUMVISTA_WERROR "Treat warnings of our own code as errors" ${_lumvista_werror_default})

add_library(lumvista_warnings INTERFACE)
target_compile_options(lumvista_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wpointer-arith)
if(LUMVISTA_WERROR)
  target_compile_options(lumvista_warnings INTERFACE -Werror)
endif()

# Adds a static library made of every source file in the calling folder,
# less the files named after EXCLUDE (units that form a library of their own).
function(lumvista_folder_library name)
  cmake_parse_arguments(_arg "" "" "EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB _hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(_x ${_arg_EXCLUDE})
    list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_x})
  endforeach()
  if(NOT _srcs)
    # A folder whose units are still to come: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    return()
  endif()
  add_library(${name} STATIC ${_srcs} ${_hdrs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE lumvista_warnings)
endfunction()

# One test program per folder of tests/: every *_test.cpp in it, less the
# files named after EXCLUDE; the other arguments are libraries to link.
function(lumvista_folder_tests name)
  cmake_parse_arguments(_arg "" "" "EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(_x ${_arg_EXCLUDE})
    list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_x})
  endforeach()
  lumvista_test_program(${name} SOURCES ${_srcs} LIBS ${_arg_UNPARSED_ARGUMENTS})
endfunction()

# A test program of the given sources, discovered by CTest.
function(lumvista_test_program name)
  cmake_parse_arguments(_arg "" "" "SOURCES;LIBS" ${ARGN})
  set(_srcs ${_arg_SOURCES})
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE lumvista_warnings GTest::gtest GTest::gtest_main ${_arg_LIBS})
  target_compile_definitions(${name} PRIVATE
    LUMVISTA_CORPUS_DIR="${LUMVISTA_CORPUS_DIR}"
    LUMVISTA_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  # The test environment: Qt without a display, and the time zone of the
  # program's users (date tests must hold there as well as in UTC).
  # gtest_discover_tests passes PROPERTIES on as a flat list, so a value must
  # not hold a ";": "A=1;B=2" would become ENVIRONMENT A=1 and a stray
  # property named B=2, and B would never reach the tests. Hence one variable
  # per property.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "TZ=set:Asia/Tokyo")
endfunction()
