# codec_bench compares our codec with StormLib's implode/explode (libstorm-dev)
# and libdynamite's explode (libdynamite-dev).
if(TARGET codec_bench)
  target_link_libraries(codec_bench PRIVATE storm dynamite)
endif()
