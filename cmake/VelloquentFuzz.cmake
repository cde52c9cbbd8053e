# The libFuzzer toolchain of the fuzz targets: velloquent_probe_fuzzer() finds clang++
# (VELLOQUENT_FUZZ_CXX) and checks once per configure, until it works, that it links libFuzzer programs
# with AddressSanitizer (VELLOQUENT_FUZZ_WORKS). Only a working result is kept, so installing clang's
# runtime later is picked up at the next configure.
function(velloquent_probe_fuzzer)
  find_program(VELLOQUENT_FUZZ_CXX NAMES clang++ clang++-14)
  if(VELLOQUENT_FUZZ_CXX AND NOT VELLOQUENT_FUZZ_WORKS)
    set(probe_src ${CMAKE_BINARY_DIR}/fuzz_probe.cpp)
    file(WRITE ${probe_src}
      "#include <cstddef>\n#include <cstdint>\n"
      "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
    execute_process(COMMAND ${VELLOQUENT_FUZZ_CXX} -fsanitize=fuzzer,address ${probe_src}
                            -o ${CMAKE_BINARY_DIR}/fuzz_probe
                    RESULT_VARIABLE probe_rc OUTPUT_QUIET ERROR_QUIET)
    if(probe_rc EQUAL 0)
      set(probe_works ON)
    else()
      set(probe_works OFF)
    endif()
    set(VELLOQUENT_FUZZ_WORKS ${probe_works} CACHE INTERNAL "clang links libFuzzer programs")
  endif()
endfunction()
