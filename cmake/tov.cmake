# Helpers shared by the build files.

# tov_library(<target> <folder under src/> [deps...])
# A static library made of every .cc file in src/<folder>; a folder that has
# no sources yet gives an interface library, so the graph stays the same.
function(tov_library target folder)
  file(GLOB _srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cc)
  if(_srcs)
    add_library(${target} STATIC ${_srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    if(ARGN)
      target_link_libraries(${target} PUBLIC ${ARGN})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    if(ARGN)
      target_link_libraries(${target} INTERFACE ${ARGN})
    endif()
  endif()
  if(EXISTS ${PROJECT_SOURCE_DIR}/src/${folder}/extra.cmake)
    include(${PROJECT_SOURCE_DIR}/src/${folder}/extra.cmake)
  endif()
endfunction()

# tov_program(<name>): src/programs/<name>.cc linked against every library.
function(tov_program name)
  if(EXISTS ${PROJECT_SOURCE_DIR}/src/programs/${name}.cc)
    add_executable(${name} ${PROJECT_SOURCE_DIR}/src/programs/${name}.cc)
    target_link_libraries(${name} PRIVATE ${TOV_ALL_LIBS})
    target_compile_definitions(${name} PRIVATE TOV_VERSION="${PROJECT_VERSION}")
    install(TARGETS ${name} RUNTIME DESTINATION bin)
  endif()
endfunction()
