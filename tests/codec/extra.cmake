# codec_tests checks our streams against StormLib (libstorm-dev) and
# libdynamite (libdynamite-dev), and runs the dcl tool.
target_link_libraries(codec_tests PRIVATE storm dynamite)
if(TARGET dcl)
  add_dependencies(codec_tests dcl)
endif()
