# Helpers that give every Velloquent target the same language level, warnings and sanitizer flags.
include_guard(GLOBAL)

add_library(velloquent_options INTERFACE)
add_library(velloquent::options ALIAS velloquent_options)
target_compile_features(velloquent_options INTERFACE cxx_std_23)
target_compile_options(velloquent_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor>)
if(VELLOQUENT_WERROR)
  target_compile_options(velloquent_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()
if(VELLOQUENT_SANITIZE)
  target_compile_options(velloquent_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velloquent_options INTERFACE -fsanitize=address,undefined)
endif()

# velloquent_module(<name> [CORE] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Makes the static library velloquent_<name>. CORE adds it to the aggregate velloquent_core.
function(velloquent_module name)
  cmake_parse_arguments(M "CORE" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  set(target velloquent_${name})
  if(NOT M_SOURCES)
    # A module that is only headers so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${VELLOQUENT_ROOT}/src>)
    target_link_libraries(${target} INTERFACE ${M_PUBLIC_DEPS})
    target_compile_features(${target} INTERFACE cxx_std_23)
  else()
    add_library(${target} STATIC ${M_SOURCES})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${VELLOQUENT_ROOT}/src>)
    target_link_libraries(${target} PUBLIC ${M_PUBLIC_DEPS} PRIVATE velloquent::options ${M_PRIVATE_DEPS})
    # The options carry the language level; consumers need it too.
    target_compile_features(${target} PUBLIC cxx_std_23)
  endif()
  if(VELLOQUENT_SANITIZE)
    target_link_options(${target} INTERFACE -fsanitize=address,undefined)
  endif()
  if(M_CORE)
    set_property(GLOBAL APPEND PROPERTY VELLOQUENT_CORE_MODULES ${target})
  endif()
endfunction()

# velloquent_test(<name> LABEL <unit|integration|e2e> SOURCES ... [LIBS ...] [TIMEOUT s])
# One test executable, registered with CTest as one test. Unit tests also join the unit_tests target
# that the sanitizer tree builds.
function(velloquent_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE velloquent::options ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VELLOQUENT_SOURCE_DIR=${VELLOQUENT_ROOT};VELLOQUENT_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENV}")
  set_property(GLOBAL APPEND PROPERTY VELLOQUENT_TESTS_${T_LABEL} ${name})
endfunction()

# velloquent_bench(<name> SOURCES ... [LIBS ...]): a benchmark program run by `make bench`.
function(velloquent_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE velloquent::options ${B_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY VELLOQUENT_BENCHES ${name})
endfunction()
