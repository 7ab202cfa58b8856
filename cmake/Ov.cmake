# Helpers shared by every subsystem folder: adding a source or a test is one line.

set(OV_WARNINGS -Wall -Wextra)
if(OV_WERROR)
  list(APPEND OV_WARNINGS -Werror)
endif()
# Every sanitizer report is fatal: the undefined-behaviour checks would otherwise print and go on.
if(OV_SANITIZE)
  add_compile_options(-fno-sanitize-recover=all)
  add_link_options(-fno-sanitize-recover=all)
endif()
if(OV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(OV_TSAN)
  if(OV_SANITIZE)
    message(FATAL_ERROR "OV_TSAN and OV_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# ov_library(<target> SOURCES ... [LIBS ...])
# A static library of one subsystem; its folder's parent is on the include path,
# so headers are included as "foundation/Helper.h".
function(ov_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${OV_WARNINGS})
  target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS OV_VERSION="${PROJECT_VERSION}")
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# ov_ui_library(<target> SOURCES ... [LIBS ...])
# A library of windows or pictures (Qt's GUI libraries): an ov_library with OV_GUI, nothing without.
function(ov_ui_library target)
  if(OV_GUI)
    ov_library(${target} ${ARGN})
  endif()
endfunction()

# A guard against hangs, not a speed check: a test that runs past it is stuck.
set(OV_TEST_TIMEOUT 300)
# Whole-program runs start servers and several processes; slow under the sanitizers.
set(OV_E2E_TEST_TIMEOUT 900)

# The time-out of one test: e2e- tests get the longer one.
function(_ov_test_timeout name out)
  if(name MATCHES "^e2e-")
    set(${out} ${OV_E2E_TEST_TIMEOUT} PARENT_SCOPE)
  else()
    set(${out} ${OV_TEST_TIMEOUT} PARENT_SCOPE)
  endif()
endfunction()

# ov_test(<layer>-<name> SOURCES ... [LIBS ...])
# One GoogleTest program; every test case becomes a ctest test named <layer>-<name>.<Suite>.<Case>.
function(ov_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  string(REPLACE "-" "_" target "test_${name}")
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${OV_WARNINGS})
  target_link_libraries(${target} PRIVATE ov_testsupport ${ARG_LIBS})
  _ov_test_timeout(${name} timeout)
  gtest_discover_tests(${target} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${timeout})
endfunction()

# ov_qttest(<layer>-<name> SOURCES ... [LIBS ...])
# One QtTest program (windows, or core checks written with QtTest), one ctest test of that name.
# It runs on the offscreen platform; its main (tests/support/QtTestMain.h) moves HOME and the XDG
# folders into a temporary folder of its own.
function(ov_qttest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  string(REPLACE "-" "_" target "test_${name}")
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${OV_WARNINGS})
  target_link_libraries(${target} PRIVATE ov_testsupport Qt6::Test Qt6::Widgets ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${target})
  _ov_test_timeout(${name} timeout)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${timeout})
endfunction()
