# In the fuzz build the codec itself carries the fuzzer's coverage and the
# sanitizers, so that the fuzz targets see into it and catch its faults.
if(TOV_BUILD_FUZZ)
  target_compile_options(tov_codec PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()
